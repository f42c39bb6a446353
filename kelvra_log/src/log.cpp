/*
 * Routes each record from detail::emit to the one installed Logger and, while any Capture is
 * alive, also into a shared in-memory list. refresh_max_level keeps detail::g_max_level at the
 * logger's level, or at Trace while capturing, so set_max_level and each Capture change it.
 * Captures nest: the first clears old lines, and the last stops capturing and drops them.
 */
#include "kelvra_log/log.hpp"

#include <mutex>
#include <vector>

namespace kestrane::log {

namespace detail {
std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(Level::Off)};
}

namespace {

std::atomic<Logger*> g_logger{nullptr};
std::atomic<std::uint8_t> g_logger_level{static_cast<std::uint8_t>(Level::Off)};

struct CaptureState {
    std::mutex mutex;
    int active = 0;
    std::vector<Capture::Line> lines;
};
CaptureState& capture_state() {
    static auto* state = new CaptureState();  // never destroyed: records may arrive at exit
    return *state;
}
std::atomic<bool> g_capturing{false};

void refresh_max_level() {
    auto level = g_logger_level.load();
    if (g_capturing.load())
        level = static_cast<std::uint8_t>(Level::Trace);
    detail::g_max_level.store(level, std::memory_order_relaxed);
}

}  // namespace

// Off and any value outside the enum fall through the switch to "OFF".
std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
        case Level::Off:
            break;
    }
    return "OFF";
}

// Only the first successful compare-exchange installs a logger; on a later call the given logger
// is destroyed when the unique_ptr goes out of scope.
bool set_logger(std::unique_ptr<Logger> logger) {
    Logger* expected = nullptr;
    if (!g_logger.compare_exchange_strong(expected, logger.get()))
        return false;
    logger.release();  // lives until the process ends
    return true;
}

bool has_logger() {
    return g_logger.load() != nullptr;
}

void set_max_level(Level level) {
    g_logger_level.store(static_cast<std::uint8_t>(level));
    refresh_max_level();
}

void flush() noexcept {
    if (auto* logger = g_logger.load()) {
        try {
            logger->flush();
        } catch (...) {
        }
    }
}

namespace detail {
void emit(Level level, std::string_view target, std::string message) noexcept {
    try {
        // The relaxed flag is only a quick check; active is read again under the mutex, so a
        // record racing the last Capture's destructor is dropped and not stored after the clear.
        // Captured lines ignore the logger's level and filter.
        if (g_capturing.load(std::memory_order_relaxed)) {
            auto& state = capture_state();
            std::lock_guard lock(state.mutex);
            if (state.active > 0)
                state.lines.push_back({level, std::string(target), message});
        }
        auto* logger = g_logger.load(std::memory_order_acquire);
        // A record reaches the logger only when its level value is at most the stored logger level
        // and the logger's own filter accepts the target.
        if (logger &&
            static_cast<std::uint8_t>(level) <= g_logger_level.load(std::memory_order_relaxed) &&
            logger->enabled(level, target)) {
            logger->log(Record{level, target, message});
        }
    } catch (...) {
        // Logging never fails for the caller.
    }
}
}  // namespace detail

Capture::Capture() {
    auto& state = capture_state();
    std::lock_guard lock(state.mutex);
    if (state.active++ == 0)
        state.lines.clear();
    g_capturing.store(true);
    refresh_max_level();
}

Capture::~Capture() {
    auto& state = capture_state();
    std::lock_guard lock(state.mutex);
    if (--state.active == 0) {
        g_capturing.store(false);
        state.lines.clear();
    }
    refresh_max_level();
}

std::vector<Capture::Line> Capture::lines() const {
    auto& state = capture_state();
    std::lock_guard lock(state.mutex);
    return state.lines;
}

bool Capture::contains(Level level, std::string_view text) const {
    // Searches a copy taken under the lock; the level must match exactly and the text is a
    // substring test.
    for (const auto& line : lines()) {
        if (line.level == level && line.message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

void Capture::clear() {
    auto& state = capture_state();
    std::lock_guard lock(state.mutex);
    state.lines.clear();
}

}  // namespace kestrane::log

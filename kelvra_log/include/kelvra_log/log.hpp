#pragma once
// The process-wide logging facade. Every module logs through it with a level,
// a target naming the module ("merrowind_run_loop::run_loop") and a message
// formatted with fmt. A record whose level is above the process's maximum is
// dropped after one relaxed atomic load, before its message is formatted, so
// the audio thread may hold log statements that are off.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestrane::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_name(Level level);

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

// The back-end that receives records: installed once per process.
class Logger {
  public:
    virtual ~Logger() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void log(const Record& record) = 0;
    virtual void flush() {}
};

// Installs the process logger; false (and the logger dropped) when one is
// installed already. The logger lives until the process ends.
bool set_logger(std::unique_ptr<Logger> logger);
bool has_logger();

// The most verbose level any target may log at; Off until a logger sets it.
void set_max_level(Level level);

namespace detail {
extern std::atomic<std::uint8_t> g_max_level;
void emit(Level level, std::string_view target, std::string message) noexcept;
}  // namespace detail

inline Level max_level() {
    return static_cast<Level>(detail::g_max_level.load(std::memory_order_relaxed));
}
inline bool level_enabled(Level level) {
    return static_cast<std::uint8_t>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

void flush() noexcept;

// Captures every record (whatever the logger's filter) while alive; for tests.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    struct Line {
        Level level;
        std::string target;
        std::string message;
    };
    std::vector<Line> lines() const;
    // True when some record has this level and contains `text`.
    bool contains(Level level, std::string_view text) const;
    void clear();
};

}  // namespace kestrane::log

// Formatting is skipped when the level is off; a failure to format is logged
// as the format string itself and never reaches the caller.
#define KLOG(level, target, ...)                                                              \
    do {                                                                                      \
        if (::kestrane::log::level_enabled(level)) {                                          \
            ::kestrane::log::detail::emit(level, target,                                      \
                                          ::kestrane::log::detail::format_safe(__VA_ARGS__)); \
        }                                                                                     \
    } while (0)
#define KLOG_ERROR(target, ...) KLOG(::kestrane::log::Level::Error, target, __VA_ARGS__)
#define KLOG_WARN(target, ...) KLOG(::kestrane::log::Level::Warn, target, __VA_ARGS__)
#define KLOG_INFO(target, ...) KLOG(::kestrane::log::Level::Info, target, __VA_ARGS__)
#define KLOG_DEBUG(target, ...) KLOG(::kestrane::log::Level::Debug, target, __VA_ARGS__)
#define KLOG_TRACE(target, ...) KLOG(::kestrane::log::Level::Trace, target, __VA_ARGS__)

namespace kestrane::log::detail {
template <class... Args>
std::string format_safe(fmt::format_string<Args...> f, Args&&... args) noexcept {
    try {
        return fmt::format(f, std::forward<Args>(args)...);
    } catch (...) {
        try {
            const fmt::string_view text = f;
            return std::string(text.data(), text.size());
        } catch (...) {
            return {};
        }
    }
}
}  // namespace kestrane::log::detail

#include "run_loop/main_thread.hpp"

#include <optional>

#include "run_loop/util.hpp"

namespace kestrane {

namespace {

constexpr std::string_view kNotInitialized =
    "MainThreadFacilitator is not initialized. Call RunLoop::init() first.";

struct Facilitator {
    std::optional<RunLoopSender> sender;  // always the direct form
    std::uint32_t main_thread_id = 0;
};

PoisonLock<Facilitator>& facilitator() {
    static auto* state = new PoisonLock<Facilitator>();  // never destroyed
    return *state;
}

// The recorded sender, or a stop when nothing is recorded. The stop is raised
// after the lock is released: asking too early is a misuse of the caller's
// and must not poison the record for the run loop made afterwards.
RunLoopSender recorded_sender() {
    std::optional<RunLoopSender> sender;
    {
        auto state = facilitator().lock();
        sender = state->sender;
    }
    if (!sender)
        run_loop_panic(kNotInitialized);
    return *sender;
}

}  // namespace

bool MainThreadFacilitator::is_main_thread() {
    std::optional<std::uint32_t> id;
    {
        auto state = facilitator().lock();
        if (state->sender)
            id = state->main_thread_id;
    }
    if (!id)
        run_loop_panic(kNotInitialized);
    return *id == current_os_thread_id();
}

bool MainThreadFacilitator::send(Closure closure) {
    return recorded_sender().send(std::move(closure));
}

bool MainThreadFacilitator::wake() {
    return recorded_sender().wake();
}

void MainThreadFacilitator::reset() {
    auto state = facilitator().lock_ignoring_poison();
    state->sender.reset();
}

void MainThreadFacilitator::record(const RunLoopSender& direct_sender, std::uint32_t os_thread_id) {
    auto state = facilitator().lock();
    if (!state->sender) {
        state->sender = direct_sender;
        state->main_thread_id = os_thread_id;
    } else if (state->main_thread_id != os_thread_id) {
        run_loop_panic("RunLoop::set_as_main_thread() was already called on another thread.");
    }
}

}  // namespace kestrane

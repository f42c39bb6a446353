#include "run_loop/run_loop.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "kelvra_log/log.hpp"
#include "platform.hpp"
#include "run_loop/main_thread.hpp"

namespace kestrane {

namespace {

constexpr const char* kTarget = "merrowind_run_loop::run_loop";
constexpr std::string_view kNotInitialized = "RunLoop not initialized. Call RunLoop::init() first";

}  // namespace

struct RunLoop::Record {
    explicit Record(std::unique_ptr<run_loop_detail::Platform> p) : platform(std::move(p)) {}
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // The last handle went: a warning when tasks are still live (that is,
    // without a shut-down), then the platform's tear-down.
    ~Record() {
        shut_down.store(true);
        if (const auto live = tasks.live_count(); live > 0) {
            KLOG_WARN(kTarget, "Warning: RunLoop dropped with {} active tasks", live);
        }
        platform.reset();
    }

    std::unique_ptr<run_loop_detail::Platform> platform;
    TaskList tasks;
    std::atomic<bool> shut_down{false};
};

namespace {

// The init record: how many users, and the run loop they share.
struct InitState {
    std::uint64_t count = 0;
    std::shared_ptr<RunLoop::Record> current;
};

// The state record: the run-loop thread and the run loop RunLoop::current
// hands out, both read and written under this one lock.
struct ThreadState {
    std::thread::id thread;  // default: none
    std::shared_ptr<RunLoop::Record> current;
};

// Process-wide and never destroyed: a run loop still alive at exit must not
// be torn down from the loader's detach.
PoisonLock<InitState>& init_state() {
    static auto* state = new PoisonLock<InitState>();
    return *state;
}
PoisonLock<ThreadState>& thread_state() {
    static auto* state = new PoisonLock<ThreadState>();
    return *state;
}
std::atomic<bool> g_block_on{false};

void log_poisoned_teardown(std::string_view lock_name) {
    KLOG_ERROR(kTarget, "{} lock is poisoned; shutting the run loop down anyway", lock_name);
}

// Clears the recorded thread and the run loop handed out by `current`.
void forget_thread() {
    auto& lock = thread_state();
    if (lock.poisoned())
        log_poisoned_teardown("RunLoop state");
    auto state = lock.lock_ignoring_poison();
    state->thread = std::thread::id();
    state->current.reset();
}

// The last deinit: abort live tasks, forget the run loop, reset the
// facilitator. Whatever lock is poisoned, the run loop is let go so its window
// and timer thread can go with its last handle.
void shutdown(InitState& init) {
    if (init.current) {
        init.current->shut_down.store(true);
        init.current->tasks.abort_all();
    }
    forget_thread();
    auto taken = std::move(init.current);
    init.current.reset();
    taken.reset();  // the platform's tear-down runs here when this was the last handle
    try {
        MainThreadFacilitator::reset();
    } catch (const RunLoopPanic&) {
        KLOG_ERROR(kTarget, "MainThreadFacilitator could not be reset during shutdown");
    }
}

}  // namespace

std::string_view to_string(RunLoopError error) {
    switch (error) {
        case RunLoopError::AlreadyInitialized:
            return "RunLoop was already initialized";
        case RunLoopError::NotInitialized:
            return "RunLoop is not initialized. Call RunLoop::init() first";
        case RunLoopError::NotRunLoopThread:
            return "RunLoop::init() must be called from the run loop thread. Tests that create a "
                   "run loop must run one at a time (for example with --test-threads=1).";
        case RunLoopError::PlatformFailed:
            return "RunLoop could not create its message window or timer thread";
    }
    return "unknown RunLoop error";
}

std::string_view debug_name(RunLoopError error) {
    switch (error) {
        case RunLoopError::AlreadyInitialized:
            return "AlreadyInitialized";
        case RunLoopError::NotInitialized:
            return "NotInitialized";
        case RunLoopError::NotRunLoopThread:
            return "NotRunLoopThread";
        case RunLoopError::PlatformFailed:
            return "PlatformFailed";
    }
    return "Unknown";
}

std::expected<void, RunLoopError> RunLoop::init() {
    auto init = init_state().lock();
    // Every failure undoes this count: a caller whose init failed never calls
    // deinit, and a count left raised would keep the run loop alive forever.
    init->count += 1;
    struct UndoCount {
        InitState& state;
        bool keep = false;
        ~UndoCount() {
            if (!keep)
                state.count -= 1;
        }
    } undo{*init};

    if (init->count == 1) {
        {
            auto state = thread_state().lock();
            state->thread = std::this_thread::get_id();
        }
        auto platform = run_loop_detail::create_platform();
        if (!platform) {
            KLOG_ERROR(kTarget, "failed to create the run loop: {}", platform.error());
            forget_thread();
            return std::unexpected(RunLoopError::PlatformFailed);
        }
        auto record = std::make_shared<Record>(std::move(*platform));
        record->platform->set_owner(record);
        if (init->current)
            return std::unexpected(RunLoopError::AlreadyInitialized);
        init->current = record;
        {
            auto state = thread_state().lock();
            state->current = record;
        }
        try {
            set_as_main_thread();
        } catch (...) {
            forget_thread();
            init->current.reset();
            throw;
        }
    }
    if (!is_run_loop_thread())
        return std::unexpected(RunLoopError::NotRunLoopThread);
    undo.keep = true;
    return {};
}

void RunLoop::deinit() {
    auto& lock = init_state();
    if (lock.poisoned())
        log_poisoned_teardown("RunLoop init");
    auto init = lock.lock_ignoring_poison();
    if (init->count == 0) {
        KLOG_WARN(kTarget, "RunLoop::deinit called without a matching RunLoop::init; ignored");
        return;
    }
    if (init->count-- == 1)
        shutdown(*init);
}

RunLoop RunLoop::current() {
    const auto me = std::this_thread::get_id();
    auto state = thread_state().lock();
    // These stops leave the state lock poisoned, as every stop under a lock does.
    if (state->thread == std::thread::id())
        run_loop_panic(kNotInitialized);
    if (state->thread != me) {
        run_loop_panic("RunLoop::current() can only be called from the run loop thread");
    }
    if (!state->current)
        run_loop_panic(kNotInitialized);
    if (state->current->shut_down.load())
        run_loop_panic("RunLoop has been shut down");
    return RunLoop(state->current);
}

std::optional<RunLoop> RunLoop::try_current() {
    auto& lock = thread_state();
    if (lock.poisoned())
        return std::nullopt;
    const auto me = std::this_thread::get_id();
    auto state = lock.lock_ignoring_poison();
    if (state->thread == std::thread::id() || state->thread != me || !state->current ||
        state->current->shut_down.load())
        return std::nullopt;
    return RunLoop(state->current);
}

bool RunLoop::is_run_loop_thread() {
    const auto me = std::this_thread::get_id();
    auto state = thread_state().lock();
    return state->thread != std::thread::id() && state->thread == me;
}

void RunLoop::set_as_main_thread() {
    MainThreadFacilitator::record(current().new_sender(), current_os_thread_id());
}

RunLoopSender RunLoop::new_sender() const {
    return RunLoopSender::direct(record_->platform->queue());
}

bool RunLoop::is_shut_down() const {
    return record_->shut_down.load();
}

TimerHandle RunLoop::schedule(std::chrono::nanoseconds delay, Closure callback) const {
    const auto id =
        record_->platform->timers().schedule(TimerQueue::Clock::now(), delay, std::move(callback));
    return TimerHandle(record_, id);
}

void RunLoop::cancel_timer(std::uint64_t id) const {
    record_->platform->timers().cancel(id, TimerQueue::Clock::now());
}

void TimerHandle::cancel() noexcept {
    auto loop = std::move(loop_);
    loop_.reset();
    if (loop && id_ != 0)
        loop->platform->timers().cancel(id_, TimerQueue::Clock::now());
    id_ = 0;
}

void RunLoop::pump_step() const {
    run_loop_detail::g_pump_steps.fetch_add(1, std::memory_order_relaxed);
    record_->platform->pump_step();
}

void RunLoop::begin_block_on() const {
    if (g_block_on.exchange(true))
        run_loop_panic("Nested RunLoop::block_on is undefined behavior.");
    if (is_shut_down()) {
        g_block_on.store(false);
        run_loop_panic("Cannot block on shut down RunLoop");
    }
}

void RunLoop::end_block_on() {
    g_block_on.store(false);
}

void RunLoop::add_task(std::weak_ptr<AbortableTask> task) const {
    record_->tasks.add(std::move(task));
}

namespace run_loop_detail {

void end_process_after_dispatch_failure(std::exception_ptr failure) noexcept {
    std::string what = "unknown failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    KLOG_ERROR(kTarget,
               "failure escaped a run-loop closure or timer callback; ending the process: {}",
               what);
    log::flush();
    std::fprintf(stderr, "run loop: failure escaped a closure or timer callback: %s\n",
                 what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace run_loop_detail

}  // namespace kestrane

/*
 * Implements the adapter's main-thread interface on the project's RunLoop. init and deinit join
 * and leave the loop. Posts go to the main-thread loop, while timers and spawned tasks go to the
 * current loop. run_until blocks the calling thread on a poll closure until the closure reports
 * done, and run_until_within also stops once a time limit passes.
 */
#include "kestrane_plugin/run_loop_main_thread.hpp"

#include <exception>

#include "kelvra_log/log.hpp"
#include "run_loop/run_loop.hpp"

namespace kestrane {
namespace {
constexpr const char kLogTarget[] = "kestrane_plugin::run_loop";
}

std::expected<void, std::string> RunLoopMainThread::init() {
    // The loop's error is turned into text for the adapter.
    if (auto joined = RunLoop::init(); !joined)
        return std::unexpected(std::string(to_string(joined.error())));
    return {};
}

void RunLoopMainThread::deinit() {
    RunLoop::deinit();
}

bool RunLoopMainThread::is_run_loop_thread() const {
    // An exception from the check is treated as not being on the run-loop thread.
    try {
        return RunLoop::is_run_loop_thread();
    } catch (...) {
        return false;
    }
}

MainThreadPoster RunLoopMainThread::sender() {
    // The main-thread sender is fetched once, when sender() is called, and captured; each post
    // wraps the closure and returns the send result.
    return [sender = RunLoopSender::for_main_thread()](std::function<void()> closure) {
        return sender.send(Closure(std::move(closure)));
    };
}

void RunLoopMainThread::schedule_once(std::chrono::nanoseconds delay,
                                      std::function<void()> callback) {
    RunLoop::current().schedule(delay, std::move(callback)).detach();
}

void RunLoopMainThread::spawn(Future<void> task) {
    (void)RunLoop::current().spawn(std::move(task));
}

void RunLoopMainThread::run_until(const std::function<bool(const Waker&)>& poll_once) {
    // poll_once receives the waker so it can ask to be polled again; while it returns false, the
    // future stays pending until it is woken.
    RunLoop::current().block_on(from_poll<Unit>([&poll_once](const Waker& waker) -> Poll<Unit> {
        if (poll_once(waker))
            return Poll<Unit>(Unit{});
        return pending<Unit>();
    }));
}

bool RunLoopMainThread::run_until_within(const std::function<bool(const Waker&)>& poll_once,
                                         std::chrono::milliseconds limit) {
    // The timer only wakes the wait; it runs on this thread, between polls.
    struct Expiry {
        bool expired = false;
        Waker waker;
    };
    const RunLoop loop = RunLoop::current();
    auto expiry = std::make_shared<Expiry>();
    // Expiry is held by a shared pointer, so the timer's closure keeps it alive on its own.
    TimerHandle timer = loop.schedule(limit, [expiry] {
        expiry->expired = true;
        std::move(expiry->waker).wake();
    });
    bool done = false;
    loop.block_on(from_poll<Unit>([&](const Waker& waker) -> Poll<Unit> {
        if (poll_once(waker)) {
            done = true;
            return Poll<Unit>(Unit{});
        }
        // poll_once is checked before the expiry, so work that finishes on the same poll as the
        // timeout still reports true.
        if (expiry->expired)
            return Poll<Unit>(Unit{});
        // The latest waker replaces the previous one, so the timer wakes the wait that is current
        // when it fires.
        expiry->waker = waker;
        return pending<Unit>();
    }));
    // False means the limit passed before poll_once reported done.
    return done;
}

OneShotTimerScheduler run_loop_timer_scheduler() {
    // A timer requested off the run-loop thread, or one whose scheduling throws, is logged and
    // dropped, and its callback never runs.
    return [](std::chrono::nanoseconds delay, std::move_only_function<void()> callback) {
        try {
            if (!RunLoop::is_run_loop_thread()) {
                KLOG_ERROR(kLogTarget, "timer dropped: not on the run-loop thread");
                return;
            }
            RunLoop::current().schedule(delay, std::move(callback)).detach();
        } catch (const std::exception& e) {
            KLOG_ERROR(kLogTarget, "timer dropped: {}", e.what());
        }
    };
}

}  // namespace kestrane

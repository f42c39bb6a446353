#pragma once
// The one-shot timers of one run loop: ids, deadlines and callbacks, the
// earliest deadline the waitable timer is armed for, and the pass that runs
// every due callback. Run-loop thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace kestrane {

class TimerQueue {
  public:
    using Clock = std::chrono::steady_clock;
    using Callback = std::move_only_function<void()>;
    // Arms the platform's waitable timer for a deadline (each call replaces
    // the previous due time).
    using Rearm = std::function<void(Clock::time_point)>;

    // With nothing pending the timer is armed this far ahead.
    static constexpr std::chrono::seconds kIdleRearm{3600};

    explicit TimerQueue(Rearm rearm) : rearm_(std::move(rearm)) {}
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // Registers `callback` to run once at the first pass at or after
    // now + delay (negative delays count as zero) and re-arms. Ids start at 1
    // and are never reused. A deadline past the clock's range stops with
    // "overflow when adding duration to instant"; the id is used up anyway.
    std::uint64_t schedule(Clock::time_point now, std::chrono::nanoseconds delay,
                           Callback callback);

    // Removes a pending timer, destroying its callback unrun, and re-arms.
    // Cancelling a timer that ran or was cancelled only re-arms.
    void cancel(std::uint64_t id, Clock::time_point now);

    // The smallest pending deadline, or now + kIdleRearm when none is pending.
    Clock::time_point earliest_deadline(Clock::time_point now) const;

    // One timer pass: runs every timer due at `now()`, earliest deadline first
    // (ties by id), each removed before its callback runs so callbacks may
    // schedule and cancel; repeats with a fresh now until nothing is due, then
    // re-arms. A timer scheduled with zero delay by a callback runs in the
    // same pass.
    void run_due(const std::function<Clock::time_point()>& now);

    // Tear-down: no more re-arming; pending callbacks are destroyed unrun.
    void clear();

    std::size_t pending() const { return timers_.size(); }
    bool contains(std::uint64_t id) const { return timers_.contains(id); }

  private:
    struct Timer {
        Clock::time_point deadline;
        Callback callback;
    };
    void rearm(Clock::time_point now) {
        if (rearm_)
            rearm_(earliest_deadline(now));
    }

    Rearm rearm_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Timer> timers_;
};

}  // namespace kestrane

/*
 * Implements the timer map declared in timer_queue.hpp. schedule computes a deadline, cancel
 * removes an entry, and run_due drains due timers in deadline order. Each of these ends with
 * rearm, which passes the earliest deadline to the platform callback until clear nulls that
 * callback.
 */
#include "timer_queue.hpp"

#include <algorithm>
#include <vector>

#include "run_loop/util.hpp"

namespace kestrane {

std::uint64_t TimerQueue::schedule(Clock::time_point now, std::chrono::nanoseconds delay,
                                   Callback callback) {
    const std::uint64_t id = next_id_++;
    if (delay.count() < 0)
        delay = std::chrono::nanoseconds::zero();
    // room is how far the clock can still advance from now. It is checked before the addition:
    // with now at max minus 5 ns and a delay of 10 ns, room is 5 < 10, so this panics instead of
    // overflowing.
    const auto room = Clock::time_point::max() - now;
    if (std::chrono::duration_cast<std::chrono::nanoseconds>(room) < delay) {
        run_loop_panic("overflow when adding duration to instant");
    }
    const auto deadline = now + std::chrono::duration_cast<Clock::duration>(delay);
    timers_.emplace(id, Timer{deadline, std::move(callback)});
    rearm(now);
    return id;
}

void TimerQueue::cancel(std::uint64_t id, Clock::time_point now) {
    Callback unrun;
    if (auto it = timers_.find(id); it != timers_.end()) {
        unrun = std::move(it->second.callback);
        timers_.erase(it);
    }
    unrun = nullptr;  // destroyed before re-arming; may cancel others
    rearm(now);
}

TimerQueue::Clock::time_point TimerQueue::earliest_deadline(Clock::time_point now) const {
    if (timers_.empty())
        return now + kIdleRearm;
    // The map is ordered by id, not by deadline, so the earliest deadline is found by a full scan.
    auto earliest = Clock::time_point::max();
    for (const auto& [id, timer] : timers_)
        earliest = std::min(earliest, timer.deadline);
    return earliest;
}

void TimerQueue::run_due(const std::function<Clock::time_point()>& now) {
    for (;;) {
        const auto t = now();
        // Due ids are collected first because callbacks may insert or erase map entries, which
        // would break a live iteration over timers_.
        std::vector<std::pair<Clock::time_point, std::uint64_t>> due;
        for (const auto& [id, timer] : timers_) {
            if (timer.deadline <= t)
                due.emplace_back(timer.deadline, id);
        }
        if (due.empty()) {
            rearm(t);
            return;
        }
        std::sort(due.begin(), due.end());
        for (const auto& [deadline, id] : due) {
            auto it = timers_.find(id);
            if (it == timers_.end())
                continue;  // cancelled by an earlier callback of this batch
            Callback callback = std::move(it->second.callback);
            timers_.erase(it);
            callback();
        }
    }
}

void TimerQueue::clear() {
    // Nulling rearm_ first means that cancels made by the callback destructors below do not re-arm
    // the platform timer.
    rearm_ = nullptr;
    // Destroyed outside the map: a callback's destructor may cancel a timer.
    auto taken = std::exchange(timers_, {});
    taken.clear();
}

}  // namespace kestrane

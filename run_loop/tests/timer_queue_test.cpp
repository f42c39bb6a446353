/*
 * Tests TimerQueue on its own, with a time the test moves by hand. Each schedule, cancel and
 * run_due pass calls the arm callback with the next wake-up time, and the fixture records these in
 * `armed`, so tests can check both what ran and what was armed. The cases cover ids, due order,
 * idle re-arm, changes made by callbacks during a pass, overflow and clear.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "run_loop/util.hpp"
#include "timer_queue.hpp"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using Clock = TimerQueue::Clock;

// A timer map with a clock the test moves and a record of every re-arm.
struct TimerQueueTest : ::testing::Test {
    Clock::time_point t0 = Clock::now();
    Clock::time_point now = t0;
    std::vector<Clock::time_point> armed;
    TimerQueue timers{[this](Clock::time_point deadline) { armed.push_back(deadline); }};
    std::string ran;

    void pass() {
        // run_due reads the time through this lambda, so a pass sees whatever `now` the test has
        // set.
        timers.run_due([this] { return now; });
    }
};

TEST_F(TimerQueueTest, ArmsForTheEarliestAndRunsInDueOrder) {
    // Ids start at 1 and count up. Each schedule arms for the earliest pending deadline: 33 ms
    // first, then 16 ms once it is added.
    const auto a = timers.schedule(now, 33ms, [&] { ran += "33,"; });
    const auto b = timers.schedule(now, 16ms, [&] { ran += "16,"; });
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    ASSERT_EQ(armed.size(), 2u);
    EXPECT_EQ(armed[0], t0 + 33ms);
    EXPECT_EQ(armed[1], t0 + 16ms);

    now = t0 + 10ms;  // early firing: nothing due, armed again
    pass();
    EXPECT_EQ(ran, "");
    EXPECT_EQ(armed.back(), t0 + 16ms);

    now = t0 + 40ms;  // both due in one pass: earliest deadline first
    pass();
    EXPECT_EQ(ran, "16,33,");
    // With nothing left pending, the pass arms for now + kIdleRearm instead of a deadline.
    EXPECT_EQ(armed.back(), now + TimerQueue::kIdleRearm);
    pass();
    EXPECT_EQ(ran, "16,33,");  // each runs once
}

TEST_F(TimerQueueTest, CancelDestroysUnrunAndOnlyRearmsAfterwards) {
    auto alive = std::make_shared<int>(0);
    const auto id = timers.schedule(now, 5ms, [&, alive] { ran += "x"; });
    EXPECT_EQ(alive.use_count(), 2);
    timers.cancel(id, now);
    EXPECT_EQ(alive.use_count(), 1);
    EXPECT_EQ(armed.back(), now + TimerQueue::kIdleRearm);
    const auto count = armed.size();
    // Cancelling an id that is already gone destroys nothing but still re-arms once.
    timers.cancel(id, now);
    EXPECT_EQ(armed.size(), count + 1);
    now += 10ms;
    pass();
    EXPECT_EQ(ran, "");
}

// At 5 ms all three timers are due. first cancels victim before it runs and adds a 0 ms timer,
// which runs in the same pass after third, leaving nothing pending.
TEST_F(TimerQueueTest, CallbacksMayCancelAndScheduleWithinThePass) {
    std::uint64_t victim = 0;
    timers.schedule(now, 1ms, [&] {
        ran += "first,";
        timers.cancel(victim, now);
        timers.schedule(now, 0ms, [&] { ran += "zero-delay,"; });
    });
    victim = timers.schedule(now, 2ms, [&] { ran += "victim,"; });
    timers.schedule(now, 3ms, [&] { ran += "third,"; });
    now += 5ms;
    pass();
    EXPECT_EQ(ran, "first,third,zero-delay,");
    EXPECT_EQ(timers.pending(), 0u);
}

// The deadline overflows the clock, so schedule stops with a panic. The id it had taken is still
// used up, so the next schedule gets 2.
TEST_F(TimerQueueTest, OverflowStopsButUsesTheId) {
    try {
        timers.schedule(Clock::time_point::max() - 1ms, 1h, [] {});
        FAIL();
    } catch (const RunLoopPanic& e) {
        EXPECT_STREQ(e.what(), "overflow when adding duration to instant");
    }
    EXPECT_EQ(timers.schedule(now, 1ms, [] {}), 2u);
}

TEST_F(TimerQueueTest, ClearDestroysPendingCallbacksUnrunAndStopsArming) {
    auto alive = std::make_shared<int>(0);
    timers.schedule(now, 1ms, [&, alive] { ran += "x"; });
    // clear destroys the callback unrun, and later schedules no longer call the arm callback.
    timers.clear();
    EXPECT_EQ(alive.use_count(), 1);
    const auto count = armed.size();
    timers.schedule(now, 1ms, [] {});
    EXPECT_EQ(armed.size(), count);
}

}  // namespace
}  // namespace kestrane

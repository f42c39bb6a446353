/*
 * Checks small helpers against tables and direct calls: the base-36 suffix for the window class,
 * the conversion of a delay to 100 ns due-time units, PoisonLock's poisoning rule, and
 * PostedClosureQueue's notify and drain order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "run_loop/posted_closure_queue.hpp"
#include "run_loop/util.hpp"

namespace kestrane {
namespace {

// Digits run 0 to 9 and then A to Z, so 35 is "Z" and 36 is "10": one thirty-six and no units.
TEST(ClassNameSuffix, Base36OfMillisecondsSinceEpoch) {
    const struct {
        std::uint64_t millis;
        const char* suffix;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {35, "Z"},
        {36, "10"},
        {1'700'000'000'000, "LOYW3V28"},
        {std::numeric_limits<std::uint64_t>::max(), "3W5E11264SGSF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(class_name_suffix(c.millis), c.suffix) << c.millis;
}

// Rounds up to whole 100 ns units with a minimum of 1. So −5000 and 0 give 1, 101 ns gives 2 and
// 16 ms gives 160,000, and int64 max gives max/100 + 1.
TEST(DueTimeUnits, CeilingOfHundredsOfNanosecondsClamped) {
    using std::chrono::nanoseconds;
    const struct {
        std::int64_t ns;
        std::int64_t units;
    } cases[] = {
        {-5'000, 1},
        {0, 1},
        {1, 1},
        {100, 1},
        {101, 2},
        {16'000'000, 160'000},
        {std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::max() / 100 + 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(due_time_units(nanoseconds(c.ns)), c.units) << c.ns;
}

// An exception thrown while the guard is held poisons the lock. Later lock() calls stop with
// kPoisonedLockMessage, while lock_ignoring_poison still reaches the value written before the
// throw.
TEST(PoisonLock, FailureWhileHeldPoisonsForGoodButTearDownMayEnter) {
    PoisonLock<int> lock;
    { *lock.lock() = 1; }
    EXPECT_FALSE(lock.poisoned());
    EXPECT_THROW(
        {
            auto value = lock.lock();
            *value = 2;
            throw std::runtime_error("holder failed");
        },
        std::runtime_error);
    EXPECT_TRUE(lock.poisoned());
    try {
        (void)lock.lock();
        FAIL() << "a poisoned lock must stop";
    } catch (const RunLoopPanic& e) {
        EXPECT_EQ(std::string(e.what()), kPoisonedLockMessage);
    }
    EXPECT_EQ(*lock.lock_ignoring_poison(), 2);
    EXPECT_TRUE(lock.poisoned());  // never cleared
}

// Each push calls the notify callback once, and take_all returns the closures in push order and
// leaves the queue empty.
TEST(PostedClosureQueue, NotifiesOncePerPushAndDrainsInOrder) {
    int notified = 0;
    PostedClosureQueue queue([&] { ++notified; });
    std::string order;
    queue.push([&] { order += 'a'; });
    queue.push([&] { order += 'b'; });
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(order, "");  // nothing runs inside a push
    for (auto& closure : queue.take_all())
        closure();
    EXPECT_EQ(order, "ab");
    EXPECT_TRUE(queue.take_all().empty());  // a later notification finds nothing
}

}  // namespace
}  // namespace kestrane

/*
 * Tests the coroutine Future and the oneshot channel. It covers readiness at the first poll, lazy
 * start, wakes seen through a counting waker, failures rethrown from poll, a dropped sender
 * closing the channel, and sends from another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "run_loop/future.hpp"
#include "run_loop/oneshot.hpp"

namespace kestrane {
namespace {

// The count is atomic because wake may come from a sender's thread while the test thread reads it.
class CountingWaker final : public Wakeable {
public:
    void wake() override { ++wakes; }
    std::atomic<int> wakes{0};
};

// Drives a future the way a run loop does: poll, and poll again after a wake.
template <class T>
struct Driver {
    std::shared_ptr<CountingWaker> counter = std::make_shared<CountingWaker>();
    Waker waker{counter};
};

Future<int> add(Future<int> a, Future<int> b) { co_return co_await std::move(a) + co_await std::move(b); }

Future<int> doubled(Future<std::optional<int>> in, bool* started) {
    *started = true;
    auto v = co_await std::move(in);
    co_return v.value_or(-1) * 2;
}

Future<std::string> fails() {
    // The co_return makes this a coroutine, so calling fails() does not throw; the exception
    // surfaces from the first poll.
    throw std::runtime_error("boom");
    co_return "";
}

TEST(Future, ReadyFinishesAtFirstPoll) {
    EXPECT_EQ(now_or_never(ready(7)), 7);
    EXPECT_TRUE(now_or_never(ready()));
    EXPECT_EQ(now_or_never(add(ready(2), ready(3))), 5);
}

TEST(Future, CoroutineIsLazyAndPendsOnItsChild) {
    auto [tx, rx] = oneshot<int>();
    bool started = false;
    auto op = doubled(std::move(rx).receive(), &started);
    // Creating the coroutine runs none of its body; only the first poll sets the flag.
    EXPECT_FALSE(started);

    Driver<int> d;
    EXPECT_FALSE(op.poll(d.waker).ready());
    EXPECT_TRUE(started);
    EXPECT_EQ(d.counter->wakes, 0);
    EXPECT_FALSE(op.poll(d.waker).ready());  // spurious poll stays pending

    tx.send(21);
    // Two polls registered the waker, yet the send wakes it exactly once.
    EXPECT_EQ(d.counter->wakes, 1);
    auto p = op.poll(d.waker);
    ASSERT_TRUE(p.ready());
    EXPECT_EQ(p.value(), 42);
}

TEST(Future, FailureLeavesThePoll) {
    auto f = fails();
    EXPECT_THROW(f.poll(noop_waker()), std::runtime_error);
}

TEST(OneShot, DroppedSenderClosesAndWakes) {
    Driver<int> d;
    auto [tx, rx] = oneshot<int>();
    auto f = std::move(rx).receive();
    EXPECT_FALSE(f.poll(d.waker).ready());
    { auto gone = std::move(tx); }
    EXPECT_EQ(d.counter->wakes, 1);
    auto p = f.poll(d.waker);
    ASSERT_TRUE(p.ready());
    EXPECT_FALSE(p.value().has_value());
}

TEST(OneShot, BlockingReceiveAcrossThreads) {
    auto [tx, rx] = oneshot<std::string>();
    std::thread t([tx = std::move(tx)]() mutable { tx.send("reply"); });
    EXPECT_EQ(std::move(rx).blocking_receive(), "reply");
    t.join();
}

TEST(OneShot, WakeFromAnotherThreadWhilePolling) {
    Driver<int> d;
    auto [tx, rx] = oneshot<int>();
    auto f = std::move(rx).receive();
    std::thread t([tx = std::move(tx)]() mutable { tx.send(5); });
    std::optional<int> got;
    // The send may land before or after any poll; either way, a later poll sees the value.
    while (!got) {
        auto p = f.poll(d.waker);
        if (p.ready()) got = *p.value();
        else std::this_thread::yield();
    }
    t.join();
    EXPECT_EQ(*got, 5);
}

}  // namespace
}  // namespace kestrane

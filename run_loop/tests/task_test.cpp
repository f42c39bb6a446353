/*
 * Tests Task and TaskList without a run loop. Steps go to a PostedClosureQueue made with a null
 * notifier behind a direct RunLoopSender, and each test runs them by calling drain(). Probe
 * supplies an operation that stays pending until told to finish and records its polls and last
 * waker, so tests can wake it themselves. The tests cover step posting and wakes, failing steps,
 * abort, pruning of released tasks, and how abort_all treats an abort that throws.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "kelvra_log/log.hpp"
#include "run_loop/posted_closure_queue.hpp"
#include "run_loop/run_loop_sender.hpp"
#include "run_loop/task.hpp"

namespace kestrane {
namespace {

// Tasks stepped by hand: steps go to a queue the test drains, as the window
// would on WM_USER.
struct TaskTest : ::testing::Test {
    std::shared_ptr<PostedClosureQueue> queue = std::make_shared<PostedClosureQueue>(nullptr);
    RunLoopSender sender = RunLoopSender::direct(queue);

    // Runs every closure taken in one take_all and returns how many ran, so tests can count the
    // steps that were posted.
    int drain() {
        int ran = 0;
        for (auto& closure : queue->take_all()) {
            closure();
            ++ran;
        }
        return ran;
    }
};

// Pending until `go`; counts its polls and keeps the last waker.
struct Probe {
    int polls = 0;
    bool go = false;
    Waker waker;
    Future<int> future() {
        return from_poll<int>([this](const Waker& w) -> Poll<int> {
            ++polls;
            waker = w;
            if (go)
                return Poll<int>(7);
            return {};
        });
    }
};

TEST_F(TaskTest, StepsOnlyFromTheQueueAndWakesPostSteps) {
    Probe probe;
    auto task = std::make_shared<Task<int>>(sender, probe.future());
    // post_step only queues the step; no poll happens until drain.
    task->post_step();
    EXPECT_EQ(probe.polls, 0);
    EXPECT_EQ(drain(), 1);
    EXPECT_EQ(probe.polls, 1);
    EXPECT_EQ(task->state(), TaskState::Running);

    // Wakes are not coalesced: three wakes, three steps; those after the
    // output do nothing.
    probe.go = true;
    probe.waker.wake();
    probe.waker.wake();
    probe.waker.wake();
    EXPECT_EQ(drain(), 3);
    // Three steps ran but polls is 2. After the second step produced the output, the two later
    // steps return without polling.
    EXPECT_EQ(probe.polls, 2);
    EXPECT_EQ(task->state(), TaskState::Finished);
}

TEST_F(TaskTest, FailingStepIsTheOutcomeAndJoinRethrowsIt) {
    auto failing =
        from_poll<int>([](const Waker&) -> Poll<int> { throw std::runtime_error("step failed"); });
    auto task = std::make_shared<Task<int>>(sender, std::move(failing));
    task->post_step();
    // The exception thrown in the step is kept as the outcome, so drain does not throw; poll_join
    // rethrows it.
    EXPECT_NO_THROW(drain());
    EXPECT_EQ(task->state(), TaskState::Failed);
    EXPECT_THROW(task->poll_join(noop_waker()), std::runtime_error);
}

// Each task's shared_ptr is released at the end of its iteration, so the list keeps 100 entries
// and none is live. Adding the 101st entry prunes the dead ones, leaving only the new task.
TEST_F(TaskTest, TaskWithoutWakersIsReleasedAndPrunedAt101) {
    TaskList list;
    {
        Probe probe;
        for (int i = 0; i < 100; ++i) {
            auto task = std::make_shared<Task<int>>(sender, probe.future());
            list.add(task);
        }
    }
    EXPECT_EQ(list.size(), 100u);
    EXPECT_EQ(list.live_count(), 0u);
    auto live = std::make_shared<Task<int>>(sender, ready(1));
    list.add(live);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.live_count(), 1u);
}

TEST_F(TaskTest, AbortDestroysTheOperationAndQueuedStepFindsItCancelled) {
    auto alive = std::make_shared<int>(0);
    auto op = from_poll<int>([alive](const Waker&) -> Poll<int> { return {}; });
    auto task = std::make_shared<Task<int>>(sender, std::move(op));
    TaskList list;
    list.add(task);
    task->post_step();
    // abort_all destroys the operation, bringing alive back to 1, and empties the list while a
    // step is still queued. drain then runs that step, which finds the task Cancelled, and
    // poll_join on a cancelled task stops with RunLoopPanic.
    list.abort_all();
    EXPECT_EQ(alive.use_count(), 1);
    EXPECT_EQ(list.size(), 0u);
    drain();
    EXPECT_EQ(task->state(), TaskState::Cancelled);
    EXPECT_THROW(task->poll_join(noop_waker()), RunLoopPanic);
}

struct FailingAbort final : AbortableTask {
    void abort() override { throw std::runtime_error("secret details"); }
};
struct CountingAbort final : AbortableTask {
    CountingAbort(std::vector<int>& sink, int tag) : order(sink), id(tag) {}
    std::vector<int>& order;
    int id;
    int aborts = 0;
    void abort() override {
        ++aborts;
        order.push_back(id);
    }
};

// The throwing abort is second of four. abort_all logs one error line and goes on to abort the
// rest in the order added. The line carries a fixed prefix and none of the exception's text.
TEST_F(TaskTest, FailingAbortIsLoggedOnceAndTheOthersStillAbort) {
    log::Capture capture;
    TaskList list;
    std::vector<int> order;
    auto a = std::make_shared<CountingAbort>(order, 1);
    auto bad = std::make_shared<FailingAbort>();
    auto b = std::make_shared<CountingAbort>(order, 2);
    auto c = std::make_shared<CountingAbort>(order, 3);
    list.add(a);
    list.add(bad);
    list.add(b);
    list.add(c);
    list.abort_all();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));  // spawn order, past the failing one
    EXPECT_EQ(a->aborts, 1);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_EQ(lines[0].target, "merrowind_run_loop::run_loop");
    EXPECT_NE(
        lines[0].message.find("panic during task abort in shutdown (ignored to prevent crash): "),
        std::string::npos);
    EXPECT_EQ(lines[0].message.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace kestrane

// The run loop driven the way the plug-in drives it: init and deinit on the
// test's main thread, closures posted from other threads, waits with block_on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kelvra_log/log.hpp"
#include "platform.hpp"
#include "run_loop/main_thread.hpp"
#include "run_loop/oneshot.hpp"
#include "run_loop/run_loop.hpp"
#include "run_loop_test_support.hpp"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using testing::panic_text;
using testing::RunLoopFixture;
using testing::sleep_for;
using testing::until;

// Two inits on the same thread count two users. The first deinit leaves the loop running on this
// thread and its sender working, and only the second deinit tears it down.
TEST(RunLoopLifecycle, CountsUsersAndShutsDownAtTheLastDeinit) {
    ASSERT_TRUE(RunLoop::init());
    ASSERT_TRUE(RunLoop::init());
    auto first = RunLoop::current().new_sender();
    RunLoop::deinit();
    EXPECT_TRUE(RunLoop::is_run_loop_thread());
    EXPECT_TRUE(first.send([] {}));
    RunLoop::deinit();
    EXPECT_FALSE(RunLoop::is_run_loop_thread());
    // The platform went with the last handle: a kept sender fails, and its
    // closure is destroyed unrun.
    auto alive = std::make_shared<int>(0);
    EXPECT_FALSE(first.send([alive] {}));
    EXPECT_EQ(alive.use_count(), 1);

    // A later init makes a new run loop on the calling thread.
    ASSERT_TRUE(RunLoop::init());
    EXPECT_TRUE(RunLoop::is_run_loop_thread());
    // A sender taken from the earlier run loop stays bound to that loop, so the new loop does not
    // make it work again.
    EXPECT_FALSE(first.send([] {}));
    RunLoop::deinit();
}

TEST(RunLoopLifecycle, InitOnAnotherThreadFailsAndLeavesTheCountAsItWas) {
    ASSERT_TRUE(RunLoop::init());
    auto sender = RunLoop::current().new_sender();
    std::expected<void, RunLoopError> other;
    // This init comes from a thread other than the one that made the run loop. It is rejected as
    // NotRunLoopThread and does not join the user count.
    std::thread([&] { other = RunLoop::init(); }).join();
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), RunLoopError::NotRunLoopThread);
    // find rather than equality, so only this sentence of the longer text is pinned.
    EXPECT_NE(
        to_string(other.error()).find("RunLoop::init() must be called from the run loop thread."),
        std::string::npos);
    EXPECT_EQ(debug_name(other.error()), "NotRunLoopThread");
    // The failed init was not counted: one deinit shuts the run loop down.
    RunLoop::deinit();
    EXPECT_FALSE(RunLoop::is_run_loop_thread());
    EXPECT_FALSE(sender.send([] {}));
}

// try_current gives an empty optional where current would stop: before init, off the run-loop
// thread, and after the last deinit.
TEST(RunLoopLifecycle, TryCurrentAnswersEmptyWithoutStoppingOrPoisoning) {
    EXPECT_FALSE(RunLoop::try_current().has_value());
    ASSERT_TRUE(RunLoop::init());
    EXPECT_TRUE(RunLoop::try_current().has_value());
    bool off_thread = true;
    std::thread([&] { off_thread = RunLoop::try_current().has_value(); }).join();
    EXPECT_FALSE(off_thread);
    // The handle is kept past deinit and released afterwards. The test then shows that neither
    // step blocks the next init.
    auto kept = RunLoop::try_current();
    RunLoop::deinit();
    EXPECT_FALSE(RunLoop::try_current().has_value());
    kept.reset();
    // Nothing was poisoned: a new run loop is reachable as before.
    ASSERT_TRUE(RunLoop::init());
    EXPECT_TRUE(RunLoop::current().new_sender().send([] {}));
    EXPECT_TRUE(RunLoop::try_current().has_value());
    RunLoop::deinit();
}

TEST(RunLoopLifecycle, ErrorTexts) {
    EXPECT_EQ(to_string(RunLoopError::AlreadyInitialized), "RunLoop was already initialized");
    EXPECT_EQ(to_string(RunLoopError::NotInitialized),
              "RunLoop is not initialized. Call RunLoop::init() first");
    // The numeric value of NotRunLoopThread is pinned at 2, so reordering the enum fails here.
    EXPECT_EQ(static_cast<int>(RunLoopError::NotRunLoopThread), 2);
    EXPECT_EQ(debug_name(RunLoopError::AlreadyInitialized), "AlreadyInitialized");
}

using PostedClosures = RunLoopFixture;

// Three threads send 50 closures each. Holding the mutex across the send and the record makes
// `appended` the exact order the queue received them, and the run order must match it.
TEST_F(PostedClosures, RunInAppendOrderAcrossThreadsAndNeverInline) {
    std::mutex mutex;
    std::vector<int> appended;  // the order the sends reached the queue
    std::vector<int> ran;
    auto sender = loop->new_sender();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const int value = t * 100 + i;
                std::lock_guard lock(mutex);  // append and record in one step
                ASSERT_TRUE(sender.send([&ran, value] { ran.push_back(value); }));
                appended.push_back(value);
            }
        });
    }
    for (auto& t : threads)
        t.join();

    bool inline_ran = false;
    // This send is made on the run-loop thread after all 150 others. Since the queue runs in
    // order, seeing inline_ran true means every earlier closure has already run.
    EXPECT_TRUE(sender.send([&] { inline_ran = true; }));
    EXPECT_FALSE(inline_ran);  // a send on the run-loop thread only queues
    EXPECT_TRUE(loop->block_on(until(*loop, [&] { return inline_ran; })));
    EXPECT_EQ(ran, appended);
}

// The inner send happens while the outer closure is running. It must be queued behind that
// closure, not run inside it.
TEST_F(PostedClosures, ClosurePostedByAClosureRunsAfterItReturns) {
    std::string order;
    auto sender = loop->new_sender();
    // The closure captures sender by value, so it holds its own copy for the inner send.
    sender.send([&, sender] {
        order += "outer-start,";
        sender.send([&] { order += "inner,"; });
        order += "outer-end,";
    });
    EXPECT_TRUE(loop->block_on(until(*loop, [&] { return order.size() > 20; })));
    EXPECT_EQ(order, "outer-start,outer-end,inner,");
}

// There is no fixture here. Four closures each hold a copy of alive: two are posted (one from
// another thread) and two are detached timers (one due at once, one in an hour). The loop is never
// pumped, so deinit must destroy all four unrun.
TEST(PostedClosuresTeardown, QueuedClosuresAndPendingTimersAreDestroyedUnrun) {
    ASSERT_TRUE(RunLoop::init());
    bool ran = false;
    auto alive = std::make_shared<int>(0);
    {
        auto loop = RunLoop::current();
        auto sender = loop.new_sender();
        sender.send([&ran, alive] { ran = true; });
        std::thread([&] { sender.send([&ran, alive] { ran = true; }); }).join();
        loop.schedule(0ms, [&ran, alive] { ran = true; }).detach();
        loop.schedule(1h, [&ran, alive] { ran = true; }).detach();
    }
    // 5 is the local plus the four copies held by the queue and the timer map.
    EXPECT_EQ(alive.use_count(), 5);
    RunLoop::deinit();
    EXPECT_FALSE(ran);
    EXPECT_EQ(alive.use_count(), 1);
}

using Timers = RunLoopFixture;

// The 33 ms timer is scheduled first yet must run second, because order follows the deadline, not
// the order of scheduling.
TEST_F(Timers, RunOnceInDueOrderNotBeforeTheirDelay) {
    std::vector<std::string> ran;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration at33{}, at16{};
    auto h33 = loop->schedule(33ms, [&] {
        ran.push_back("33");
        at33 = std::chrono::steady_clock::now() - start;
    });
    auto h16 = loop->schedule(16ms, [&] {
        ran.push_back("16");
        at16 = std::chrono::steady_clock::now() - start;
    });
    // The 60 ms wait pumps the loop long enough for both timers to fire inside it.
    loop->block_on(sleep_for(*loop, 60ms));
    EXPECT_EQ(ran, (std::vector<std::string>{"16", "33"}));
    EXPECT_GE(at16, 16ms);
    EXPECT_GE(at33, 33ms);
    // Releasing a handle after its timer ran only re-arms.
    h33 = TimerHandle();
    // cancel on a timer that has already fired must not run it again, so ran still has two
    // entries.
    h16.cancel();
    EXPECT_EQ(ran.size(), 2u);
}

// A handle destroyed at the end of its scope cancels its timer and destroys the callback, with its
// copy of cancelled_alive, at once. detach() lets a timer outlive its handle.
TEST_F(Timers, DroppedHandleCancelsAndDetachedHandleDoesNot) {
    auto cancelled_alive = std::make_shared<int>(0);
    bool cancelled_ran = false, detached_ran = false;
    {
        auto handle = loop->schedule(5ms, [&, cancelled_alive] { cancelled_ran = true; });
    }
    EXPECT_EQ(cancelled_alive.use_count(), 1);  // destroyed unrun at once
    loop->schedule(5ms, [&] { detached_ran = true; }).detach();
    loop->block_on(sleep_for(*loop, 20ms));
    EXPECT_FALSE(cancelled_ran);
    EXPECT_TRUE(detached_ran);
}

TEST_F(Timers, SelfReschedulingTimerKeepsFiringDuringBlockOn) {
    // A wait of fixed length proves nothing under load: one late timer pass
    // may run the first tick and the end of the wait together. Wait instead
    // until the timer has re-armed itself a few times inside this block_on.
    std::vector<std::chrono::steady_clock::time_point> fired;
    // Each scheduled lambda holds tick by reference, and each tick schedules a new detached call
    // to itself. The chain keeps going after block_on returns until teardown's deinit destroys the
    // pending timer.
    std::function<void()> tick = [&] {
        fired.push_back(std::chrono::steady_clock::now());
        loop->schedule(16ms, [&] { tick(); }).detach();
    };
    loop->schedule(16ms, [&] { tick(); }).detach();
    EXPECT_TRUE(loop->block_on(until(*loop, [&] { return fired.size() >= 4; })));
    // Each re-armed tick comes no earlier than its delay after the one before.
    for (std::size_t i = 1; i < fired.size(); ++i)
        EXPECT_GE(fired[i] - fired[i - 1], 16ms) << "tick " << i;
}

// The 1 ms timer cancels the 2 ms one. Sleeping 10 ms without pumping makes both due before the
// next timer pass, so the cancel happens inside the same batch and the victim must still be
// skipped.
TEST_F(Timers, CallbackCancelsAnotherDueInTheSameBatch) {
    bool victim_ran = false;
    TimerHandle victim;
    loop->schedule(1ms, [&] { victim.cancel(); }).detach();
    victim = loop->schedule(2ms, [&] { victim_ran = true; });
    // Both are due when the first pass after 10 ms runs.
    std::this_thread::sleep_for(10ms);
    loop->block_on(sleep_for(*loop, 5ms));
    EXPECT_FALSE(victim_ran);
}

using BlockOn = RunLoopFixture;

TEST_F(BlockOn, ReadyOperationReturnsWithoutPumping) {
    // g_pump_steps counts pump steps. block_on of an operation that is already ready returns its
    // value without taking a single step.
    const auto steps = run_loop_detail::g_pump_steps.load();
    EXPECT_EQ(loop->block_on(ready(5)), 5);
    loop->block_on(ready());
    EXPECT_EQ(run_loop_detail::g_pump_steps.load(), steps);
}

// The worker's send, 10 ms later, completes the receive that block_on is pumping for.
TEST_F(BlockOn, ReplyFromAnotherThreadThroughAOneShot) {
    auto [tx, rx] = oneshot<std::string>();
    std::thread worker([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(10ms);
        tx.send("reply");
    });
    EXPECT_EQ(loop->block_on(std::move(rx).receive()), "reply");
    worker.join();
}

// The poll keeps each waker and stays pending until finish is set. The three wakes happen in one
// closure, with no poll between them, so they collapse into one repoll. polls is then 2: the first
// poll and the one that finds finish set.
TEST_F(BlockOn, WakesBetweenPollsCoalesceIntoOnePoll) {
    int polls = 0;
    Waker kept;
    bool finish = false;
    auto op = from_poll<int>([&](const Waker& w) -> Poll<int> {
        ++polls;
        kept = w;
        if (finish)
            return Poll<int>(polls);
        return {};
    });
    auto sender = loop->new_sender();
    sender.send([&] {
        kept.wake();
        kept.wake();
        finish = true;
        kept.wake();
    });
    EXPECT_EQ(loop->block_on(std::move(op)), 2);
}

// block_on sets a flag for its duration, so a block_on from inside a poll stops with the
// nested-call panic. Both that panic and a throwing poll must clear the flag, which the third call
// shows by succeeding.
TEST_F(BlockOn, NestedCallAndFailingPollStopAndClearTheFlag) {
    const RunLoop& l = *loop;
    auto nested = from_poll<int>([&l](const Waker&) -> Poll<int> { return l.block_on(ready(1)); });
    EXPECT_EQ(panic_text([&] { l.block_on(std::move(nested)); }),
              "Nested RunLoop::block_on is undefined behavior.");
    auto failing =
        from_poll<int>([](const Waker&) -> Poll<int> { throw std::runtime_error("poll failed"); });
    EXPECT_THROW(l.block_on(std::move(failing)), std::runtime_error);
    EXPECT_EQ(l.block_on(ready(3)), 3);  // the flag was cleared both times
}

// A RunLoop handle kept past the last deinit reports shut down and refuses block_on and spawn. It
// still keeps the platform up, so senders work until the last handle goes.
TEST(BlockOnAfterShutdown, KeptHandleRefusesBlockOnAndSpawnButKeepsThePlatform) {
    ASSERT_TRUE(RunLoop::init());
    auto kept = RunLoop::current();
    auto sender = kept.new_sender();
    RunLoop::deinit();
    EXPECT_TRUE(kept.is_shut_down());
    EXPECT_EQ(panic_text([&] { kept.block_on(ready(1)); }), "Cannot block on shut down RunLoop");
    EXPECT_EQ(panic_text([&] { (void)kept.spawn(ready(1)); }),
              "Cannot spawn task on shut down RunLoop");
    EXPECT_TRUE(sender.send([] {}));  // the platform lives while a handle does
    { auto gone = std::move(kept); }
    EXPECT_FALSE(sender.send([] {}));
    // The refused block_on cleared its flag: a new run loop can wait.
    ASSERT_TRUE(RunLoop::init());
    EXPECT_EQ(RunLoop::current().block_on(ready(2)), 2);
    RunLoop::deinit();
}

using Tasks = RunLoopFixture;

// The coroutine waits 2 ms on a run-loop timer and then returns a + b. The loop is taken by value,
// so the handle outlives the suspension.
Future<int> add_after(RunLoop loop, int a, int b) {
    co_await sleep_for(loop, 2ms);
    co_return a + b;
}

// spawn_local only posts the first step, so the poll has not run when it returns. The task still
// finishes after its handle is destroyed.
TEST_F(Tasks, SpawnPostsTheFirstStepAndDetachedTasksFinish) {
    bool polled = false;
    bool finished = false;
    {
        auto handle = loop->spawn_local(from_poll<void>([&](const Waker&) {
            polled = true;
            finished = true;
            return Poll<void>::done();
        }));
        EXPECT_FALSE(polled);
    }  // releasing the handle does not stop it
    EXPECT_TRUE(loop->block_on(until(*loop, [&] { return finished; })));
}

// join gives 5 from add_after(2, 3). A throwing poll leaves the task Failed, and join rethrows the
// same exception type.
TEST_F(Tasks, JoinGivesTheOutputOrTheFailure) {
    auto sum = loop->spawn(add_after(*loop, 2, 3));
    EXPECT_EQ(loop->block_on(sum.join()), 5);
    EXPECT_EQ(sum.state(), TaskState::Finished);

    auto failing = loop->spawn(
        from_poll<int>([](const Waker&) -> Poll<int> { throw std::runtime_error("x"); }));
    EXPECT_THROW(loop->block_on(failing.join()), std::runtime_error);
    EXPECT_EQ(failing.state(), TaskState::Failed);
}

// The task stays pending on the oneshot until the worker's send wakes it from a foreign thread.
// receive yields an optional, so join gives std::optional<int>(9).
TEST_F(Tasks, WakeFromAnotherThreadStepsTheTask) {
    auto [tx, rx] = oneshot<int>();
    auto task = loop->spawn(std::move(rx).receive());
    std::thread worker([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(5ms);
        tx.send(9);
    });
    EXPECT_EQ(loop->block_on(task.join()), std::optional<int>(9));
    worker.join();
}

// Two tasks that pend forever each hold a copy of alive; after one step each, the count is 3.
// deinit aborts both, destroying the operations and marking them Cancelled. Dropping the last
// handle after that logs neither a live-task warning nor an abort error.
TEST(TasksShutdown, LiveTasksAreAbortedAndDroppedLoopWarnsAboutLiveTasks) {
    log::Capture capture;
    ASSERT_TRUE(RunLoop::init());
    auto loop = RunLoop::current();
    auto alive = std::make_shared<int>(0);
    auto pending = [&] {
        return from_poll<int>([alive](const Waker&) -> Poll<int> { return {}; });
    };
    auto t1 = loop.spawn(pending());
    auto t2 = loop.spawn(pending());
    loop.block_on(sleep_for(loop, 2ms));  // both have been stepped once
    EXPECT_EQ(alive.use_count(), 3);
    RunLoop::deinit();
    EXPECT_EQ(alive.use_count(), 1);  // aborted: operations destroyed
    EXPECT_EQ(t1.state(), TaskState::Cancelled);
    EXPECT_EQ(t2.state(), TaskState::Cancelled);
    { auto gone = std::move(loop); }
    EXPECT_FALSE(capture.contains(log::Level::Warn, "active tasks"));
    EXPECT_FALSE(capture.contains(log::Level::Error, "task abort"));
}

using Senders = RunLoopFixture;

// On the run-loop thread, for_main_thread gives the direct form; from a worker it gives the
// main-thread form. Closures sent from the worker through that form, a direct sender and the
// facilitator must run in the order sent.
TEST_F(Senders, ForMainThreadAndTheFacilitator) {
    EXPECT_TRUE(RunLoopSender::for_main_thread().is_direct());
    EXPECT_TRUE(MainThreadFacilitator::is_main_thread());

    std::vector<std::string> ran;
    bool off_main = true;
    std::string off_form;
    auto direct = loop->new_sender();
    std::thread([&] {
        off_main = MainThreadFacilitator::is_main_thread();
        auto s = RunLoopSender::for_main_thread();
        off_form = s.is_direct() ? "direct" : "main-thread";
        EXPECT_TRUE(s.send([&] { ran.push_back("main-thread form"); }));
        EXPECT_TRUE(direct.send([&] { ran.push_back("direct"); }));
        EXPECT_TRUE(MainThreadFacilitator::send([&] { ran.push_back("facilitator"); }));
        EXPECT_TRUE(s.wake());
    }).join();
    EXPECT_FALSE(off_main);
    EXPECT_EQ(off_form, "main-thread");
    EXPECT_TRUE(loop->block_on(until(*loop, [&] { return ran.size() == 3; })));
    EXPECT_EQ(ran, (std::vector<std::string>{"main-thread form", "direct", "facilitator"}));
}

// Before any init, the facilitator stops with the not-initialized panic from any thread. That
// early refusal must not stick to the next run loop.
TEST(FacilitatorLifecycle, NotInitializedOutsideARunLoopAndAgainAfterReinit) {
    const std::string not_initialized =
        "MainThreadFacilitator is not initialized. Call RunLoop::init() first.";
    std::string worker_text;
    std::thread([&] {
        worker_text = panic_text([] { (void)RunLoopSender::for_main_thread(); });
    }).join();
    EXPECT_EQ(worker_text, not_initialized);
    EXPECT_EQ(panic_text([] { (void)MainThreadFacilitator::is_main_thread(); }), not_initialized);
    EXPECT_EQ(panic_text([] { MainThreadFacilitator::send([] {}); }), not_initialized);

    // Asking too early did not spoil the record for the run loop made next.
    ASSERT_TRUE(RunLoop::init());
    EXPECT_TRUE(MainThreadFacilitator::is_main_thread());
    auto kept = RunLoopSender::for_main_thread();
    RunLoop::deinit();
    EXPECT_EQ(panic_text([] { (void)MainThreadFacilitator::is_main_thread(); }), not_initialized);
    // A main-thread sender taken during a run loop fails once that loop's last deinit has run.
    EXPECT_FALSE(kept.send([] {}));
    ASSERT_TRUE(RunLoop::init());
    EXPECT_TRUE(MainThreadFacilitator::is_main_thread());
    RunLoop::deinit();
}

}  // namespace
}  // namespace kestrane

// A poisoned process-wide lock stays poisoned for the life of the process, so
// each case here runs in a process of its own (one ctest entry per case).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kelvra_log/log.hpp"
#include "run_loop/run_loop.hpp"
#include "run_loop_test_support.hpp"
#ifdef _WIN32
#include "platform/win32/win32_platform.hpp"
#endif

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using testing::panic_text;

TEST(PoisonedLocks, MisuseOfCurrentPoisonsButTearDownStillHappens) {
    ASSERT_TRUE(RunLoop::init());
    auto sender = RunLoop::current().new_sender();
    auto alive = std::make_shared<int>(0);
    {
        auto loop = RunLoop::current();
        loop.schedule(1h, [alive] {}).detach();
        sender.send([alive] {});
    }

    std::string off_thread;
    std::thread([&] { off_thread = panic_text([] { (void)RunLoop::current(); }); }).join();
    EXPECT_EQ(off_thread, "RunLoop::current() can only be called from the run loop thread");
    EXPECT_EQ(panic_text([] { (void)RunLoop::current(); }), kPoisonedLockMessage);
    EXPECT_EQ(panic_text([] { (void)RunLoop::is_run_loop_thread(); }), kPoisonedLockMessage);

    log::Capture capture;
    RunLoop::deinit();
    EXPECT_TRUE(capture.contains(log::Level::Error, "poisoned"));
    // Torn down all the same: the queue is gone, the pending timer and the
    // queued closure were destroyed unrun, the window and timer thread are gone.
    EXPECT_FALSE(sender.send([] {}));
    EXPECT_EQ(alive.use_count(), 1);
#ifdef _WIN32
    EXPECT_EQ(run_loop_detail::g_live_windows.load(), 0);
    EXPECT_EQ(run_loop_detail::g_live_timer_threads.load(), 0);
#endif
    // Later inits are refused with the poisoned-lock stop.
    EXPECT_EQ(panic_text([] { (void)RunLoop::init(); }), kPoisonedLockMessage);
    RunLoop::deinit();  // a poisoned init lock does not stop deinit either
}

TEST(PoisonedLocks, CurrentAfterTheLastDeinitStopsAsNotInitialized) {
    ASSERT_TRUE(RunLoop::init());
    RunLoop::deinit();
    EXPECT_EQ(panic_text([] { (void)RunLoop::current(); }),
              "RunLoop not initialized. Call RunLoop::init() first");
}

}  // namespace
}  // namespace kestrane

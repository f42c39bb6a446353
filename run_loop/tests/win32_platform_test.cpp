// The Win32 side: the test thread acts as the host, pumping its own message
// loop, while other threads post; creation failures are simulated through the
// platform's function table.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kelvra_log/log.hpp"
#include "platform.hpp"
#include "platform/win32/win32_platform.hpp"
#include "run_loop/main_thread.hpp"
#include "run_loop/oneshot.hpp"
#include "run_loop/run_loop.hpp"
#include "run_loop_test_support.hpp"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using run_loop_detail::g_live_timer_threads;
using run_loop_detail::g_live_windows;
using run_loop_detail::win32_functions;

// The host's message loop: dispatches every message of the thread until
// `done` holds or ten seconds have passed.
template <class Done>
bool host_pump_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    MSG msg;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return true;
}

HWND find_run_loop_window() {
    return ::FindWindowExW(HWND_MESSAGE, nullptr, run_loop_detail::run_loop_class_name(), nullptr);
}

TEST(Win32RunLoop, HostLoopRunsClosuresFromOtherThreadsAndTimers) {
    ASSERT_TRUE(RunLoop::init());
    auto loop = RunLoop::current();
    std::atomic<int> from_threads{0};
    bool timer_ran = false;
    auto sender = loop.new_sender();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                sender.send([&] { from_threads.fetch_add(1); });
        });
    }
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration fired_after{};
    auto timer = loop.schedule(20ms, [&] {
        timer_ran = true;
        fired_after = std::chrono::steady_clock::now() - start;
    });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(host_pump_until([&] { return from_threads.load() == 100 && timer_ran; }));
    EXPECT_GE(fired_after, 20ms);
    RunLoop::deinit();
}

TEST(Win32RunLoop, WindowIsMessageOnlyAndTheClassIsReusedByTheNextRunLoop) {
    const int windows_before = g_live_windows.load();
    ASSERT_TRUE(RunLoop::init());
    const HWND first = find_run_loop_window();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(g_live_windows.load(), windows_before + 1);
    EXPECT_EQ(g_live_timer_threads.load(), 1);
    RunLoop::deinit();
    EXPECT_FALSE(::IsWindow(first));
    EXPECT_EQ(g_live_windows.load(), windows_before);
    EXPECT_EQ(g_live_timer_threads.load(), 0);

    ASSERT_TRUE(RunLoop::init());
    const HWND second = find_run_loop_window();  // found under the same class name
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(::IsWindow(second));
    RunLoop::deinit();
    const std::wstring name = run_loop_detail::run_loop_class_name();
    EXPECT_EQ(name.rfind(L"KestraneRunLoop_", 0), 0u);
}

// Creation failures: init reports PlatformFailed, nothing is left behind, and
// the next init succeeds.
HWND WINAPI fail_create_window(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU,
                               HINSTANCE, LPVOID) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}
HANDLE WINAPI fail_create_timer_ex(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}
HANDLE WINAPI fail_create_timer(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR) {
    ::SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
}
HANDLE WINAPI fail_create_event(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) {
    ::SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
}
HANDLE WINAPI fail_create_thread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID,
                                 DWORD, LPDWORD) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

TEST(Win32RunLoop, FailedWindowOrTimerCreationFailsInitAndLeavesNothingBehind) {
    const struct {
        const char* name;
        void (*break_it)(run_loop_detail::Win32Functions&);
        const char* logged;
    } cases[] = {
        {"window", [](auto& f) { f.create_window_ex = fail_create_window; },
         "CreateWindowExW failed (error 8)"},
        {"timer",
         [](auto& f) {
             f.create_waitable_timer_ex = fail_create_timer_ex;
             f.create_waitable_timer = fail_create_timer;
         },
         "CreateWaitableTimerW failed"},
        {"event", [](auto& f) { f.create_event = fail_create_event; }, "CreateEventW failed"},
        {"thread", [](auto& f) { f.create_thread = fail_create_thread; }, "failed to spawn thread"},
    };
    const int windows_before = g_live_windows.load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture;
        const auto saved = win32_functions();
        c.break_it(win32_functions());
        auto made = RunLoop::init();
        win32_functions() = saved;

        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), RunLoopError::PlatformFailed);
        EXPECT_TRUE(capture.contains(log::Level::Error, c.logged));
        EXPECT_EQ(g_live_windows.load(), windows_before);
        EXPECT_EQ(g_live_timer_threads.load(), 0);
        EXPECT_EQ(find_run_loop_window(), nullptr);
        EXPECT_FALSE(RunLoop::is_run_loop_thread());
        EXPECT_THROW((void)MainThreadFacilitator::is_main_thread(), RunLoopPanic);

        // The count was undone and no lock poisoned: the next init builds a
        // run loop and one deinit takes it down again.
        ASSERT_TRUE(RunLoop::init());
        EXPECT_EQ(g_live_timer_threads.load(), 1);
        RunLoop::deinit();
        EXPECT_EQ(g_live_timer_threads.load(), 0);
        EXPECT_EQ(find_run_loop_window(), nullptr);
    }
}

TEST(Win32RunLoop, FallsBackToAPlainWaitableTimer) {
    const auto saved = win32_functions();
    win32_functions().create_waitable_timer_ex = fail_create_timer_ex;
    auto made = RunLoop::init();
    win32_functions() = saved;
    ASSERT_TRUE(made.has_value());
    auto loop = RunLoop::current();
    bool ran = false;
    loop.schedule(5ms, [&] { ran = true; }).detach();
    EXPECT_TRUE(loop.block_on(testing::until(loop, [&] { return ran; })));
    RunLoop::deinit();
}

// A message for another window of the thread stays queued for the host and
// must not turn the wait into a busy loop.
TEST(Win32RunLoop, BlockOnWaitsWhileAnotherWindowsMessageIsPending) {
    ASSERT_TRUE(RunLoop::init());
    auto loop = RunLoop::current();
    ASSERT_TRUE(::PostThreadMessageW(::GetCurrentThreadId(), WM_APP + 7, 0, 0));
    const auto steps = run_loop_detail::g_pump_steps.load();
    const auto start = std::chrono::steady_clock::now();
    loop.block_on(testing::sleep_for(loop, 70ms));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    const auto taken = run_loop_detail::g_pump_steps.load() - steps;
    // A waiting pump takes one step per 7 ms wait, plus one per message; a
    // busy loop takes many per millisecond. Measured against the time the
    // wait really took, so a loaded machine that stretches it stays in bound.
    EXPECT_LT(taken, static_cast<std::uint64_t>(waited) / 2 + 10)
        << taken << " steps in " << waited << " ms";
    MSG msg;
    EXPECT_TRUE(::PeekMessageW(&msg, nullptr, WM_APP + 7, WM_APP + 7, PM_REMOVE));
    RunLoop::deinit();
}

// The host dispatches a closure that waits: while it waits, closures from
// other threads and timers keep running inside its block_on.
TEST(Win32RunLoop, ClosureDispatchedByTheHostMayWaitWhileOthersRun) {
    ASSERT_TRUE(RunLoop::init());
    auto loop = RunLoop::current();
    auto sender = loop.new_sender();
    std::vector<std::string> order;
    bool done = false;
    std::thread worker;
    // The worker replies only once the closure it posted and the timer have
    // both run inside the wait (or after a generous limit, to fail rather
    // than hang): the reply cannot overtake them, however late the timer
    // thread is scheduled.
    std::mutex ran_mutex;
    std::condition_variable ran_changed;
    int ran_inside = 0;
    auto ran_one = [&] {
        {
            std::lock_guard lock(ran_mutex);
            ++ran_inside;
        }
        ran_changed.notify_all();
    };
    sender.send([&] {
        order.push_back("wait-start");
        auto [tx, rx] = oneshot<int>();
        worker = std::thread([&, tx = std::move(tx)]() mutable {
            sender.send([&] {
                order.push_back("closure-from-worker");
                ran_one();
            });
            {
                std::unique_lock lock(ran_mutex);
                ran_changed.wait_for(lock, 10s, [&] { return ran_inside == 2; });
            }
            tx.send(5);
        });
        loop.schedule(1ms,
                      [&] {
                          order.push_back("timer");
                          ran_one();
                      })
            .detach();
        const auto reply = loop.block_on(std::move(rx).receive());
        order.push_back("reply-" + std::to_string(reply.value_or(-1)));
        done = true;
    });
    EXPECT_TRUE(host_pump_until([&] { return done; }));
    worker.join();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.front(), "wait-start");
    EXPECT_EQ(order.back(), "reply-5");
    RunLoop::deinit();
}

// A task step dispatched by the host waits, and its own waker fires inside
// that wait: the task is not polled again inside its running poll but once
// more after it.
TEST(Win32RunLoop, TaskWokenInsideItsOwnPollIsSteppedAfterIt) {
    ASSERT_TRUE(RunLoop::init());
    auto loop = RunLoop::current();
    int polls = 0, depth = 0, max_depth = 0;
    auto task = loop.spawn(from_poll<int>([&](const Waker& waker) -> Poll<int> {
        ++polls;
        max_depth = std::max(max_depth, ++depth);
        if (polls == 1) {
            waker.wake();
            loop.block_on(testing::sleep_for(loop, 5ms));
        }
        --depth;
        return polls == 1 ? Poll<int>() : Poll<int>(polls);
    }));
    EXPECT_TRUE(host_pump_until([&] { return task.is_finished(); }));
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(max_depth, 1);
    RunLoop::deinit();
}

// Nothing unwinds through the window procedure: a failure escaping a posted
// closure or a timer callback, or a nested block_on inside one, ends the
// process.
TEST(Win32RunLoopDeathTest, FailureInsideTheWindowProcedureEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            (void)RunLoop::init();
            RunLoop::current().new_sender().send([] { throw std::runtime_error("escaped"); });
            host_pump_until([] { return false; });
        },
        "escaped");
    EXPECT_DEATH(
        {
            (void)RunLoop::init();
            RunLoop::current().schedule(1ms, [] { throw std::runtime_error("escaped"); }).detach();
            host_pump_until([] { return false; });
        },
        "escaped");
    EXPECT_DEATH(
        {
            (void)RunLoop::init();
            auto loop = RunLoop::current();
            loop.new_sender().send([loop] { loop.block_on(ready(1)); });
            loop.block_on(testing::sleep_for(loop, 1s));
        },
        "Nested RunLoop::block_on is undefined behavior.");
}

}  // namespace
}  // namespace kestrane

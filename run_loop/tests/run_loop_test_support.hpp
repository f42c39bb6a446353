#pragma once
// Helpers for tests that drive a real run loop on the test's main thread.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "run_loop/oneshot.hpp"
#include "run_loop/run_loop.hpp"
#include "run_loop/util.hpp"

namespace kestrane::testing {

// The fixed message a misuse stops with, or "(no stop)".
inline std::string panic_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const RunLoopPanic& e) {
        return e.what();
    }
    return "(no stop)";
}

// Finishes after `delay`, woken by a run-loop timer.
inline Future<void> sleep_for(const RunLoop& loop, std::chrono::nanoseconds delay) {
    auto [tx, rx] = oneshot<Unit>();
    loop.schedule(delay, [tx = std::move(tx)]() mutable { tx.send(Unit{}); }).detach();
    co_await std::move(rx).receive();
}

// Finishes with true once `done()` holds (checked every millisecond), or with
// false after `limit`; a generous limit, never a timing assertion.
inline Future<bool> until(RunLoop loop, std::function<bool()> done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            co_return false;
        co_await sleep_for(loop, std::chrono::milliseconds(1));
    }
    co_return true;
}

// A run loop initialised on the test's thread for each case.
struct RunLoopFixture : ::testing::Test {
    void SetUp() override {
        auto made = RunLoop::init();
        ASSERT_TRUE(made.has_value()) << to_string(made.error());
        loop = std::make_unique<RunLoop>(RunLoop::current());
    }
    void TearDown() override {
        loop.reset();
        if (RunLoop::is_run_loop_thread())
            RunLoop::deinit();
    }
    std::unique_ptr<RunLoop> loop;
};

}  // namespace kestrane::testing

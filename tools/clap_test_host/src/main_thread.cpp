/*
 * Keeps a test process from hanging: crashes end it, and cross-thread waits keep the waiting
 * thread's message queue moving. pump_until alternates dispatching messages, checking a predicate
 * and sleeping until input or a short timeout. WorkerThread queues jobs under a mutex for its own
 * loop. run_job hands one over and then waits in pump_until, so the job can depend on messages the
 * plug-in posts to the caller, and a job that exceeds kJobLimit aborts the program.
 */
#include "clap_test_host/main_thread.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kestrane::test_host {

namespace {

LONG WINAPI report_and_exit(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info ? info->ExceptionRecord : nullptr;
    // info and its record are checked for null so the report itself cannot fault.
    std::fprintf(stderr, "crashed: exception 0x%08lx at %p\n", r ? r->ExceptionCode : 0ul,
                 r ? r->ExceptionAddress : nullptr);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    // TerminateProcess does not return for the current process; the return value only satisfies
    // the filter's signature.
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void exit_on_crash() {
    // Suppresses the system's error dialogs, which would otherwise wait for a click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&report_and_exit);
}

void pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump_messages();
        // done is checked after pumping, so a zero timeout still pumps once and checks once.
        if (done()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Wake on a new message, or after a short wait to look at `done` again.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The wait is capped at 5 ms: with 12 ms left it sleeps at most 5. MWMO_INPUTAVAILABLE
        // also wakes on input that was already queued but not yet removed.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<long long>(left, 5)),
                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

// thread_ is the last member, so the mutex, condition variable and queue exist before loop starts.
WorkerThread::WorkerThread() : thread_([this] { loop(); }) {}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void WorkerThread::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            // The loop returns only once the queue is empty, so jobs queued before destruction
            // still run.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs outside the lock, so other jobs can be queued while it runs.
        job();
    }
}

void WorkerThread::run_job(std::function<void()> job) {
    std::atomic<bool> done{false};
    {
        std::lock_guard lock(mutex_);
        // The lambda captures job and done by reference. That is possible because run_job returns
        // only after done is set; otherwise the process aborts.
        jobs_.emplace_back([&] {
            job();
            // Release pairs with the caller's acquire, so whatever the job wrote, such as run's
            // result, is visible once done reads true.
            done.store(true, std::memory_order_release);
        });
    }
    wake_.notify_all();
    if (!pump_until([&] { return done.load(std::memory_order_acquire); }, kJobLimit)) {
        std::fprintf(stderr, "a job on the second thread did not end within %lld s: deadlock?\n",
                     static_cast<long long>(kJobLimit.count()));
        std::fflush(stderr);
        std::abort();
    }
}

}  // namespace kestrane::test_host

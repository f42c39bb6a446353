#pragma once
// The host's main thread and a second thread. A plug-in that has work for the
// main thread posts window messages to it, so whatever the main thread waits
// for, it keeps dispatching its messages. Windows only.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace kestrane::test_host {

/// Makes a crash end the process at once with exit code 3 and a line on
/// stderr, instead of starting a debugger that waits (as Wine does): a test
/// program that crashes must fail, not hang.
void exit_on_crash();

/// Dispatches every message queued for the calling thread.
void pump_messages();

/// Pumps the calling thread's messages until `done` answers true or the time
/// is up; returns whether `done` was reached.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

/// A thread of its own (for example the audio thread) that runs one job at a
/// time. run() waits for the job while pumping the caller's messages, so the
/// job may block on work the plug-in posts to the caller's (main) thread.
class WorkerThread {
  public:
    WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread();

    std::thread::id id() const { return thread_.get_id(); }

    /// A job that does not end within the limit stops the program with a
    /// message: a test that deadlocks must fail, not hang.
    static constexpr std::chrono::seconds kJobLimit{120};

    template <class F>
    auto run(F&& job) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            run_job(std::function<void()>(std::forward<F>(job)));
        } else {
            std::optional<R> result;
            run_job([&] { result.emplace(job()); });
            return std::move(*result);
        }
    }

  private:
    void run_job(std::function<void()> job);
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kestrane::test_host

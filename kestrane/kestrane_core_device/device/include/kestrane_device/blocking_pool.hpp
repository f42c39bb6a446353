#pragma once
// A small pool of threads for blocking work (files, the desktop shell) that
// device commands await without blocking the main thread: a job's completion
// wakes the awaiting future, which the run loop then polls again.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core_device_interface/device_error.hpp"
#include "run_loop/future.hpp"
#include "run_loop/oneshot.hpp"

namespace kestrane {

class BlockingPool {
  public:
    using Job = std::move_only_function<void()>;

    // Threads are started on demand, up to `max_threads`.
    explicit BlockingPool(std::size_t max_threads = 4);
    // Runs the jobs already queued to their end, then joins the threads.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues a job; after shut-down has begun the job is destroyed unrun.
    void post(Job job);

    // The process's pool, made on first use and shut down when its last
    // holder lets go (devices hold it, so no thread outlives the last device).
    static std::shared_ptr<BlockingPool> shared();

  private:
    void worker_loop();

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<Job> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t max_threads_;
    bool stopping_ = false;
};

namespace detail {
DeviceError job_dropped_error();
DeviceError job_failed_error(const std::exception_ptr& failure);
}  // namespace detail

// Runs `work` (returning std::expected<T, DeviceError>) on the pool; the
// future finishes with its result on whichever thread polls it. A job that
// throws or is dropped unrun finishes with INTERNAL.
template <class T, class F>
Future<std::expected<T, DeviceError>> spawn_job(BlockingPool& pool, F work) {
    using Result = std::expected<T, DeviceError>;
    static_assert(std::is_same_v<std::invoke_result_t<F&>, Result>);
    auto [sender, receiver] = oneshot<Result>();
    pool.post([sender = std::move(sender), work = std::move(work)]() mutable {
        try {
            sender.send(work());
        } catch (...) {
            sender.send(std::unexpected(detail::job_failed_error(std::current_exception())));
        }
    });
    return [](OneShotReceiver<Result> rx) -> Future<Result> {
        std::optional<Result> result = co_await std::move(rx).receive();
        if (!result) {
            co_return std::unexpected(detail::job_dropped_error());
        }
        co_return std::move(*result);
    }(std::move(receiver));
}

}  // namespace kestrane

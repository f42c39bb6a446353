/*
 * Runs blocking jobs on worker threads that start only as needed, up to a cap. post queues a job
 * and starts a new thread only when no worker is idle. Each worker takes jobs in posting order
 * until the pool stops and the queue is empty. The destructor marks the pool as stopping, wakes
 * every worker and joins them, so jobs already queued still run and jobs posted afterwards are
 * dropped.
 */
#include "kestrane_device/blocking_pool.hpp"

#include <string>

namespace kestrane {

BlockingPool::BlockingPool(std::size_t max_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The threads are moved out under the lock and joined after it is released, because
        // workers need the mutex to finish the jobs still queued.
        threads = std::move(threads_);
    }
    work_ready_.notify_all();
    // Jobs never hold the pool, so this never runs on one of its threads.
    for (auto& thread : threads) {
        thread.join();
    }
}

void BlockingPool::post(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        job = nullptr;  // closes its reply channel outside the lock
        return;
    }
    queue_.push_back(std::move(job));
    // idle_ counts workers waiting on the condition; when one is idle, the notify below wakes it
    // and no thread is added.
    if (idle_ == 0 && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { worker_loop(); });
    }
    lock.unlock();
    work_ready_.notify_one();
}

void BlockingPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) {
            return;  // stopping, and nothing left to run
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        // The job is destroyed before the lock is taken again, so its captures are released
        // outside the mutex.
        job = nullptr;
        lock.lock();
    }
}

// The pool lives only while some caller holds the returned pointer; once the last holder drops it,
// the next call builds a fresh pool.
std::shared_ptr<BlockingPool> BlockingPool::shared() {
    static std::mutex mutex;
    static std::weak_ptr<BlockingPool> current;
    std::lock_guard lock(mutex);
    auto pool = current.lock();
    if (!pool) {
        pool = std::make_shared<BlockingPool>();
        current = pool;
    }
    return pool;
}

namespace detail {

DeviceError job_dropped_error() {
    return DeviceError("Kestrane background job was dropped before it ran",
                       DeviceStatusCode::Internal);
}

DeviceError job_failed_error(const std::exception_ptr& failure) {
    std::string what = "unknown failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    return DeviceError("Kestrane background job failed: " + what, DeviceStatusCode::Internal);
}

}  // namespace detail
}  // namespace kestrane

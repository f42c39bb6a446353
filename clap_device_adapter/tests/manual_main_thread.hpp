#pragma once
// A stand-in for the run loop: posted closures queue up until the test runs
// them on its own thread, as the host's message loop would.

#include <deque>
#include <functional>
#include <mutex>

#include "clap_device_adapter/main_thread_poster.hpp"

namespace kestrane::testing {

class ManualMainThread {
  public:
    MainThreadPoster poster() {
        return [this](std::function<void()> f) {
            std::lock_guard lock(mutex_);
            if (closed_)
                return false;
            queue_.push_back(std::move(f));
            return true;
        };
    }
    // Runs what is queued, including closures queued meanwhile; returns how many ran.
    int run_pending() {
        int ran = 0;
        for (;;) {
            std::function<void()> f;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty())
                    return ran;
                f = std::move(queue_.front());
                queue_.pop_front();
            }
            f();
            ++ran;
        }
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
    }

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool closed_ = false;
};

}  // namespace kestrane::testing

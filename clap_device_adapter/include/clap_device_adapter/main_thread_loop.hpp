#pragma once
// The instance's view of the host's main-thread run loop: joining and leaving
// it, posting to it, and waiting for a device operation while its messages
// keep flowing. The product binds it to the run loop; tests drive it by hand.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "clap_device_adapter/main_thread_poster.hpp"
#include "run_loop/future.hpp"

namespace kestrane {

class MainThreadLoop {
  public:
    virtual ~MainThreadLoop() = default;

    // On the calling thread: the first call creates the loop, later ones count
    // up. The error is the run loop's text.
    virtual std::expected<void, std::string> init() = 0;
    // Counts down; the last one shuts the loop down.
    virtual void deinit() = 0;
    virtual bool is_run_loop_thread() const = 0;
    // Posts to the main thread from any thread.
    virtual MainThreadPoster sender() = 0;
    // Main thread: runs `callback` once on the main thread after `delay`;
    // nothing cancels it.
    virtual void schedule_once(std::chrono::nanoseconds delay, std::function<void()> callback) = 0;
    // Main thread: runs `task` as a task of the loop, starting on a later turn;
    // its handle is not kept.
    virtual void spawn(Future<void> task) = 0;

    // Polls `future` to completion on the main thread, pumping the loop's
    // messages while it is pending.
    template <class T>
    T block_on(Future<T> future) {
        std::optional<T> out;
        run_until([&](const Waker& waker) {
            auto poll = future.poll(waker);
            if (!poll.ready())
                return false;
            out = std::move(poll).take();
            return true;
        });
        return std::move(*out);
    }

    // As `block_on`, giving up after `limit`: nothing when the future is still
    // pending then (it is dropped).
    template <class T>
    std::optional<T> block_on_for(Future<T> future, std::chrono::milliseconds limit) {
        std::optional<T> out;
        run_until_within(
            [&](const Waker& waker) {
                auto poll = future.poll(waker);
                if (!poll.ready())
                    return false;
                out = std::move(poll).take();
                return true;
            },
            limit);
        return out;
    }

  protected:
    // Calls `poll_once` until it returns true, waiting for a wake in between.
    virtual void run_until(const std::function<bool(const Waker&)>& poll_once) = 0;
    // The same, stopping once `limit` has passed; false when it did.
    virtual bool run_until_within(const std::function<bool(const Waker&)>& poll_once,
                                  std::chrono::milliseconds limit) = 0;
};

using MainThreadLoopHandle = std::shared_ptr<MainThreadLoop>;

}  // namespace kestrane

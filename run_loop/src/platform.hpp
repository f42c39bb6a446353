#pragma once
// The platform side of one run loop: the window (or its stand-in) that runs
// posted closures and timer passes, the closure queue, the timer map with the
// timer thread, and one step of the blocking wait's pump. Everything here
// belongs to the run-loop thread except the queue.
//
// Releasing a platform tears it down in this order: the timer thread is
// stopped and joined, the window destroyed, pending timers and queued
// closures destroyed unrun.

#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <string>

#include "run_loop/posted_closure_queue.hpp"
#include "timer_queue.hpp"

namespace kestrane::run_loop_detail {

class Platform {
  public:
    virtual ~Platform() = default;

    // The only strong reference to the queue is the platform's.
    virtual std::weak_ptr<PostedClosureQueue> queue() const = 0;
    virtual TimerQueue& timers() = 0;

    // Unless a message for this run loop is already queued, waits at most
    // 7 ms for one to arrive; then dispatches every one that is queued.
    virtual void pump_step() = 0;

    // What dispatching keeps alive: the run-loop record, so a closure or
    // timer callback that releases the last handle does not free the platform
    // under the dispatch.
    void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  protected:
    std::shared_ptr<void> keep_owner_alive() const { return owner_.lock(); }

  private:
    std::weak_ptr<void> owner_;
};

// Builds the platform on the calling thread, or says which call failed;
// nothing is left behind on failure.
std::expected<std::unique_ptr<Platform>, std::string> create_platform();

// Ends the process after a failure escaped a posted closure or a timer
// callback: logs it, writes it to the standard error stream and aborts.
// Nothing unwinds into the platform's dispatch frames.
[[noreturn]] void end_process_after_dispatch_failure(std::exception_ptr failure) noexcept;

// Pump steps taken by every platform of the process; lets tests see that the
// blocking wait waits.
inline std::atomic<std::uint64_t> g_pump_steps{0};

}  // namespace kestrane::run_loop_detail

#pragma once
// A thread-safe handle that posts closures to the run loop. It may be copied,
// moved, used and released on any thread. A posted closure never runs inside
// the send, not even on the run-loop thread: it runs at the window's next
// WM_USER, after every closure queued before it.

#include <memory>
#include <utility>

#include "run_loop/posted_closure_queue.hpp"

namespace kestrane {

class RunLoopSender {
  public:
    // The direct form on the run-loop thread; elsewhere the main-thread form,
    // which goes through the MainThreadFacilitator. Off the run-loop thread it
    // stops with "MainThreadFacilitator is not initialized. Call RunLoop::init()
    // first." when no run loop is recorded.
    static RunLoopSender for_main_thread();

    // A direct sender for a queue (RunLoop::new_sender makes these).
    static RunLoopSender direct(std::weak_ptr<PostedClosureQueue> queue) {
        return RunLoopSender(std::move(queue), true);
    }

    // Queues the closure; true when it was queued. A direct sender whose run
    // loop was torn down returns false and destroys the closure unrun; the
    // main-thread form answers as MainThreadFacilitator::send.
    bool send(Closure closure) const;

    // Queues an empty closure, whose WM_USER ends a blocking wait's pump.
    bool wake() const;

    bool is_direct() const { return direct_; }

  private:
    RunLoopSender(std::weak_ptr<PostedClosureQueue> queue, bool direct)
        : queue_(std::move(queue)), direct_(direct) {}

    std::weak_ptr<PostedClosureQueue> queue_;
    bool direct_ = false;
};

}  // namespace kestrane

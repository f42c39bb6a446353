#pragma once
// The queue that senders on any thread append closures to and the run-loop
// thread drains. The platform holds the only strong reference; senders hold
// weak ones, so a send after tear-down finds the queue gone.

#include <functional>
#include <utility>
#include <vector>

#include "run_loop/util.hpp"

namespace kestrane {

// A posted closure: made on any thread, run once on the run-loop thread and
// destroyed after it ran (or unrun at tear-down).
using Closure = std::move_only_function<void()>;

class PostedClosureQueue {
  public:
    // `notify` tells the run-loop thread that one closure was appended (the
    // window's WM_USER); it is called once per push, outside the lock.
    explicit PostedClosureQueue(std::function<void()> notify) : notify_(std::move(notify)) {}
    PostedClosureQueue(const PostedClosureQueue&) = delete;
    PostedClosureQueue& operator=(const PostedClosureQueue&) = delete;

    // Appends under the lock, then notifies. Stops when the lock is poisoned.
    void push(Closure closure) {
        {
            auto list = list_.lock();
            list->push_back(std::move(closure));
        }
        if (notify_)
            notify_();
    }

    // Moves every queued closure out, in the order they were appended.
    std::vector<Closure> take_all() {
        auto list = list_.lock();
        return std::exchange(*list, {});
    }

    // Takes the closures out for destruction at tear-down, whatever the lock's
    // state; they are destroyed by the caller, outside the lock.
    std::vector<Closure> take_all_for_teardown() {
        auto list = list_.lock_ignoring_poison();
        return std::exchange(*list, {});
    }

  private:
    std::function<void()> notify_;
    PoisonLock<std::vector<Closure>> list_;
};

}  // namespace kestrane

#pragma once
// Local tasks: an asynchronous operation run on the run-loop thread, one
// posted closure per step. A task never runs inline: spawning posts its first
// step, and each wake of its waker posts another. The run loop keeps weak
// references to its tasks so that shut-down can abort the live ones.

#include <cstddef>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "run_loop/future.hpp"
#include "run_loop/run_loop_sender.hpp"
#include "run_loop/util.hpp"

namespace kestrane {

enum class TaskState { Running, Finished, Failed, Cancelled };

// What the run loop's task list sees of a task, whatever its output type.
class AbortableTask {
  public:
    virtual ~AbortableTask() = default;
    // Cancels the task and destroys its operation. Run-loop thread.
    virtual void abort() = 0;
};

// The run loop's list of weak task references, in spawn order.
class TaskList {
  public:
    // Entries above this count make `add` drop the dead ones.
    static constexpr std::size_t kPruneAbove = 100;

    // Appends; stops when the lock is poisoned.
    void add(std::weak_ptr<AbortableTask> task);
    // Shut-down: aborts every live task in spawn order, logging and skipping a
    // failing abort, then empties the list. A poisoned lock is logged and does
    // not stop the tear-down.
    void abort_all();
    // Entries whose task still exists (0 when the lock is poisoned).
    std::size_t live_count();
    std::size_t size();

  private:
    PoisonLock<std::vector<std::weak_ptr<AbortableTask>>> list_;
};

template <class T>
class Task final : public AbortableTask, public std::enable_shared_from_this<Task<T>> {
  public:
    Task(RunLoopSender sender, Future<T> operation)
        : sender_(std::move(sender)), operation_(std::move(operation)) {}

    // Posts one step; any thread. False when the run loop is gone (the step
    // and its task reference are then dropped).
    bool post_step() {
        return sender_.send([task = this->shared_from_this()] { task->run(); });
    }

    // The body of every posted step. Run-loop thread.
    void run() {
        if (polling_) {
            // Woken by a wait nested inside our own poll: step again after it.
            repoll_ = true;
            return;
        }
        if (std::holds_alternative<std::monostate>(outcome_) && !cancelled_)
            step();
        if (!std::holds_alternative<std::monostate>(outcome_) || cancelled_)
            wake_completion();
    }

    void abort() override {
        cancelled_ = true;
        if (polling_)
            return;  // the running step destroys the operation when its poll returns
        operation_ = Future<T>();
        wake_completion();
    }

    TaskState state() const {
        if (std::holds_alternative<Value>(outcome_) || output_taken_)
            return TaskState::Finished;
        if (std::holds_alternative<std::exception_ptr>(outcome_))
            return TaskState::Failed;
        if (std::holds_alternative<Cancelled>(outcome_) || cancelled_)
            return TaskState::Cancelled;
        return TaskState::Running;
    }

    // Join support: the output once finished (taken once), the failure
    // rethrown, or a stop for a cancelled task; otherwise pending.
    Poll<T> poll_join(const Waker& waker) {
        switch (state()) {
            case TaskState::Finished:
                if (output_taken_)
                    run_loop_panic("task output was already taken");
                output_taken_ = true;
                if constexpr (std::is_void_v<T>) {
                    outcome_ = std::monostate{};
                    return Poll<void>::done();
                } else {
                    auto value = std::move(std::get<Value>(outcome_));
                    outcome_ = std::monostate{};
                    return Poll<T>(std::move(value));
                }
            case TaskState::Failed:
                std::rethrow_exception(std::get<std::exception_ptr>(outcome_));
            case TaskState::Cancelled:
                run_loop_panic("task was cancelled");
            case TaskState::Running:
                break;
        }
        if (!completion_.will_wake(waker))
            completion_ = waker;
        return {};
    }

  private:
    using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;
    struct Cancelled {};

    class TaskWaker final : public Wakeable {
      public:
        explicit TaskWaker(std::shared_ptr<Task> task) : task_(std::move(task)) {}
        void wake() override { task_->post_step(); }

      private:
        std::shared_ptr<Task> task_;
    };

    void step() {
        if (cancelled_ || !operation_.valid()) {
            outcome_ = Cancelled{};
            return;
        }
        Waker waker(std::make_shared<TaskWaker>(this->shared_from_this()));
        polling_ = true;
        repoll_ = false;
        try {
            auto result = operation_.poll(waker);
            polling_ = false;
            if (result.ready()) {
                if constexpr (std::is_void_v<T>) {
                    outcome_ = Unit{};
                } else {
                    outcome_ = std::move(result).value();
                }
            } else if (repoll_ && !cancelled_) {
                post_step();
            }
        } catch (...) {
            // A failing step is the task's outcome; it never reaches the window.
            polling_ = false;
            outcome_ = std::current_exception();
        }
        if (cancelled_)
            operation_ = Future<T>();  // aborted during its own poll
    }

    void wake_completion() {
        auto waker = std::exchange(completion_, Waker());
        std::move(waker).wake();
    }

    RunLoopSender sender_;
    Future<T> operation_;
    std::variant<std::monostate, Value, std::exception_ptr, Cancelled> outcome_;
    Waker completion_;
    bool cancelled_ = false;
    bool polling_ = false;
    bool repoll_ = false;
    bool output_taken_ = false;
};

// The handle RunLoop::spawn returns. Releasing it does not stop the task.
// Run-loop thread.
template <class T>
class TaskHandle {
  public:
    explicit TaskHandle(std::shared_ptr<Task<T>> task) : task_(std::move(task)) {}

    TaskState state() const { return task_->state(); }
    bool is_finished() const { return state() != TaskState::Running; }

    // Awaits the task: its output, its failure rethrown, or a stop when it
    // was cancelled by shut-down.
    Future<T> join() const {
        return from_poll<T>([task = task_](const Waker& waker) { return task->poll_join(waker); });
    }

  private:
    std::shared_ptr<Task<T>> task_;
};

}  // namespace kestrane

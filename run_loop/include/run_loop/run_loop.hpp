#pragma once
// The main-thread run loop: one per process, bound to the thread that first
// initialises it (the host's main thread). It is a message-only window whose
// messages the host's message loop dispatches: closures posted from any thread
// (WM_USER), one-shot timers (WM_USER + 2, posted by a timer thread), and
// task steps. `block_on` waits for an operation on that thread while pumping
// only the run loop's own window.
//
// Misuse (wrong thread, before init, after shut-down, a nested block_on) stops
// the operation with a RunLoopPanic carrying a fixed message.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "run_loop/future.hpp"
#include "run_loop/posted_closure_queue.hpp"
#include "run_loop/run_loop_sender.hpp"
#include "run_loop/task.hpp"
#include "run_loop/util.hpp"

namespace kestrane {

// Numbered 0 to 3 in this order.
enum class RunLoopError : std::uint8_t {
    AlreadyInitialized = 0,
    NotInitialized = 1,
    NotRunLoopThread = 2,
    // The message window or the timer thread could not be created; the cause
    // (the failing call and its system error) is logged.
    PlatformFailed = 3,
};

// The display text, e.g. "RunLoop was already initialized".
std::string_view to_string(RunLoopError error);
// The value's name, e.g. "AlreadyInitialized".
std::string_view debug_name(RunLoopError error);

class TimerHandle;

// A shared handle to the run loop. It belongs to the run-loop thread: obtain
// it there with `current`, use and release it only there. Other threads use a
// RunLoopSender.
class RunLoop {
  public:
    // Counts one user of the run loop; the first creates it on the calling
    // thread. Fails with NotRunLoopThread on any other thread while a run loop
    // exists and with PlatformFailed when the window or the timer thread
    // cannot be made; a failed init leaves the count and the process-wide
    // state as they were.
    static std::expected<void, RunLoopError> init();

    // Releases one count; the last one shuts the run loop down: live tasks are
    // aborted, the run loop forgotten and the MainThreadFacilitator reset. The
    // window and the timer thread go with the last RunLoop handle. A poisoned
    // lock never prevents this.
    static void deinit();

    // The run loop, on its own thread. Stops with "RunLoop not initialized.
    // Call RunLoop::init() first", "RunLoop::current() can only be called from
    // the run loop thread" or "RunLoop has been shut down"; such a stop
    // poisons the process-wide state lock, so every later current, init and
    // is_run_loop_thread stops with the poisoned-lock failure (deinit still
    // tears the run loop down).
    static RunLoop current();

    // The run loop when the caller is its thread and it has not shut down;
    // otherwise empty. Never stops and never poisons: for callers (such as a
    // web view's message handler) that may run after the run loop is gone and
    // then simply drop their work. A lock poisoned earlier also answers empty.
    static std::optional<RunLoop> try_current();

    // True when a run loop exists and the caller is its thread.
    static bool is_run_loop_thread();

    // A direct sender to this run loop; it does not keep the run loop alive.
    RunLoopSender new_sender() const;

    // Runs `callback` once on the run-loop thread at the first timer pass at
    // or after now + delay. Dropping the handle cancels the timer unless it
    // was detached.
    [[nodiscard]] TimerHandle schedule(std::chrono::nanoseconds delay, Closure callback) const;

    // Waits for `operation` on the run-loop thread: polls it after each wake
    // and otherwise pumps the run loop's window in waits of at most 7 ms, so
    // closures, timers and task steps keep running. Stops with "Nested
    // RunLoop::block_on is undefined behavior." inside another block_on and
    // with "Cannot block on shut down RunLoop" after shut-down. A failure of
    // the operation's poll unwinds to the caller.
    template <class T>
    T block_on(Future<T> operation) const;

    // Runs `operation` as a task on this thread; its first step is posted, so
    // it is not polled before the window next handles WM_USER. Stops with
    // "Cannot spawn task on shut down RunLoop" after shut-down.
    template <class T>
    TaskHandle<T> spawn(Future<T> operation) const;
    template <class T>
    TaskHandle<T> spawn_local(Future<T> operation) const {
        return spawn(std::move(operation));
    }

    bool is_shut_down() const;

    struct Record;

  private:
    friend class TimerHandle;
    explicit RunLoop(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    static void set_as_main_thread();

    void pump_step() const;
    void begin_block_on() const;
    static void end_block_on();
    void add_task(std::weak_ptr<AbortableTask> task) const;
    void cancel_timer(std::uint64_t id) const;

    std::shared_ptr<Record> record_;
};

// A pending one-shot timer. Releasing it cancels the timer (its callback is
// destroyed unrun); `detach` lets the timer run on its own. It keeps the run
// loop, with its window and timer thread, alive. Run-loop thread.
class TimerHandle {
  public:
    TimerHandle() = default;
    TimerHandle(TimerHandle&& other) noexcept
        : loop_(std::move(other.loop_)), id_(std::exchange(other.id_, 0)) {}
    TimerHandle& operator=(TimerHandle&& other) noexcept {
        if (this != &other) {
            cancel();
            loop_ = std::move(other.loop_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~TimerHandle() { cancel(); }

    // Keeps the timer scheduled and releases the run-loop reference.
    void detach() {
        loop_.reset();
        id_ = 0;
    }

    // Cancels now (a timer that already ran is left alone).
    void cancel() noexcept;

    std::uint64_t id() const { return id_; }

  private:
    friend class RunLoop;
    TimerHandle(std::shared_ptr<RunLoop::Record> loop, std::uint64_t id)
        : loop_(std::move(loop)), id_(id) {}

    std::shared_ptr<RunLoop::Record> loop_;
    std::uint64_t id_ = 0;
};

namespace detail {

// The waker of one block_on: wakes coalesce into one WM_USER per poll.
class BlockOnWaker final : public Wakeable {
  public:
    explicit BlockOnWaker(RunLoopSender sender) : sender_(std::move(sender)) {}
    void wake() override {
        if (!woken.exchange(true))
            sender_.wake();
    }
    std::atomic<bool> woken{true};

  private:
    RunLoopSender sender_;
};

}  // namespace detail

template <class T>
T RunLoop::block_on(Future<T> operation) const {
    begin_block_on();
    struct EndBlockOn {
        ~EndBlockOn() { RunLoop::end_block_on(); }
    } end;
    auto state = std::make_shared<detail::BlockOnWaker>(new_sender());
    const Waker waker(state);
    for (;;) {
        if (state->woken.exchange(false)) {
            auto result = operation.poll(waker);
            if (result.ready()) {
                operation = Future<T>();
                if constexpr (std::is_void_v<T>) {
                    return;
                } else {
                    return std::move(result).value();
                }
            }
        }
        pump_step();
    }
}

template <class T>
TaskHandle<T> RunLoop::spawn(Future<T> operation) const {
    if (is_shut_down())
        run_loop_panic("Cannot spawn task on shut down RunLoop");
    auto task = std::make_shared<Task<T>>(new_sender(), std::move(operation));
    add_task(task);
    task->post_step();
    return TaskHandle<T>(std::move(task));
}

}  // namespace kestrane

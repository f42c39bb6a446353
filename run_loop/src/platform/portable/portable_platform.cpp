// The run loop's platform away from Windows: a mailbox stands in for the
// message window and a condition variable for the waitable timer, so the run
// loop's logic (lifecycle, blocking wait, tasks, timers, senders) builds and
// is tested natively. Messages are dispatched only by the blocking wait's
// pump, as there is no host message loop.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform.hpp"

namespace kestrane::run_loop_detail {

namespace {

enum class Message { Posted, Timer };

// Shared by the platform, the queue's notify callback and the timer thread, so each can post after
// the others are released; once `destroyed` is set, posts are dropped.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Message> messages;
    bool destroyed = false;

    void post(Message message) {
        {
            std::lock_guard lock(mutex);
            if (destroyed)
                return;  // like a message to a destroyed window
            messages.push_back(message);
        }
        // Notified after the lock is released, so pump_step's waiter can take the mutex as soon as
        // it wakes.
        arrived.notify_all();
    }
};

class TimerThread {
  public:
    using Clock = TimerQueue::Clock;

    // The thread starts in the initializer list, so it works only because mailbox_, mutex_,
    // changed_, armed_ and stop_ are declared before thread_ and are built before run() reads
    // them.
    explicit TimerThread(std::shared_ptr<Mailbox> mailbox)
        : mailbox_(std::move(mailbox)), thread_([this] { run(); }) {}

    // stop_ is set under the mutex, so run() cannot check it and then wait past this notify; the
    // join finishes before any member it uses is destroyed.
    ~TimerThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // One-shot: each arming replaces the previous due time.
    void arm(Clock::time_point deadline) {
        {
            std::lock_guard lock(mutex_);
            armed_ = deadline;
        }
        changed_.notify_all();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // The deadline is cleared before posting, so one arming posts one Timer message.
            if (armed_ && Clock::now() >= *armed_) {
                armed_.reset();
                mailbox_->post(Message::Timer);
            } else if (armed_) {
                // Returns on a new arming, on stop or at the deadline; the loop then checks again,
                // which also absorbs spurious wake-ups.
                changed_.wait_until(lock, *armed_);
            } else {
                changed_.wait(lock);
            }
        }
    }

    std::shared_ptr<Mailbox> mailbox_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> armed_;
    bool stop_ = false;
    std::thread thread_;
};

class PortablePlatform final : public Platform {
  public:
    // timers_ is built before timer_thread_ and outlives its reset in the destructor, so its
    // arming callback tests the pointer instead of assuming a thread.
    PortablePlatform()
        : mailbox_(std::make_shared<Mailbox>()),
          queue_(std::make_shared<PostedClosureQueue>(
              [mailbox = mailbox_] { mailbox->post(Message::Posted); })),
          timers_([this](TimerQueue::Clock::time_point deadline) {
              if (timer_thread_)
                  timer_thread_->arm(deadline);
          }),
          timer_thread_(std::make_unique<TimerThread>(mailbox_)) {}

    // The thread stops first so no Timer message follows, and the mailbox then refuses posts. The
    // closures are taken out before queue_ is released, so senders' weak references fail, and the
    // closures are destroyed last, outside the queue lock.
    ~PortablePlatform() override {
        timer_thread_.reset();
        {
            std::lock_guard lock(mailbox_->mutex);
            mailbox_->destroyed = true;
            mailbox_->messages.clear();
        }
        timers_.clear();
        auto unrun = queue_->take_all_for_teardown();
        queue_.reset();
        unrun.clear();
    }

    std::weak_ptr<PostedClosureQueue> queue() const override { return queue_; }
    TimerQueue& timers() override { return timers_; }

    void pump_step() override {
        {
            std::unique_lock lock(mailbox_->mutex);
            // The pump waits only when nothing is queued, for at most 7 ms, then drains whatever
            // arrived.
            if (mailbox_->messages.empty()) {
                mailbox_->arrived.wait_for(lock, std::chrono::milliseconds(7));
            }
        }
        // One message is popped per pass and the lock is released before dispatching, so a closure
        // can post to this mailbox; messages it posts are dispatched in the same step.
        for (;;) {
            Message message;
            {
                std::lock_guard lock(mailbox_->mutex);
                if (mailbox_->messages.empty())
                    return;
                message = mailbox_->messages.front();
                mailbox_->messages.pop_front();
            }
            dispatch(message);
        }
    }

  private:
    // Like the window procedure, lets no failure out: one ends the process.
    void dispatch(Message message) noexcept {
        try {
            dispatch_one(message);
        } catch (...) {
            end_process_after_dispatch_failure(std::current_exception());
        }
    }

    void dispatch_one(Message message) {
        // If the run-loop record is gone, the message is dropped; otherwise `keep` holds it
        // through the dispatch.
        auto keep = keep_owner_alive();
        if (!keep)
            return;
        if (message == Message::Posted) {
            // One Posted message runs every queued closure. After pushes A and B, the first
            // message runs both and the second finds the queue empty.
            auto closures = queue_->take_all();
            for (auto& closure : closures) {
                closure();
                // Each closure's captures are released before the next closure runs.
                closure = nullptr;
            }
        } else {
            timers_.run_due([] { return TimerQueue::Clock::now(); });
        }
    }

    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<PostedClosureQueue> queue_;
    TimerQueue timers_;
    std::unique_ptr<TimerThread> timer_thread_;
};

}  // namespace

// Failures here, such as the timer thread not starting, are thrown rather than returned as the
// error string.
std::expected<std::unique_ptr<Platform>, std::string> create_platform() {
    return std::unique_ptr<Platform>(std::make_unique<PortablePlatform>());
}

}  // namespace kestrane::run_loop_detail

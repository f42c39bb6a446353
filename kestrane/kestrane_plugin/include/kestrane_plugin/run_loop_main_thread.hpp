#pragma once
// The instance's main-thread loop bound to the process's run loop: joining
// and leaving it, posting to it and waiting on it. Also the device's one-shot
// timers on that loop.

#include "clap_device_adapter/main_thread_loop.hpp"
#include "kestrane_device/telemetry_poll.hpp"

namespace kestrane {

// Stateless: the run loop itself is process-wide, so one object serves every
// instance.
class RunLoopMainThread final : public MainThreadLoop {
  public:
    std::expected<void, std::string> init() override;
    void deinit() override;
    // False, never a stop, when the run loop's state cannot be read: reports
    // made from any thread ask this.
    bool is_run_loop_thread() const override;
    // A direct sender to the run loop of the calling (main) thread.
    MainThreadPoster sender() override;
    // On the run loop of the calling thread; the timer is detached and the
    // task's handle dropped, so both run on their own.
    void schedule_once(std::chrono::nanoseconds delay, std::function<void()> callback) override;
    void spawn(Future<void> task) override;

  protected:
    void run_until(const std::function<bool(const Waker&)>& poll_once) override;
    bool run_until_within(const std::function<bool(const Waker&)>& poll_once,
                          std::chrono::milliseconds limit) override;
};

// Arms a timer on the run loop of the calling thread with its handle detached,
// so it runs on its own. Off the run-loop thread, or when the run loop cannot
// take it, the timer is dropped with an Error line: a timer callback must
// never stop the run loop.
OneShotTimerScheduler run_loop_timer_scheduler();

}  // namespace kestrane

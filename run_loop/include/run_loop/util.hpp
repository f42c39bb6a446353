#pragma once
// Small platform-free helpers of the run loop: the failure that stops a
// misused operation, a lock that remembers a failure of its holder, the
// window-class name suffix and the waitable-timer due time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrane {

// Stops a run-loop operation that was misused (wrong thread, before init,
// after shut-down, a nested blocking wait) or met a poisoned lock. It unwinds
// to the caller; the plug-in's entry points catch it.
class RunLoopPanic : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// The one text for every poisoned lock of the run loop.
inline constexpr std::string_view kPoisonedLockMessage =
    "run loop lock is poisoned: an earlier operation failed while holding it";

[[noreturn]] void run_loop_panic(std::string_view message);

// A mutex around a value that is marked poisoned when a holder leaves by a
// failure (an exception unwinding through the guard). A poisoned lock is never
// cleared: `lock` then stops with the poisoned-lock failure, while tear-down
// paths may still enter with `lock_ignoring_poison`.
template <class T>
class PoisonLock {
  public:
    class Guard {
      public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_at_entry_) {
                owner_.poisoned_.store(true, std::memory_order_release);
            }
        }
        T& operator*() { return owner_.value_; }
        T* operator->() { return &owner_.value_; }

      private:
        friend class PoisonLock;
        Guard(PoisonLock& owner, bool refuse_poisoned)
            : owner_(owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {
            if (refuse_poisoned && owner.poisoned()) {
                lock_.unlock();  // the guard is not built, so this does not poison again
                run_loop_panic(kPoisonedLockMessage);
            }
        }
        PoisonLock& owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    PoisonLock() = default;

    // Stops with the poisoned-lock failure when a holder failed before.
    Guard lock() { return Guard(*this, true); }
    Guard lock_ignoring_poison() { return Guard(*this, false); }
    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

// The class-name suffix: `millis` since the Unix epoch in base 36 with the
// digits 0-9A-Z, most significant first, no leading zeros ("0" for zero).
std::string class_name_suffix(std::uint64_t millis);

// Relative due time of the waitable timer in 100-ns units: ceil(ns / 100) of
// the time remaining (negative counts as zero), clamped to [1, 2^63 - 1].
std::int64_t due_time_units(std::chrono::nanoseconds remaining);

// The operating system's id of the calling thread (GetCurrentThreadId on
// Windows).
std::uint32_t current_os_thread_id();

}  // namespace kestrane

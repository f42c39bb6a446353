#pragma once
// A value behind a mutex that is marked poisoned when a holder leaves by an
// exception. The mark is never cleared: later callers see it and refuse or
// skip their operation with their own log line, so a half-done update is never
// read as if it were whole.

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrane {

template <class T>
class Guarded {
  public:
    class Lock {
      public:
        Lock(Lock&& other) noexcept = default;
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
                owner_->poisoned_ = true;
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

      private:
        friend class Guarded;
        explicit Lock(Guarded& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guarded() = default;
    template <class... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // The locked value, or nothing (and the mutex released) when poisoned.
    std::optional<Lock> lock() {
        Lock lock(*this);
        if (poisoned_)
            return std::nullopt;
        return std::optional<Lock>(std::move(lock));
    }

    bool poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

  private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;  // written and read only with mutex_ held
    T value_{};
};

}  // namespace kestrane

#pragma once
// The active preset id behind a lock that is marked poisoned when a holder
// leaves by a failure; a poisoned cell refuses every later read and update.

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kestrane {

class ActivePresetCell {
  public:
    explicit ActivePresetCell(std::string initial) : id_(std::move(initial)) {}

    // A copy of the id; nothing when poisoned.
    std::optional<std::string> read() const {
        std::lock_guard lock(mutex_);
        if (poisoned_) {
            return std::nullopt;
        }
        return id_;
    }

    // Replaces the id when it differs byte for byte. Nothing when poisoned,
    // else whether it changed.
    std::optional<bool> replace(std::string id) {
        std::lock_guard lock(mutex_);
        if (poisoned_) {
            return std::nullopt;
        }
        if (id_ == id) {
            return false;
        }
        id_ = std::move(id);
        return true;
    }

    // Runs `f` on the id under the lock; a failure leaving `f` poisons the
    // cell and goes on to the caller.
    template <class F>
    void with_locked(F&& f) {
        std::lock_guard lock(mutex_);
        try {
            std::forward<F>(f)(id_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

  private:
    mutable std::mutex mutex_;
    std::string id_;
    bool poisoned_ = false;
};

}  // namespace kestrane

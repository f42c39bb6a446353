#pragma once
// A one-shot channel: one value from any thread to one receiver, which either
// awaits it as a future (on the run loop) or blocks for it (on another thread).
// A sender destroyed without sending closes the channel: the receiver then gets
// an empty optional.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "run_loop/future.hpp"

namespace kestrane {

namespace detail {
template <class T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;
    Waker waker;
};
}  // namespace detail

template <class T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~OneShotSender() { close(); }

    void send(T value) { finish(std::optional<T>(std::move(value))); }

private:
    void close() { finish(std::nullopt); }
    void finish(std::optional<T> value) {
        auto state = std::move(state_);
        if (!state) return;
        Waker waker;
        {
            std::lock_guard lock(state->mutex);
            state->value = std::move(value);
            state->closed = true;
            waker = std::move(state->waker);
        }
        state->ready.notify_all();
        std::move(waker).wake();
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

    // Finishes with the value, or with nothing once the sender is gone unsent.
    Future<std::optional<T>> receive() && {
        return from_poll<std::optional<T>>(
            [state = std::move(state_)](const Waker& waker) -> Poll<std::optional<T>> {
                std::lock_guard lock(state->mutex);
                if (state->closed) return Poll<std::optional<T>>(std::move(state->value));
                if (!state->waker.will_wake(waker)) state->waker = waker;
                return {};
            });
    }

    // Blocks the calling thread until the value arrives or the sender is gone.
    std::optional<T> blocking_receive() && {
        auto state = std::move(state_);
        std::unique_lock lock(state->mutex);
        state->ready.wait(lock, [&] { return state->closed; });
        return std::move(state->value);
    }

private:
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace kestrane

#pragma once
// The poll/wake core of asynchronous operations, shared by the run loop's
// blocking wait and tasks and by the device operations.
//
// A `Future<T>` is polled with a `Waker`: each poll either finishes with the
// output or returns pending after arranging for the waker to be woken when the
// operation can make progress. Futures are lazy: nothing runs before the first
// poll. They are written as C++20 coroutines (`co_return`, `co_await` of other
// futures), or made ready with `ready()`, or from a plain poll function with
// `from_poll()`.
//
// A failure inside an operation is an exception that leaves the poll; the
// caller that drives the future decides what to do with it.

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrane {

// What a waker wakes: a task, a blocking wait, a test probe. Wake may be called
// from any thread and any number of times.
class Wakeable {
public:
    virtual ~Wakeable() = default;
    virtual void wake() = 0;
};

// A cloneable, thread-safe waker handle: clone = copy, wake by reference =
// `wake()`, wake = `std::move(w).wake()`, release = destruction.
class Waker {
public:
    Waker() = default;
    explicit Waker(std::shared_ptr<Wakeable> target) : target_(std::move(target)) {}

    void wake() const& {
        if (target_) target_->wake();
    }
    void wake() && {
        auto target = std::move(target_);
        if (target) target->wake();
    }
    bool valid() const { return target_ != nullptr; }
    // Same target: a future may skip re-registering a waker it already holds.
    bool will_wake(const Waker& other) const { return target_ == other.target_; }

private:
    std::shared_ptr<Wakeable> target_;
};

// A waker that does nothing; for operations polled once.
Waker noop_waker();

// The result of one poll: the output, or pending.
template <class T>
class Poll {
public:
    Poll() = default;  // pending
    Poll(T value) : value_(std::move(value)) {}
    bool ready() const { return value_.has_value(); }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    std::optional<T> take() { return std::move(value_); }

private:
    std::optional<T> value_;
};

struct Unit {
    bool operator==(const Unit&) const = default;
};

template <>
class Poll<void> {
public:
    Poll() = default;
    static Poll done() {
        Poll p;
        p.ready_ = true;
        return p;
    }
    bool ready() const { return ready_; }

private:
    bool ready_ = false;
};

template <class T>
inline Poll<T> pending() {
    return Poll<T>();
}

namespace detail {

template <class T>
class PollableBase {
public:
    virtual ~PollableBase() = default;
    virtual Poll<T> poll(const Waker& waker) = 0;
};

template <class T, class F>
class FnPollable final : public PollableBase<T> {
public:
    explicit FnPollable(F f) : f_(std::move(f)) {}
    Poll<T> poll(const Waker& waker) override { return f_(waker); }

private:
    F f_;
};

// Something a suspended coroutine waits on: polled by the coroutine's driver
// before the coroutine is resumed.
class AwaitedChild {
public:
    virtual bool poll_child(const Waker& waker) = 0;

protected:
    ~AwaitedChild() = default;
};

class PromiseCore {
public:
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception_ = std::current_exception(); }

    const Waker* waker = nullptr;
    AwaitedChild* child = nullptr;
    std::exception_ptr exception_;
};

template <class T>
class Promise;
template <class T>
class CoroutinePollable;

}  // namespace detail

template <class T>
class Future {
public:
    using promise_type = detail::Promise<T>;
    using Output = T;

    Future() = default;
    explicit Future(std::unique_ptr<detail::PollableBase<T>> impl) : impl_(std::move(impl)) {}

    // Polls once. Polling a finished or empty future is a programming error.
    Poll<T> poll(const Waker& waker) { return impl_->poll(waker); }
    bool valid() const { return impl_ != nullptr; }

    // Awaiting inside a coroutine polls this future with the coroutine's waker.
    auto operator co_await() &&;
    auto operator co_await() & { return std::move(*this).operator co_await(); }

private:
    std::unique_ptr<detail::PollableBase<T>> impl_;
};

// A future that finishes at its first poll.
template <class T>
Future<std::decay_t<T>> ready(T&& value) {
    using V = std::decay_t<T>;
    auto f = [v = std::optional<V>(std::forward<T>(value))](const Waker&) mutable -> Poll<V> {
        return Poll<V>(std::move(*v));
    };
    return Future<V>(std::make_unique<detail::FnPollable<V, decltype(f)>>(std::move(f)));
}

inline Future<void> ready() {
    auto f = [](const Waker&) { return Poll<void>::done(); };
    return Future<void>(std::make_unique<detail::FnPollable<void, decltype(f)>>(std::move(f)));
}

// A future from a poll function `Poll<T>(const Waker&)`.
template <class T, class F>
Future<T> from_poll(F f) {
    return Future<T>(std::make_unique<detail::FnPollable<T, F>>(std::move(f)));
}

// Polls once with a no-op waker: the output if the future finished at once.
template <class T>
std::optional<T> now_or_never(Future<T> future) {
    return future.poll(noop_waker()).take();
}
inline bool now_or_never(Future<void> future) { return future.poll(noop_waker()).ready(); }

namespace detail {

template <class T>
class Promise : public PromiseCore {
public:
    Future<T> get_return_object();
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    std::optional<T> value;
};

template <>
class Promise<void> : public PromiseCore {
public:
    Future<void> get_return_object();
    void return_void() { done = true; }
    bool done = false;
};

template <class T>
class CoroutinePollable final : public PollableBase<T> {
public:
    using Handle = std::coroutine_handle<Promise<T>>;
    explicit CoroutinePollable(Handle h) : handle_(h) {}
    ~CoroutinePollable() override {
        if (handle_) handle_.destroy();
    }
    CoroutinePollable(const CoroutinePollable&) = delete;
    CoroutinePollable& operator=(const CoroutinePollable&) = delete;

    Poll<T> poll(const Waker& waker) override {
        auto& promise = handle_.promise();
        // Resume only once what the coroutine waits on has finished; each
        // resumption polls the next awaited future at once (await_ready).
        if (promise.child && !promise.child->poll_child(waker)) return {};
        promise.child = nullptr;
        promise.waker = &waker;
        handle_.resume();
        promise.waker = nullptr;
        if (promise.exception_) {
            auto e = promise.exception_;
            promise.exception_ = nullptr;
            std::rethrow_exception(e);
        }
        if (!handle_.done()) return {};
        if constexpr (std::is_void_v<T>) {
            return Poll<void>::done();
        } else {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12 misreads the move out of an engaged std::expected here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
            return Poll<T>(std::move(*promise.value));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        }
    }

private:
    Handle handle_;
};

template <class T>
Future<T> Promise<T>::get_return_object() {
    return Future<T>(std::make_unique<CoroutinePollable<T>>(
        std::coroutine_handle<Promise<T>>::from_promise(*this)));
}

inline Future<void> Promise<void>::get_return_object() {
    return Future<void>(std::make_unique<CoroutinePollable<void>>(
        std::coroutine_handle<Promise<void>>::from_promise(*this)));
}

template <class T>
class FutureAwaiter final : public AwaitedChild {
public:
    explicit FutureAwaiter(Future<T> f) : future_(std::move(f)) {}

    bool poll_child(const Waker& waker) override {
        auto p = future_.poll(waker);
        if (!p.ready()) return false;
        if constexpr (!std::is_void_v<T>) result_ = std::move(p).take();
        return true;
    }

    bool await_ready() { return false; }

    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        PromiseCore& core = h.promise();
        if (poll_child(*core.waker)) return false;  // finished at once: no suspension
        core.child = this;
        return true;
    }

    T await_resume() {
        if constexpr (!std::is_void_v<T>) return std::move(*result_);
    }

private:
    Future<T> future_;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result_{};
};

}  // namespace detail

template <class T>
auto Future<T>::operator co_await() && {
    return detail::FutureAwaiter<T>(std::move(*this));
}

}  // namespace kestrane

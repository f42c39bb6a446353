#pragma once
// A device operation awaited by the editor or a task of the loop: an
// exception it stops with becomes an answer, so whoever holds the device can
// still put it back.

#include <optional>

#include "run_loop/future.hpp"

namespace kestrane {

// The operation's result, or nothing when it stopped with an exception (the
// operation is then dropped at once).
template <class T>
Future<std::optional<T>> catching_failure(Future<T> operation) {
    return from_poll<std::optional<T>>(
        [operation = std::move(operation)](const Waker& waker) mutable -> Poll<std::optional<T>> {
            try {
                auto poll = operation.poll(waker);
                if (!poll.ready())
                    return {};
                return Poll<std::optional<T>>(std::optional<T>(std::move(poll).value()));
            } catch (...) {
                operation = Future<T>();
                return Poll<std::optional<T>>(std::optional<T>());
            }
        });
}

}  // namespace kestrane

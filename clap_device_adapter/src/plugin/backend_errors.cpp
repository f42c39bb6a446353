/*
 * Collects backend errors and delivers them to a page as JSON events, only from the main thread.
 * report queues each new error, skipping a repeat of the same code and operation that is still
 * waiting, then posts a closure that flushes the queue to whichever channel is attached.
 * attach_channel drains the queue into a newly attached channel. Errors that fail to send go back
 * to the front of the queue so they stay ahead of newer ones. The channel and the queue sit behind
 * separate locks.
 */
#include "clap_device_adapter/backend_errors.hpp"

#include <algorithm>
#include <iterator>

#include "clap_device_adapter/log_targets.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {

// The fixed "type" field tags the payload as a backend error event, whatever code and message it
// carries.
nlohmann::json backend_error_event(const BackendError& error) {
    return nlohmann::json{
        {"code", error.code}, {"message", error.message}, {"type", "kelvra.backend_error.v1"}};
}

// Ownership must be shared from the start: report takes weak_from_this, which yields nothing for
// an object not owned by a shared_ptr.
std::shared_ptr<BackendErrors> BackendErrors::create(MainThreadPoster main_thread) {
    return std::shared_ptr<BackendErrors>(new BackendErrors(std::move(main_thread)));
}

void BackendErrors::report(std::string_view code, std::string_view operation, std::string message) {
    BackendError error{std::string(code), std::move(message)};
    bool kept = false;
    if (auto pending = pending_.lock()) {
        // A repeat is only suppressed while its earlier twin is still queued; once flushed, the
        // same code and operation is queued and posted again.
        for (const Waiting& waiting : **pending) {
            if (waiting.error.code == code && waiting.operation == operation)
                return;
        }
        (*pending)->push_back(Waiting{std::string(operation), error});
        kept = true;
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error pending events mutex poisoned");
    }
    // The page's channel may only be used on the main thread; if the loop is
    // gone a kept error waits for the next page that subscribes. One that
    // could not be kept still goes to the page attached now.
    std::weak_ptr<BackendErrors> weak = weak_from_this();
    // The closure holds only a weak reference, so it does nothing if the object is destroyed
    // before the main thread runs it. An empty poster, or one that returns false, leaves a kept
    // error in the queue.
    const bool posted = main_thread_ && main_thread_([weak, kept, error = std::move(error)] {
                            auto self = weak.lock();
                            if (!self)
                                return;
                            if (kept)
                                self->flush_to_attached();
                            else
                                self->send_to_attached(error);
                        });
    if (!posted) {
        KLOG_ERROR(log_target::kPlugin, "Failed to hand backend error to the main thread: {}",
                   code);
    }
}

void BackendErrors::requeue(std::vector<Waiting> unsent) {
    if (unsent.empty())
        return;
    auto pending = pending_.lock();
    if (!pending) {
        KLOG_ERROR(log_target::kPlugin, "backend error pending events mutex poisoned");
        return;
    }
    // A repeat reported meanwhile gives way to the earlier error.
    std::erase_if(**pending, [&](const Waiting& later) {
        return std::any_of(unsent.begin(), unsent.end(), [&](const Waiting& w) {
            return w.error.code == later.error.code && w.operation == later.operation;
        });
    });
    (*pending)->insert((*pending)->begin(), std::make_move_iterator(unsent.begin()),
                       std::make_move_iterator(unsent.end()));
}

// Takes a clone so the channel lock is released before sending. With no channel attached the queue
// is left untouched.
void BackendErrors::flush_to_attached() {
    ChannelHandle copy;
    if (auto attached = channel_.lock()) {
        if (!**attached)
            return;
        copy = (**attached)->clone();
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error channel mutex poisoned");
        return;
    }
    std::vector<Waiting> due;
    if (auto pending = pending_.lock()) {
        // Empties the queue before sending, so a report arriving during the sends queues afresh
        // rather than being sent twice.
        due = std::exchange(**pending, {});
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error pending events mutex poisoned");
        return;
    }
    std::vector<Waiting> unsent;
    for (Waiting& waiting : due) {
        if (auto sent = copy->send(backend_error_event(waiting.error)); !sent) {
            KLOG_ERROR(log_target::kPlugin, "Failed to forward backend error to GUI channel: {}",
                       sent.error());
            unsent.push_back(std::move(waiting));
        }
    }
    requeue(std::move(unsent));
}

void BackendErrors::send_to_attached(const BackendError& error) {
    ChannelHandle copy;
    if (auto attached = channel_.lock()) {
        if (!**attached)
            return;
        copy = (**attached)->clone();
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error channel mutex poisoned");
        return;
    }
    // An error that was never queued is only logged on failure, not kept for a later page.
    if (auto sent = copy->send(backend_error_event(error)); !sent) {
        KLOG_ERROR(log_target::kPlugin, "Failed to forward backend error to GUI channel: {}",
                   sent.error());
    }
}

std::expected<void, std::string> BackendErrors::attach_channel(ChannelHandle channel) {
    // The stored handle itself sends the waiting errors: a copy would end the
    // page's channel when released. The replaced channel ends after the lock.
    ChannelHandle previous;
    auto slot = channel_.lock();
    if (!slot)
        return std::unexpected(std::string("failed to lock backend error channel"));
    previous = std::exchange(**slot, std::move(channel));
    std::vector<Waiting> due;
    if (auto pending = pending_.lock()) {
        due = std::exchange(**pending, {});
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error pending events mutex poisoned");
    }
    // On failure at index i, the errors from i onward are requeued. With three due and the second
    // failing, the second and third return to the front.
    for (std::size_t i = 0; i < due.size(); ++i) {
        if (auto sent = (**slot)->send(backend_error_event(due[i].error)); !sent) {
            requeue(std::vector<Waiting>(std::make_move_iterator(due.begin() + i),
                                         std::make_move_iterator(due.end())));
            return std::unexpected("failed to send pending backend error: " + sent.error());
        }
    }
    return {};
}

void BackendErrors::detach_channel() {
    ChannelHandle released;
    if (auto slot = channel_.lock()) {
        // The released handle is destroyed at function exit, after the lock guard in the inner
        // scope.
        released = std::move(**slot);
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error channel mutex poisoned");
    }
}

std::vector<BackendError> BackendErrors::pending() const {
    std::vector<BackendError> errors;
    // A poisoned lock yields an empty list rather than an error.
    if (auto pending = pending_.lock()) {
        for (const Waiting& waiting : **pending)
            errors.push_back(waiting.error);
    }
    return errors;
}

}  // namespace kestrane

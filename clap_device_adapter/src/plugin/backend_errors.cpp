#include "clap_device_adapter/backend_errors.hpp"

#include "clap_device_adapter/log_targets.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {

nlohmann::json backend_error_event(const BackendError& error) {
    return nlohmann::json{
        {"code", error.code}, {"message", error.message}, {"type", "kelvra.backend_error.v1"}};
}

std::shared_ptr<BackendErrors> BackendErrors::create(MainThreadPoster main_thread) {
    return std::shared_ptr<BackendErrors>(new BackendErrors(std::move(main_thread)));
}

void BackendErrors::report(std::string_view code, std::string_view operation, std::string message) {
    {
        auto reported = reported_.lock();
        if (!reported) {
            KLOG_ERROR(log_target::kPlugin, "backend error report set mutex poisoned");
            return;
        }
        if (!(*reported)->emplace(std::string(code), std::string(operation)).second)
            return;
    }
    BackendError error{std::string(code), std::move(message)};
    bool kept = false;
    if (auto pending = pending_.lock()) {
        (*pending)->push_back(error);
        kept = true;
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error pending events mutex poisoned");
    }
    // The page's channel may only be used on the main thread; if the loop is
    // gone a kept error waits for the next page that subscribes. One that
    // could not be kept still goes to the page attached now.
    std::weak_ptr<BackendErrors> weak = weak_from_this();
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

void BackendErrors::flush_to_attached() {
    ChannelHandle copy;
    std::size_t delivered = 0;
    if (auto attached = channel_.lock()) {
        if (!(*attached)->channel)
            return;
        copy = (*attached)->channel->clone();
        delivered = (*attached)->delivered;
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error channel mutex poisoned");
        return;
    }
    std::vector<BackendError> fresh;
    if (auto pending = pending_.lock()) {
        if (delivered < (*pending)->size())
            fresh.assign((*pending)->begin() + delivered, (*pending)->end());
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error pending events mutex poisoned");
        return;
    }
    if (auto attached = channel_.lock())
        (*attached)->delivered = delivered + fresh.size();
    for (const BackendError& error : fresh) {
        if (auto sent = copy->send(backend_error_event(error)); !sent) {
            KLOG_ERROR(log_target::kPlugin, "Failed to forward backend error to GUI channel: {}",
                       sent.error());
        }
    }
}

void BackendErrors::send_to_attached(const BackendError& error) {
    ChannelHandle copy;
    if (auto attached = channel_.lock()) {
        if (!(*attached)->channel)
            return;
        copy = (*attached)->channel->clone();
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error channel mutex poisoned");
        return;
    }
    if (auto sent = copy->send(backend_error_event(error)); !sent) {
        KLOG_ERROR(log_target::kPlugin, "Failed to forward backend error to GUI channel: {}",
                   sent.error());
    }
}

std::expected<void, std::string> BackendErrors::attach_channel(ChannelHandle channel) {
    std::vector<BackendError> copies;
    if (auto pending = pending_.lock()) {
        copies = **pending;
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error pending events mutex poisoned");
    }
    // The stored handle itself sends the queued errors: a copy would end the
    // page's channel when released. The replaced channel ends after the lock.
    Attached previous;
    auto slot = channel_.lock();
    if (!slot)
        return std::unexpected(std::string("failed to lock backend error channel"));
    previous = std::exchange(**slot, Attached{std::move(channel), copies.size()});
    for (const BackendError& error : copies) {
        if (auto sent = (*slot)->channel->send(backend_error_event(error)); !sent) {
            return std::unexpected("failed to send pending backend error: " + sent.error());
        }
    }
    return {};
}

void BackendErrors::detach_channel() {
    Attached released;
    if (auto slot = channel_.lock()) {
        released = std::move(**slot);
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error channel mutex poisoned");
    }
}

std::vector<BackendError> BackendErrors::pending() const {
    if (auto pending = pending_.lock())
        return **pending;
    return {};
}

}  // namespace kestrane

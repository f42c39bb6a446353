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
    if (auto pending = pending_.lock()) {
        (*pending)->push_back(BackendError{std::string(code), std::move(message)});
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error pending events mutex poisoned");
        return;
    }
    // The page's channel may only be used on the main thread; if the loop is
    // gone the error stays queued for the next page that subscribes.
    std::weak_ptr<BackendErrors> weak = weak_from_this();
    const bool posted = main_thread_ && main_thread_([weak] {
                            if (auto self = weak.lock())
                                self->flush_to_attached();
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

std::expected<void, std::string> BackendErrors::attach_channel(ChannelHandle channel) {
    std::vector<BackendError> copies;
    if (auto pending = pending_.lock()) {
        copies = **pending;
    } else {
        KLOG_ERROR(log_target::kPlugin, "backend error pending events mutex poisoned");
    }
    {
        auto slot = channel_.lock();
        if (!slot)
            return std::unexpected(std::string("failed to lock backend error channel"));
        Attached previous = std::exchange(**slot, Attached{channel->clone(), copies.size()});
    }
    for (const BackendError& error : copies) {
        if (auto sent = channel->send(backend_error_event(error)); !sent) {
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

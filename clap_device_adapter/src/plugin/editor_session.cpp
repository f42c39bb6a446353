/*
 * Tracks one open editor: its web view and context, the parameter gestures its page has begun, and
 * the links it must release. A document counter rises on every page_replaced, and gesture calls
 * carrying another document number are refused, so a replaced page cannot open or close gestures.
 * end runs at most once; it hides the editor, clears the channels, ends open gestures, unbinds the
 * command handler and drops the web view. The destructor calls end and swallows any exception.
 */
#include "clap_device_adapter/editor_session.hpp"

#include <utility>

#include "clap_device_adapter/log_targets.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {

EditorSession::EditorSession(EditorSessionLinks links) : links_(std::move(links)) {}

EditorSession::~EditorSession() {
    try {
        end();
    } catch (...) {
    }
}

bool EditorSession::attach(EditorAttachment built, EditorBounds built_with) {
    if (ended_)
        return false;
    web_view_ = std::move(built.web_view);
    web_context_ = std::move(built.web_context);
    built_bounds_ = built_with;
    // bound_ is set only when the handler was still alive to take the web view, so end unbinds
    // only a handler this session bound.
    if (auto handler = links_.handler.lock()) {
        handler->set_webview(web_view_);
        bound_ = true;
    }
    return true;
}

bool EditorSession::begin_gesture(std::uint32_t param_id, std::uint64_t document) {
    if (ended_ || document != document_)
        return false;
    open_gestures_.insert(param_id);
    return true;
}

bool EditorSession::end_gesture(std::uint32_t param_id, std::uint64_t document) {
    if (ended_ || document != document_)
        return false;
    open_gestures_.erase(param_id);
    return true;
}

// On a page replacement only the custom-event channel is reset. end instead clears the whole
// custom-event state.
void EditorSession::end_page_channels() {
    clear_gui_channel(*gui_channel_);
    if (links_.custom_events) {
        if (auto contents = links_.custom_events->contents().lock())
            (*contents)->channel.reset();
        else
            KLOG_ERROR(log_target::kGui, "Failed to lock custom event GUI state while clearing");
    }
    if (links_.backend_errors)
        links_.backend_errors->detach_channel();
}

void EditorSession::end_open_gestures() {
    if (open_gestures_.empty() || !links_.param_table)
        return;
    // Exchanging first empties the set before queuing, so each open gesture is ended once even if
    // this runs again.
    for (const std::uint32_t id : std::exchange(open_gestures_, {}))
        links_.param_table->queue_gesture_end(id);
    // The host is asked to flush the queued gesture ends only while the instance is still alive
    // and the host provides request_flush.
    const bool host_reachable = links_.instance_alive && links_.instance_alive->load();
    if (host_reachable && links_.host_params) {
        const HostExtension<clap_host_params>& params = *links_.host_params;
        if (params.extension != nullptr && params.extension->request_flush != nullptr)
            params.extension->request_flush(params.host);
    }
}

void EditorSession::page_replaced() {
    if (ended_)
        return;
    // Bumping the document first makes gesture calls from the old page fail before its channels
    // are cleared.
    ++document_;
    end_page_channels();
    end_open_gestures();
}

void EditorSession::end() {
    if (ended_)
        return;
    ended_ = true;
    visible_->store(false);
    clear_gui_channel(*gui_channel_);
    if (links_.custom_events)
        links_.custom_events->clear();
    if (links_.backend_errors)
        links_.backend_errors->detach_channel();
    end_open_gestures();
    if (bound_) {
        bound_ = false;
        if (auto handler = links_.handler.lock())
            handler->clear_webview();
    }
    web_view_.reset();
    web_context_.reset();
}

// If the lock cannot be taken, the failure is logged and the channel is left as it was.
void clear_gui_channel(Guarded<ChannelHandle>& gui_channel) {
    auto stored = gui_channel.lock();
    if (!stored) {
        KLOG_ERROR(log_target::kGui, "Failed to lock gui channel while clearing");
        return;
    }
    (*stored)->reset();
}

}  // namespace kestrane

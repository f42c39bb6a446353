#pragma once
// One open editor: made by `gui.set_parent`, ended in one place when the host
// destroys the editor or attaches it again, and its page's part ended when a
// new document replaces the page. What belongs to that editor alone lives
// here: its web view and web context, the bounds it was built with, the
// page's parameter stream, the gestures the page began, and the visibility
// flag and chain number of its GUI timer. Whoever still holds an ended
// session (a command that is still running, a pending tick) holds a shell:
// nothing of it reaches the host, the page or the web view any more.
// Main thread only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

#include "clap_device_adapter/backend_errors.hpp"
#include "clap_device_adapter/channel.hpp"
#include "clap_device_adapter/command_handler.hpp"
#include "clap_device_adapter/editor_host.hpp"
#include "clap_device_adapter/guarded.hpp"
#include "clap_device_adapter/host_extension.hpp"
#include "clap_device_adapter/param_state_table.hpp"
#include "clap_device_adapter/parameter_events.hpp"

namespace kestrane {

// The instance objects whose editor part a session ends. The command handler
// is held weakly: its commands hold the session.
struct EditorSessionLinks {
    std::weak_ptr<CommandHandler> handler;
    std::shared_ptr<CustomEventGuiState> custom_events;
    std::shared_ptr<BackendErrors> backend_errors;
    std::shared_ptr<ParamStateTable> param_table;
    std::shared_ptr<const HostExtension<clap_host_params>> host_params;
    // Off once the instance is being destroyed: no host call after that.
    std::shared_ptr<std::atomic<bool>> instance_alive;
};

class EditorSession {
  public:
    explicit EditorSession(EditorSessionLinks links);
    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;
    ~EditorSession();

    bool live() const { return !ended_; }

    // The web view a build made for this session, and the bounds it was
    // built with. Binds the command handler to it. Refused once ended.
    bool attach(EditorAttachment built, EditorBounds built_with);
    // Null until attached and after the end.
    const std::shared_ptr<CommandWebView>& web_view() const { return web_view_; }
    EditorBounds built_bounds() const { return built_bounds_; }

    // The page's parameter stream; emptied when the page or the session ends.
    const std::shared_ptr<Guarded<ChannelHandle>>& gui_channel() const { return gui_channel_; }

    // Shown: the GUI timer runs while on. Never on again after the end.
    const std::shared_ptr<std::atomic<bool>>& visible() const { return visible_; }
    // Moved by every chain the session starts; an older chain's tick ends it.
    const std::shared_ptr<std::atomic<std::uint64_t>>& timer_chain() const { return timer_chain_; }

    // The page's document: moved by every new document.
    std::uint64_t document() const { return document_; }
    // A gesture the page of `document` begins: false when that page or the
    // session has ended (the begin is dropped, as nobody would end it).
    bool begin_gesture(std::uint32_t param_id, std::uint64_t document);
    // A gesture the page of `document` ends: false when that page or the
    // session has ended (which already ended every open gesture).
    bool end_gesture(std::uint32_t param_id, std::uint64_t document);
    const std::set<std::uint32_t>& open_gestures() const { return open_gestures_; }

    // A new document replaced the page: the page's channels and gestures end;
    // the web view and the latest custom event stay.
    void page_replaced();
    // Destroy or re-attach: channels, gestures, the handler's binding, the
    // web view and the timer chain end. Later calls do nothing.
    void end();

  private:
    void end_page_channels();
    void end_open_gestures();

    EditorSessionLinks links_;
    bool ended_ = false;
    std::uint64_t document_ = 0;
    bool bound_ = false;  // the handler answers through web_view_
    std::shared_ptr<CommandWebView> web_view_;
    std::shared_ptr<void> web_context_;
    EditorBounds built_bounds_;
    std::shared_ptr<Guarded<ChannelHandle>> gui_channel_ =
        std::make_shared<Guarded<ChannelHandle>>();
    std::shared_ptr<std::atomic<bool>> visible_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> timer_chain_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::set<std::uint32_t> open_gestures_;
};

// Ends the page's parameter stream. A poisoned lock is logged and nothing is
// cleared.
void clear_gui_channel(Guarded<ChannelHandle>& gui_channel);

}  // namespace kestrane

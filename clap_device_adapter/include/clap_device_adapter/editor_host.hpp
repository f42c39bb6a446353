#pragma once
// What the editor asks of the web-view platform: the per-user folders, the
// process-wide web-view data folder, and building the web view inside the
// host's window. The product binds it to the web-view host; tests record it.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "clap_device_adapter/command_handler.hpp"
#include "clap_device_adapter/plugin_specification.hpp"

namespace kestrane {

// Where the editor keeps its data: the platform's user-data folder for the
// web view (set process-wide) and the folder of the editor's web context.
struct EditorFolders {
    std::string user_data;
    std::string web_context;
};

struct EditorBuildRequest {
    void* parent = nullptr;  // the host's window (HWND)
    std::string web_context_folder;
    const PluginGuiSpec* gui = nullptr;  // null: the built-in developer page
    EditorBounds bounds;
    std::shared_ptr<CommandHandler> handler;
    // Called when the editor's page becomes a new document (a reload too),
    // before any of its scripts run; possibly twice for one document. Not
    // called for navigations that leave the document in place.
    std::function<void()> on_new_document;
};

struct EditorBuildFailure {
    enum class Step { ServeZip, Build };
    Step step = Step::Build;
    std::string error_debug;  // the builder's error in its debug form
};

// A built editor. Releasing the last reference closes the web view.
struct EditorAttachment {
    std::shared_ptr<CommandWebView> web_view;
    std::shared_ptr<void> web_context;
};

class EditorHost {
  public:
    virtual ~EditorHost() = default;

    virtual EditorFolders folders() = 0;
    // Sets WEBVIEW2_USER_DATA_FOLDER for the whole process.
    virtual void set_user_data_folder(const std::string& folder) = 0;
    // Creates `folder` with its missing parents; false on failure.
    virtual bool create_folder(const std::string& folder) = 0;
    // Builds the web view as a child of `request.parent`; binds the handler
    // to it. May dispatch the thread's messages while it waits, so the host
    // can call into the plug-in meanwhile.
    virtual std::expected<EditorAttachment, EditorBuildFailure> build(
        EditorBuildRequest request) = 0;
};

using EditorHostHandle = std::shared_ptr<EditorHost>;

}  // namespace kestrane

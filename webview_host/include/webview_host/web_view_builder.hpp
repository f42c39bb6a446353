#pragma once
// Every setting of one web view, consumed by `WebView::create_as_child`.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webview_host/drag_drop_event.hpp"
#include "webview_host/host_error.hpp"
#include "webview_host/protocol_types.hpp"
#include "webview_host/web_view_bounds.hpp"

namespace kestrane::webview_host {

struct InitScript {
    std::string script;
    bool main_frame_only = false;  // kept, but every script runs in every frame
};

struct BrowserProxy {
    enum class Kind { Http, Socks5 };
    Kind kind = Kind::Http;
    std::string host;
    std::string port;  // written unchanged
};

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
};

enum class Theme { Dark = 0, Light = 1, System = 2 };
enum class PageLoadEvent { Started = 0, Finished = 1 };

// Handlers of page events; the page-message handler gets {URI: the message's
// source, body: the message text}.
using IpcHandler = std::function<void(ProtocolRequest)>;
using DocumentTitleHandler = std::function<void(std::string title)>;
using PageLoadHandler = std::function<void(PageLoadEvent, std::string url)>;
using NavigationHandler = std::function<bool(std::string url)>;  // true: allow
// The page has become a new document. Called before any script of the new
// document runs, at the source change that reports the new document and again
// at its content loading (so possibly twice for one document, and once for a
// reload, which changes no source). Never called for a navigation that leaves
// the document in place: one inside the page (a fragment, history.pushState),
// or one that does not commit (a download, a 204 or 205 answer, a cancelled
// navigation).
using NewDocumentHandler = std::function<void()>;
using NewWindowHandler = std::function<bool(std::string url)>;   // true: let the browser open it
using DownloadStartedHandler =
    std::function<bool(std::string url, std::filesystem::path& result_path)>;  // true: go on
using DownloadCompletedHandler = std::function<void(
    std::string url, std::optional<std::filesystem::path> result_path, bool success)>;

// Set by the caller to end the waits of a creation early (the creation then
// fails with the cancelled-wait error).
using CancelToken = std::shared_ptr<const std::atomic<bool>>;

struct WebViewBuilder {
    explicit WebViewBuilder(std::optional<std::filesystem::path> data_folder = std::nullopt)
        : data_directory(std::move(data_folder)) {}

    // Appends a script that runs before any page script; an empty one is ignored.
    WebViewBuilder& add_init_script(std::string script, bool main_frame_only) {
        if (!script.empty())
            init_scripts.push_back({std::move(script), main_frame_only});
        return *this;
    }

    std::optional<BrowserProxy> proxy;
    std::optional<HeaderList> headers;
    std::vector<InitScript> init_scripts;
    std::optional<std::string> user_agent;
    std::optional<std::string> url;
    std::optional<std::string> html;
    std::optional<WebViewBounds> bounds = default_builder_bounds();
    CustomProtocols custom_protocols;
    std::optional<std::string> id;
    std::optional<std::filesystem::path> data_directory;  // the browser's user-data folder
    IpcHandler ipc_handler;
    DragDropHandler drag_drop_handler;
    NavigationHandler navigation_handler;
    NewDocumentHandler new_document_handler;
    DownloadStartedHandler download_started_handler;
    NewWindowHandler new_window_handler;
    DocumentTitleHandler document_title_handler;
    PageLoadHandler page_load_handler;
    std::shared_ptr<DownloadCompletedHandler> download_completed_handler;
    bool visible = true;
    bool transparent = false;
    std::optional<Rgba> background_color;
    bool zoom_hotkeys_enabled = false;
    bool clipboard = false;
    bool devtools = false;
    bool back_forward_gestures = false;
    bool incognito = false;
    bool autoplay = true;
    bool focused = true;
    bool javascript_disabled = false;
    std::optional<std::string> browser_args;
    std::optional<std::filesystem::path> extensions_path;
    bool browser_accelerator_keys = true;
    bool https_scheme = false;
    std::uint8_t scroll_bar_style = 0;
    bool browser_extensions_enabled = false;
    bool default_context_menus = true;
    std::optional<Theme> theme;
    std::optional<HostError> pending_error;
    CancelToken cancel_token;
};

// The browser's command-line arguments for a builder.
std::string browser_arguments(const WebViewBuilder& builder);

}  // namespace kestrane::webview_host

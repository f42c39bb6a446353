#pragma once
// The WebView2 layer: the members of the WebView2 browser control that the web
// view host uses, as small C++ interfaces. Which implementation stands behind
// them is chosen when a program is linked: the product links one whose
// environment creation fails (no runtime is shipped), tests link a recording
// one or one that drives a real browser.
//
// Conventions, as in WebView2 itself:
// - every call answers an HResult; a failing call changes nothing;
// - a newer interface of an object is reached through `query`, which answers
//   kNoInterface when the runtime does not offer it; calling a member of an
//   interface that the object does not offer answers kNoInterface as well;
// - asynchronous calls return at once; their completion runs later on the
//   thread that made the call, from that thread's posted window messages, so
//   a thread that waits for one must keep dispatching its messages;
// - event handlers run on the web view's thread from the same messages;
// - text is UTF-8 (the implementations convert to the runtime's own form).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrane::webview2 {

using HResult = std::int32_t;

inline constexpr HResult kOk = 0;
inline constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001);
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult kPointer = static_cast<HResult>(0x80004003);
inline constexpr HResult kAbort = static_cast<HResult>(0x80004004);
inline constexpr HResult kFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kUnexpected = static_cast<HResult>(0x8000FFFF);
inline constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057);
// What WebView2's loader answers when no runtime is installed
// (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).
inline constexpr HResult kRuntimeNotFound = static_cast<HResult>(0x80070002);

constexpr bool succeeded(HResult hr) {
    return hr >= 0;
}
constexpr bool failed(HResult hr) {
    return hr < 0;
}

// A window handle (HWND on Windows).
using NativeWindow = void*;
using EventToken = std::int64_t;

// The newer interfaces the host asks for.
enum class Interface {
    Environment2,        // CreateWebResourceRequest
    Environment10,       // controller options
    ControllerOptions3,  // DefaultBackgroundColor of the options
    Controller2,         // DefaultBackgroundColor
    Controller4,         // AllowExternalDrop
    CoreWebView2_2,      // NavigateWithWebResourceRequest
    CoreWebView2_4,      // DownloadStarting
    CoreWebView2_13,     // Profile
    CoreWebView2_22,     // AddWebResourceRequestedFilterWithRequestSourceKinds
    Settings2,           // UserAgent
    Settings3,           // AreBrowserAcceleratorKeysEnabled
    Settings5,           // IsPinchZoomEnabled
    Settings6,           // IsSwipeNavigationEnabled
    Settings9,           // IsNonClientRegionSupportEnabled
    Profile7,            // AddBrowserExtension
};

constexpr std::string_view interface_name(Interface which) {
    switch (which) {
        case Interface::Environment2:
            return "ICoreWebView2Environment2";
        case Interface::Environment10:
            return "ICoreWebView2Environment10";
        case Interface::ControllerOptions3:
            return "ICoreWebView2ControllerOptions3";
        case Interface::Controller2:
            return "ICoreWebView2Controller2";
        case Interface::Controller4:
            return "ICoreWebView2Controller4";
        case Interface::CoreWebView2_2:
            return "ICoreWebView2_2";
        case Interface::CoreWebView2_4:
            return "ICoreWebView2_4";
        case Interface::CoreWebView2_13:
            return "ICoreWebView2_13";
        case Interface::CoreWebView2_22:
            return "ICoreWebView2_22";
        case Interface::Settings2:
            return "ICoreWebView2Settings2";
        case Interface::Settings3:
            return "ICoreWebView2Settings3";
        case Interface::Settings5:
            return "ICoreWebView2Settings5";
        case Interface::Settings6:
            return "ICoreWebView2Settings6";
        case Interface::Settings9:
            return "ICoreWebView2Settings9";
        case Interface::Profile7:
            return "ICoreWebView2Profile7";
    }
    return "?";
}

// Plain values.
struct Color {  // COREWEBVIEW2_COLOR
    std::uint8_t a = 0;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Color&) const = default;
};

struct Rect {  // RECT
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const Rect&) const = default;
};

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

enum class MoveFocusReason : std::int32_t { Programmatic = 0, Next = 1, Previous = 2 };
enum class PreferredColorScheme : std::int32_t { Auto = 0, Light = 1, Dark = 2 };
enum class PermissionKind : std::int32_t {
    Unknown = 0,
    Microphone = 1,
    Camera = 2,
    Geolocation = 3,
    Notifications = 4,
    OtherSensors = 5,
    ClipboardRead = 6,
};
enum class PermissionState : std::int32_t { Default = 0, Allow = 1, Deny = 2 };
enum class DownloadState : std::int32_t { InProgress = 0, Interrupted = 1, Completed = 2 };
enum class WebResourceContext : std::int32_t { All = 0 };
inline constexpr std::uint32_t kAllRequestSourceKinds = 0xFFFFFFFFu;

// ICoreWebView2EnvironmentOptions up to ICoreWebView2EnvironmentOptions8; the
// defaults are WebView2's own.
struct EnvironmentOptions {
    std::string additional_browser_arguments;
    std::string language;
    std::string target_compatible_browser_version;
    bool allow_single_sign_on_using_os_primary_account = false;
    bool exclusive_user_data_folder_access = false;
    bool is_custom_crash_reporting_enabled = false;
    bool enable_tracking_prevention = true;
    bool are_browser_extensions_enabled = false;
    std::int32_t channel_search_kind = 0;
    std::int32_t release_channels = 15;
    std::int32_t scroll_bar_style = 0;
};

// Completion of an asynchronous call: its result code and its value (the
// value is meaningful only on success).
template <class T>
using Completion = std::function<void(HResult, T)>;

// A sequential byte stream (IStream as WebView2 uses it).
class Stream {
  public:
    virtual ~Stream() = default;
    // Copies up to buffer.size() bytes; 0 bytes read means the end.
    virtual HResult read(std::span<std::byte> buffer, std::uint32_t& bytes_read) = 0;
};

// A stream over a copy of some bytes (SHCreateMemStream).
class MemoryStream final : public Stream {
  public:
    explicit MemoryStream(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
    HResult read(std::span<std::byte> buffer, std::uint32_t& bytes_read) override {
        const std::size_t count = std::min(buffer.size(), bytes_.size() - position_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count, buffer.begin());
        position_ += count;
        bytes_read = static_cast<std::uint32_t>(count);
        return kOk;
    }
    const std::vector<std::byte>& bytes() const { return bytes_; }

  private:
    std::vector<std::byte> bytes_;
    std::size_t position_ = 0;
};

class CoreWebView2;

// Handlers of events whose only input is the sender, and of events with
// arguments. A handler's result goes back to the runtime.
using SenderHandler = std::function<HResult(const std::shared_ptr<CoreWebView2>& sender)>;
template <class Args>
using EventHandler = std::function<HResult(const std::shared_ptr<CoreWebView2>& sender,
                                           const std::shared_ptr<Args>& args)>;

class Deferral {
  public:
    virtual ~Deferral() = default;
    virtual HResult complete() = 0;
};

class WebResourceRequest {
  public:
    virtual ~WebResourceRequest() = default;
    virtual HResult uri(std::string& out) = 0;
    virtual HResult method(std::string& out) = 0;
    // The request headers, in the order the runtime lists them.
    virtual HResult headers(std::vector<HttpHeader>& out) = 0;
    // The body; null when the request has none.
    virtual HResult content(std::shared_ptr<Stream>& out) = 0;
};

// A response made by Environment::create_web_resource_response. `headers` is
// the header block: "name: value" lines, each ended by a line feed.
struct WebResourceResponse {
    std::shared_ptr<Stream> content;  // null: no body
    std::int32_t status_code = 200;
    std::string reason_phrase;
    std::string headers;
};

class WebResourceRequestedEventArgs {
  public:
    virtual ~WebResourceRequestedEventArgs() = default;
    virtual HResult request(std::shared_ptr<WebResourceRequest>& out) = 0;
    virtual HResult set_response(std::shared_ptr<WebResourceResponse> response) = 0;
    virtual HResult get_deferral(std::shared_ptr<Deferral>& out) = 0;
};

class NavigationStartingEventArgs {
  public:
    virtual ~NavigationStartingEventArgs() = default;
    virtual HResult uri(std::string& out) = 0;
    virtual HResult set_cancel(bool cancel) = 0;
};

// Raised when the address the web view shows changes: a new document, or a
// navigation inside the current one (a fragment, history.pushState).
class SourceChangedEventArgs {
  public:
    virtual ~SourceChangedEventArgs() = default;
    virtual HResult is_new_document(bool& out) = 0;
};

class NewWindowRequestedEventArgs {
  public:
    virtual ~NewWindowRequestedEventArgs() = default;
    virtual HResult uri(std::string& out) = 0;
    virtual HResult set_handled(bool handled) = 0;
};

class WebMessageReceivedEventArgs {
  public:
    virtual ~WebMessageReceivedEventArgs() = default;
    virtual HResult source(std::string& out) = 0;
    // Fails with kInvalidArg when the page posted something other than a string.
    virtual HResult try_get_web_message_as_string(std::string& out) = 0;
    virtual HResult web_message_as_json(std::string& out) = 0;
};

class PermissionRequestedEventArgs {
  public:
    virtual ~PermissionRequestedEventArgs() = default;
    virtual HResult permission_kind(PermissionKind& out) = 0;
    virtual HResult set_state(PermissionState state) = 0;
};

class DownloadOperation {
  public:
    virtual ~DownloadOperation() = default;
    virtual HResult uri(std::string& out) = 0;
    virtual HResult state(DownloadState& out) = 0;
    virtual HResult result_file_path(std::string& out) = 0;
    virtual HResult add_state_changed(
        std::function<HResult(const std::shared_ptr<DownloadOperation>& sender)> handler,
        EventToken& token) = 0;
};

class DownloadStartingEventArgs {
  public:
    virtual ~DownloadStartingEventArgs() = default;
    virtual HResult download_operation(std::shared_ptr<DownloadOperation>& out) = 0;
    virtual HResult result_file_path(std::string& out) = 0;
    virtual HResult set_result_file_path(std::string path) = 0;
    virtual HResult set_handled(bool handled) = 0;
    virtual HResult set_cancel(bool cancel) = 0;
};

class Settings {
  public:
    virtual ~Settings() = default;
    virtual HResult query(Interface which) = 0;
    virtual HResult set_is_status_bar_enabled(bool value) = 0;
    virtual HResult set_are_default_context_menus_enabled(bool value) = 0;
    virtual HResult set_is_zoom_control_enabled(bool value) = 0;
    virtual HResult set_are_dev_tools_enabled(bool value) = 0;
    virtual HResult set_is_script_enabled(bool value) = 0;
    virtual HResult set_user_agent(std::string value) = 0;                     // Settings2
    virtual HResult set_are_browser_accelerator_keys_enabled(bool value) = 0;  // Settings3
    virtual HResult set_is_pinch_zoom_enabled(bool value) = 0;                 // Settings5
    virtual HResult set_is_swipe_navigation_enabled(bool value) = 0;           // Settings6
    virtual HResult set_is_non_client_region_support_enabled(bool value) = 0;  // Settings9
};

class Profile {
  public:
    virtual ~Profile() = default;
    virtual HResult query(Interface which) = 0;
    virtual HResult set_preferred_color_scheme(PreferredColorScheme scheme) = 0;
    // Profile7; the completion carries the extension's id.
    virtual HResult add_browser_extension(std::string extension_folder_path,
                                          Completion<std::string> completed) = 0;
};

class CoreWebView2 {
  public:
    virtual ~CoreWebView2() = default;
    virtual HResult query(Interface which) = 0;

    virtual HResult settings(std::shared_ptr<Settings>& out) = 0;
    virtual HResult source(std::string& out) = 0;
    virtual HResult document_title(std::string& out) = 0;

    virtual HResult navigate(std::string uri) = 0;
    virtual HResult navigate_to_string(std::string html) = 0;
    // The completion carries the script's id.
    virtual HResult add_script_to_execute_on_document_created(
        std::string script, Completion<std::string> completed) = 0;
    // The completion carries the result as JSON.
    virtual HResult execute_script(std::string script, Completion<std::string> completed) = 0;

    virtual HResult add_web_resource_requested_filter(std::string uri,
                                                      WebResourceContext context) = 0;

    virtual HResult add_window_close_requested(SenderHandler handler, EventToken& token) = 0;
    virtual HResult add_document_title_changed(SenderHandler handler, EventToken& token) = 0;
    virtual HResult add_content_loading(SenderHandler handler, EventToken& token) = 0;
    virtual HResult add_navigation_completed(SenderHandler handler, EventToken& token) = 0;
    virtual HResult add_navigation_starting(EventHandler<NavigationStartingEventArgs> handler,
                                            EventToken& token) = 0;
    virtual HResult add_source_changed(EventHandler<SourceChangedEventArgs> handler,
                                       EventToken& token) = 0;
    virtual HResult add_new_window_requested(EventHandler<NewWindowRequestedEventArgs> handler,
                                             EventToken& token) = 0;
    virtual HResult add_web_message_received(EventHandler<WebMessageReceivedEventArgs> handler,
                                             EventToken& token) = 0;
    virtual HResult add_web_resource_requested(EventHandler<WebResourceRequestedEventArgs> handler,
                                               EventToken& token) = 0;
    virtual HResult add_permission_requested(EventHandler<PermissionRequestedEventArgs> handler,
                                             EventToken& token) = 0;

    // CoreWebView2_2
    virtual HResult navigate_with_web_resource_request(
        std::shared_ptr<WebResourceRequest> request) = 0;
    // CoreWebView2_4
    virtual HResult add_download_starting(EventHandler<DownloadStartingEventArgs> handler,
                                          EventToken& token) = 0;
    // CoreWebView2_13
    virtual HResult profile(std::shared_ptr<Profile>& out) = 0;
    // CoreWebView2_22
    virtual HResult add_web_resource_requested_filter_with_request_source_kinds(
        std::string uri, WebResourceContext context, std::uint32_t request_source_kinds) = 0;
};

class Controller {
  public:
    virtual ~Controller() = default;
    virtual HResult query(Interface which) = 0;
    virtual HResult core_web_view2(std::shared_ptr<CoreWebView2>& out) = 0;
    virtual HResult set_bounds(Rect bounds) = 0;
    virtual HResult set_is_visible(bool visible) = 0;
    virtual HResult move_focus(MoveFocusReason reason) = 0;
    virtual HResult close() = 0;
    virtual HResult set_default_background_color(Color color) = 0;  // Controller2
    virtual HResult set_allow_external_drop(bool allow) = 0;        // Controller4
};

class ControllerOptions {
  public:
    virtual ~ControllerOptions() = default;
    virtual HResult query(Interface which) = 0;
    virtual HResult set_is_in_private_mode_enabled(bool value) = 0;
    virtual HResult set_default_background_color(Color color) = 0;  // ControllerOptions3
};

class Environment {
  public:
    virtual ~Environment() = default;
    virtual HResult query(Interface which) = 0;
    virtual HResult create_core_web_view2_controller(
        NativeWindow parent, Completion<std::shared_ptr<Controller>> completed) = 0;
    virtual HResult create_web_resource_response(std::shared_ptr<Stream> content,
                                                 std::int32_t status_code,
                                                 std::string reason_phrase, std::string headers,
                                                 std::shared_ptr<WebResourceResponse>& out) = 0;
    // Environment2
    virtual HResult create_web_resource_request(std::string uri, std::string method,
                                                std::shared_ptr<Stream> post_data,
                                                std::string headers,
                                                std::shared_ptr<WebResourceRequest>& out) = 0;
    // Environment10
    virtual HResult create_core_web_view2_controller_options(
        std::shared_ptr<ControllerOptions>& out) = 0;
    virtual HResult create_core_web_view2_controller_with_options(
        NativeWindow parent, std::shared_ptr<ControllerOptions> options,
        Completion<std::shared_ptr<Controller>> completed) = 0;
};

// Why creation could not start: the code and, when the layer has words of its
// own for it, its message (otherwise the system's text for the code applies).
struct StartFailure {
    HResult code = kFail;
    std::string message;
};

// CreateCoreWebView2EnvironmentWithOptions: starts creating an environment.
// Answers a failure when creation could not start; otherwise `completed` runs
// later on the calling thread. Defined by the implementation linked in.
std::optional<StartFailure> create_environment_with_options(
    const std::optional<std::string>& browser_executable_folder,
    const std::string& user_data_folder, const EnvironmentOptions& options,
    Completion<std::shared_ptr<Environment>> completed);

}  // namespace kestrane::webview2

#pragma once
// The recording implementation of the WebView2 layer, for tests (Windows).
//
// Every call on a layer object is recorded in order as one line,
// "<Object>.<Member>(<arguments>)", for example
// "Settings.put_IsStatusBarEnabled(false)" or
// "CoreWebView2.QueryInterface(ICoreWebView2_13)". Completions are posted to
// the calling thread's message queue (a message-only window of the layer), so
// they run only while that thread dispatches messages. A test can make any
// member fail, hold back a completion, withhold any newer interface, and play
// the page's part: raise web messages, resource requests, navigation starts,
// close requests and the other events, and navigations that replace the
// document, stay inside it or never commit.
//
// The recorder is process-wide; call `Recorder::reset()` at the start of each
// test case.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "webview_host/webview2_api.hpp"

namespace kestrane::webview2::recording {

class RecordedEnvironment;
class RecordedController;
class RecordedWebView;

// Member names as recorded, e.g. "Controller.put_Bounds" (no arguments).
class Recorder {
  public:
    static Recorder& get();

    // Forgets everything: calls, failures, held completions, hooks, objects.
    void reset();

    std::vector<std::string> calls() const;
    // The recorded lines that start with `prefix`, in order.
    std::vector<std::string> calls_starting_with(std::string_view prefix) const;
    void clear_calls();

    // The next call of `member` answers `code` (and does nothing else). Given
    // several times, as many calls fail.
    void fail(std::string member, HResult code);
    // The next call of the asynchronous `member` succeeds but its completion
    // delivers `code`.
    void fail_completion(std::string member, HResult code);
    // Queries of `which` and calls of its members answer kNoInterface.
    void withhold(Interface which);
    // Completions of `member` are kept until `deliver_held()` posts them.
    void hold_completions(std::string member);
    void deliver_held();
    // Runs `action` on the calling thread whenever `member` is called, before
    // the call is recorded (to post messages, destroy windows, ...).
    void on_call(std::string member, std::function<void()> action);
    // Whether the controller makes a child window in its parent (standing in
    // for the browser's own window). On by default.
    void set_controller_makes_window(bool value);

    // What the last environment creation received.
    std::optional<EnvironmentOptions> environment_options() const;
    std::optional<std::string> browser_executable_folder() const;
    std::string user_data_folder() const;

    // The objects made last (null once every reference is released).
    std::shared_ptr<RecordedEnvironment> environment() const;
    std::shared_ptr<RecordedController> controller() const;
    std::shared_ptr<RecordedWebView> web_view() const;

    // For the implementation.
    struct Decision {
        HResult code = kOk;  // a failure: the call does nothing
    };
    Decision record(std::string member, std::string arguments);
    bool withheld(Interface which) const;
    std::optional<HResult> take_completion_failure(const std::string& member);
    // Posts `completion` to the calling thread, or keeps it when held.
    void complete_later(const std::string& member, std::function<void()> completion);
    bool controller_makes_window() const;
    void remember(const std::shared_ptr<RecordedEnvironment>& environment);
    void remember(const std::shared_ptr<RecordedController>& controller);
    void remember(const std::shared_ptr<RecordedWebView>& web_view);
    void remember_creation(const std::optional<std::string>& browser_folder,
                           const std::string& user_data_folder, const EnvironmentOptions& options);

  private:
    Recorder() = default;
    struct State;
    mutable std::mutex mutex_;
    std::shared_ptr<State> state_;
    State& state() const;
};

// Posts `action` to the thread that owns `thread_window` (see
// `thread_window()`); it runs when that thread dispatches its messages.
bool post_to_thread(void* thread_window, std::function<void()> action);
// The calling thread's message-only window of the layer (made on first use).
void* thread_window();

// A resource request as the page makes it.
struct PageRequest {
    std::string uri;
    std::string method = "GET";
    std::vector<HttpHeader> headers;
    std::optional<std::vector<std::byte>> body;  // none: no content stream
};

// What the host did with one raised resource request.
class RecordedResourceRequest final : public WebResourceRequestedEventArgs {
  public:
    explicit RecordedResourceRequest(PageRequest request);
    HResult request(std::shared_ptr<WebResourceRequest>& out) override;
    HResult set_response(std::shared_ptr<WebResourceResponse> response) override;
    HResult get_deferral(std::shared_ptr<Deferral>& out) override;

    std::shared_ptr<WebResourceResponse> response() const;
    bool deferred() const;
    bool deferral_completed() const;
    // The thread that completed the deferral (0 while not completed).
    std::uint32_t deferral_thread() const;
    // Reads of the body stream (each of at most the size asked for).
    int content_reads() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// A navigation start, a new-window request, a web message, a permission request.
struct NavigationStartingResult {
    HResult handler_result = kOk;
    std::optional<bool> cancel;
};
struct NewWindowResult {
    HResult handler_result = kOk;
    std::optional<bool> handled;
};
struct PermissionResult {
    HResult handler_result = kOk;
    std::optional<PermissionState> state;
};

// How a navigation the page makes ends.
enum class NavigationOutcome {
    NewDocument,   // commits: a new document replaces the page
    SameDocument,  // a fragment or history.pushState: the document stays
    NotCommitted,  // a download, a 204 or 205 answer: the document stays
};
struct PageNavigationResult {
    NavigationStartingResult starting;  // not raised for a same-document navigation
    HResult source_changed = kOk;
    HResult content_loading = kOk;
    HResult navigation_completed = kOk;
    bool committed = false;  // a new document replaced the page
};

// A download the page starts; the handler's answers are kept.
class RecordedDownload final : public DownloadOperation,
                               public std::enable_shared_from_this<RecordedDownload> {
  public:
    RecordedDownload(std::string uri, std::string result_file_path);
    HResult uri(std::string& out) override;
    HResult state(DownloadState& out) override;
    HResult result_file_path(std::string& out) override;
    HResult add_state_changed(
        std::function<HResult(const std::shared_ptr<DownloadOperation>& sender)> handler,
        EventToken& token) override;
    // Moves the download to `state` and raises StateChanged.
    HResult change_state(DownloadState state);

    std::string path;
    DownloadState current = DownloadState::InProgress;
    std::vector<std::function<HResult(const std::shared_ptr<DownloadOperation>&)>> handlers;

  private:
    std::string uri_;
};
struct DownloadStartingResult {
    HResult handler_result = kOk;
    std::optional<bool> handled;
    std::optional<bool> cancel;
    std::string result_file_path;
};

class RecordedWebView final : public CoreWebView2,
                              public std::enable_shared_from_this<RecordedWebView> {
  public:
    RecordedWebView();
    ~RecordedWebView() override;

    HResult query(Interface which) override;
    HResult settings(std::shared_ptr<Settings>& out) override;
    HResult source(std::string& out) override;
    HResult document_title(std::string& out) override;
    HResult navigate(std::string uri) override;
    HResult navigate_to_string(std::string html) override;
    HResult add_script_to_execute_on_document_created(std::string script,
                                                      Completion<std::string> completed) override;
    HResult execute_script(std::string script, Completion<std::string> completed) override;
    HResult add_web_resource_requested_filter(std::string uri, WebResourceContext context) override;
    HResult add_window_close_requested(SenderHandler handler, EventToken& token) override;
    HResult add_document_title_changed(SenderHandler handler, EventToken& token) override;
    HResult add_content_loading(SenderHandler handler, EventToken& token) override;
    HResult add_navigation_completed(SenderHandler handler, EventToken& token) override;
    HResult add_navigation_starting(EventHandler<NavigationStartingEventArgs> handler,
                                    EventToken& token) override;
    HResult add_source_changed(EventHandler<SourceChangedEventArgs> handler,
                               EventToken& token) override;
    HResult add_new_window_requested(EventHandler<NewWindowRequestedEventArgs> handler,
                                     EventToken& token) override;
    HResult add_web_message_received(EventHandler<WebMessageReceivedEventArgs> handler,
                                     EventToken& token) override;
    HResult add_web_resource_requested(EventHandler<WebResourceRequestedEventArgs> handler,
                                       EventToken& token) override;
    HResult add_permission_requested(EventHandler<PermissionRequestedEventArgs> handler,
                                     EventToken& token) override;
    HResult navigate_with_web_resource_request(
        std::shared_ptr<WebResourceRequest> request) override;
    HResult add_download_starting(EventHandler<DownloadStartingEventArgs> handler,
                                  EventToken& token) override;
    HResult profile(std::shared_ptr<Profile>& out) override;
    HResult add_web_resource_requested_filter_with_request_source_kinds(
        std::string uri, WebResourceContext context, std::uint32_t request_source_kinds) override;

    // The page's side. The raise_* calls run the subscribed handlers now, on
    // the calling thread (which must be the web view's thread). Without a
    // subscription nothing runs and the result holds kOk.
    HResult raise_window_close_requested();
    HResult raise_document_title_changed(std::string title);
    HResult raise_content_loading();
    HResult raise_navigation_completed();
    NavigationStartingResult raise_navigation_starting(std::string uri);
    // Sets the source to `uri` and raises SourceChanged.
    HResult raise_source_changed(std::string uri, bool is_new_document);
    // The page navigates to `uri`, and the events follow as WebView2 raises
    // them: for a new document NavigationStarting, then (unless a handler
    // cancelled it) SourceChanged when the address differs (a reload changes
    // none), ContentLoading and NavigationCompleted; for a same-document
    // navigation SourceChanged only; for one that does not commit
    // NavigationStarting and NavigationCompleted, the source left as it was.
    PageNavigationResult navigate_page(std::string uri, NavigationOutcome outcome);
    NewWindowResult raise_new_window_requested(std::string uri);
    // A string message (`as_string`), or any other JSON value (the string read fails).
    HResult raise_web_message(std::string source, std::string message, bool as_string = true);
    HResult raise_web_resource_requested(const std::shared_ptr<RecordedResourceRequest>& args);
    PermissionResult raise_permission_requested(PermissionKind kind);
    DownloadStartingResult raise_download_starting(
        const std::shared_ptr<RecordedDownload>& download, std::string proposed_path);
    // From any thread: the request is posted to the web view's thread and
    // raised there when it dispatches its messages.
    bool post_web_resource_requested(std::shared_ptr<RecordedResourceRequest> args);
    // From any thread: a web message posted the same way.
    bool post_web_message(std::string source, std::string message, bool as_string = true);

    // What the host asked for.
    std::vector<std::string> document_created_scripts() const;
    std::vector<std::string> executed_scripts() const;
    std::vector<std::string> resource_filters() const;
    std::string current_source() const;
    std::shared_ptr<WebResourceRequest> navigated_request() const;
    // Subscribed events by member name, e.g. "add_WebMessageReceived".
    std::vector<std::string> subscriptions() const;
    void* owner_thread_window() const { return owner_window_; }

  private:
    struct Handlers;
    std::unique_ptr<Handlers> handlers_;
    mutable std::mutex mutex_;
    std::vector<std::string> scripts_;
    std::vector<std::string> executed_;
    std::vector<std::string> filters_;
    std::vector<std::string> subscriptions_;
    std::string source_;
    std::string title_;
    std::shared_ptr<WebResourceRequest> navigated_request_;
    std::shared_ptr<Settings> settings_;
    std::shared_ptr<Profile> profile_;
    void* owner_window_ = nullptr;
    EventToken next_token_ = 1;
};

class RecordedController final : public Controller {
  public:
    RecordedController(NativeWindow parent, std::shared_ptr<RecordedWebView> web_view);
    ~RecordedController() override;
    HResult query(Interface which) override;
    HResult core_web_view2(std::shared_ptr<CoreWebView2>& out) override;
    HResult set_bounds(Rect bounds) override;
    HResult set_is_visible(bool visible) override;
    HResult move_focus(MoveFocusReason reason) override;
    HResult close() override;
    HResult set_default_background_color(Color color) override;
    HResult set_allow_external_drop(bool allow) override;

    NativeWindow parent() const { return parent_; }
    // The stand-in for the browser's window inside the parent (null when the
    // recorder was told not to make one, or after Close).
    NativeWindow browser_window() const { return browser_window_; }
    Rect bounds() const { return bounds_; }
    std::optional<bool> visible() const { return visible_; }
    bool closed() const { return closed_; }

  private:
    NativeWindow parent_;
    NativeWindow browser_window_ = nullptr;
    std::shared_ptr<RecordedWebView> web_view_;
    Rect bounds_;
    std::optional<bool> visible_;
    bool closed_ = false;
};

class RecordedEnvironment final : public Environment,
                                  public std::enable_shared_from_this<RecordedEnvironment> {
  public:
    RecordedEnvironment();
    ~RecordedEnvironment() override;
    HResult query(Interface which) override;
    HResult create_core_web_view2_controller(
        NativeWindow parent, Completion<std::shared_ptr<Controller>> completed) override;
    HResult create_web_resource_response(std::shared_ptr<Stream> content, std::int32_t status_code,
                                         std::string reason_phrase, std::string headers,
                                         std::shared_ptr<WebResourceResponse>& out) override;
    HResult create_web_resource_request(std::string uri, std::string method,
                                        std::shared_ptr<Stream> post_data, std::string headers,
                                        std::shared_ptr<WebResourceRequest>& out) override;
    HResult create_core_web_view2_controller_options(
        std::shared_ptr<ControllerOptions>& out) override;
    HResult create_core_web_view2_controller_with_options(
        NativeWindow parent, std::shared_ptr<ControllerOptions> options,
        Completion<std::shared_ptr<Controller>> completed) override;

  private:
    HResult start_controller(const char* member, NativeWindow parent,
                             Completion<std::shared_ptr<Controller>> completed);
};

// Live objects of the layer, for tests that check that every reference went.
int live_objects();

}  // namespace kestrane::webview2::recording

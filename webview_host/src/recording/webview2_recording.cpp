/*
 * Implements the webview2 interfaces with in-process recorded objects. Every call goes through the
 * Recorder singleton, which logs it as "Member(args)" and can fail it with a queued HRESULT,
 * withhold interfaces, or hold back asynchronous completions. Completions and posted events run on
 * a hidden message-only window belonging to the thread that started them, so that thread must pump
 * messages. create_environment_with_options starts the chain: its completion yields a
 * RecordedEnvironment, whose controller creation yields a RecordedController and a
 * RecordedWebView, each kept by the recorder through a weak pointer. The raise_ and post_ methods
 * fire events into subscribed handlers, and g_live counts live recorded objects.
 */
#include "webview_host/webview2_recording.hpp"

#include <windows.h>

#include <atomic>
#include <deque>
#include <map>
#include <utility>

namespace kestrane::webview2::recording {

namespace {

// Counts the recorded objects alive right now. Live members adjust it, and the web view,
// controller and environment adjust it directly in their constructors and destructors.
// live_objects reads it.
std::atomic<int> g_live{0};

// Declaring the copy constructor suppresses the implicit move constructor, so a moved owner also
// goes through Live(const Live&). That adds one to match the extra destructor call. Assignment
// leaves the count unchanged because no object is created or destroyed.
struct Live {
    Live() { g_live.fetch_add(1); }
    Live(const Live&) { g_live.fetch_add(1); }
    ~Live() { g_live.fetch_sub(1); }
};

std::string text(bool value) {
    return value ? "true" : "false";
}

// The alpha channel is logged first, e.g. a=255, r=255, g=0, b=0 logs "255,255,0,0".
std::string text(Color c) {
    return std::to_string(c.a) + "," + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
           std::to_string(c.b);
}

// The order is left, top, right, bottom, e.g. {0, 0, 800, 600} logs "0,0,800,600".
std::string text(Rect r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// Only whether a window was given is logged, never the handle value, so the log text does not vary
// with handle numbers.
std::string window_text(NativeWindow window) {
    return window ? "window" : "null";
}

// A private WM_APP-range message that runs a posted action. Its wparam carries a heap
// std::function pointer created by post_to_thread.
constexpr UINT kRunActionMessage = WM_APP + 0x3A1;
constexpr const wchar_t* kThreadWindowClass = L"KestraneRecordingLayerThreadWindow";
constexpr const wchar_t* kBrowserWindowClass = L"KestraneRecordingLayerBrowserWindow";

// Takes ownership of the action carried in wparam. It runs the action on this window's thread,
// then deletes it. Every other message goes to the default procedure.
LRESULT CALLBACK thread_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunActionMessage) {
        auto* action = reinterpret_cast<std::function<void()>*>(wparam);
        (*action)();
        delete action;
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Looks up the module that contains this code by an address inside it, without adding a reference.
// Both window classes and windows are then registered under this module even when the code sits in
// a DLL.
HINSTANCE own_module() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&thread_window_proc), &module);
    return module;
}

// call_once runs the registration a single time per process, and concurrent first callers wait for
// it. The browser class uses DefWindowProcW unchanged because its windows only need to exist as
// children of the controller's parent.
void register_classes() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW thread_class{};
        thread_class.lpfnWndProc = thread_window_proc;
        thread_class.hInstance = own_module();
        thread_class.lpszClassName = kThreadWindowClass;
        ::RegisterClassW(&thread_class);
        WNDCLASSW browser_class{};
        browser_class.lpfnWndProc = ::DefWindowProcW;
        browser_class.hInstance = own_module();
        browser_class.lpszClassName = kBrowserWindowClass;
        ::RegisterClassW(&browser_class);
    });
}

}  // namespace

// Each thread gets its own message-only window, created on first use and recreated if it was
// destroyed. Messages posted to it are handled by the thread that created it, so completions and
// events aimed here run only while that thread pumps messages.
void* thread_window() {
    thread_local HWND window = nullptr;
    if (!window || !::IsWindow(window)) {
        register_classes();
        window = ::CreateWindowExW(0, kThreadWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   own_module(), nullptr);
    }
    return window;
}

// The heap action is owned by the message once posting succeeds and is deleted by
// thread_window_proc. If PostMessageW fails, it is deleted here, false is returned and the action
// never runs.
bool post_to_thread(void* window, std::function<void()> action) {
    auto* cell = new std::function<void()>(std::move(action));
    if (!::PostMessageW(static_cast<HWND>(window), kRunActionMessage,
                        reinterpret_cast<WPARAM>(cell), 0)) {
        delete cell;
        return false;
    }
    return true;
}

// Zero means no counted recorded object is alive.
int live_objects() {
    return g_live.load();
}

// ---------------------------------------------------------------------------
// Recorder

struct Recorder::State {
    // Every recorded call as "Member(args)", in call order.
    std::vector<std::string> calls;
    // Per-member queue of HRESULTs. Each recorded call of that member pops one and returns it, so
    // queued codes are used in order.
    std::map<std::string, std::deque<HResult>> failures;
    // Per-member queue of HRESULTs that the next completions of that member receive instead of
    // success, one per operation started.
    std::map<std::string, std::deque<HResult>> completion_failures;
    // Interfaces whose QueryInterface and whose tagged members answer kNoInterface.
    std::set<Interface> withheld;
    // Members whose completions go into held instead of being posted, until deliver_held.
    std::set<std::string> held_members;
    // Held completions, each paired with the thread window of the thread that started it.
    std::vector<std::pair<void*, std::function<void()>>> held;
    // Actions run in order each time a member is recorded, before the call is logged.
    std::map<std::string, std::vector<std::function<void()>>> hooks;
    // Read by each RecordedController constructor. Defaults to true, so each new controller makes
    // a child window unless this is turned off.
    bool controller_makes_window = true;
    // These three keep the arguments of the latest environment creation, replaced on every
    // successful start.
    std::optional<EnvironmentOptions> options;
    std::optional<std::string> browser_folder;
    std::string user_data_folder;
    // Held weakly so the recorder never keeps the latest environment, controller or web view
    // alive.
    std::weak_ptr<RecordedEnvironment> environment;
    std::weak_ptr<RecordedController> controller;
    std::weak_ptr<RecordedWebView> web_view;
};

// A function-local static, so there is one recorder per process, built on first use.
Recorder& Recorder::get() {
    static Recorder recorder;
    return recorder;
}

// Every caller shown here holds mutex_ before calling, which keeps this lazy creation to a single
// State. The const_cast lets const accessors create it.
Recorder::State& Recorder::state() const {
    if (!state_)
        const_cast<Recorder*>(this)->state_ = std::make_shared<State>();
    return *state_;
}

void Recorder::reset() {
    std::shared_ptr<State> old;
    {
        std::lock_guard lock(mutex_);
        // A new State is installed rather than the old one emptied, so flags such as
        // controller_makes_window also return to their defaults.
        old = std::exchange(state_, std::make_shared<State>());
    }
    // Held completions may hold objects whose destructors record: drop them
    // outside the lock.
    old.reset();
}

std::vector<std::string> Recorder::calls() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it while other threads keep recording.
    return state().calls;
}

std::vector<std::string> Recorder::calls_starting_with(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& call : state().calls) {
        if (call.starts_with(prefix))
            out.push_back(call);
    }
    return out;
}

void Recorder::clear_calls() {
    std::lock_guard lock(mutex_);
    state().calls.clear();
}

// Each call queues one failure. For example, fail("X", E) twice makes the next two calls of X
// return E and the third return the normal result.
void Recorder::fail(std::string member, HResult code) {
    std::lock_guard lock(mutex_);
    state().failures[std::move(member)].push_back(code);
}

// Queued codes apply to operations started after this call. Each start of the member takes one
// code.
void Recorder::fail_completion(std::string member, HResult code) {
    std::lock_guard lock(mutex_);
    state().completion_failures[std::move(member)].push_back(code);
}

void Recorder::withhold(Interface which) {
    std::lock_guard lock(mutex_);
    state().withheld.insert(which);
}

// Only completions scheduled after this are held. Ones already posted still run.
void Recorder::hold_completions(std::string member) {
    std::lock_guard lock(mutex_);
    state().held_members.insert(std::move(member));
}

// The queue is taken and held_members is cleared under the lock, and posting happens after it is
// released. Each completion goes back to the window of the thread that started it, not the
// caller's. A completion whose post fails never runs.
void Recorder::deliver_held() {
    std::vector<std::pair<void*, std::function<void()>>> held;
    {
        std::lock_guard lock(mutex_);
        held = std::exchange(state().held, {});
        state().held_members.clear();
    }
    for (auto& [window, completion] : held)
        post_to_thread(window, std::move(completion));
}

// A hook stays registered for every later call of member until reset.
void Recorder::on_call(std::string member, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    state().hooks[std::move(member)].push_back(std::move(action));
}

void Recorder::set_controller_makes_window(bool value) {
    std::lock_guard lock(mutex_);
    state().controller_makes_window = value;
}

bool Recorder::controller_makes_window() const {
    std::lock_guard lock(mutex_);
    return state().controller_makes_window;
}

std::optional<EnvironmentOptions> Recorder::environment_options() const {
    std::lock_guard lock(mutex_);
    return state().options;
}

std::optional<std::string> Recorder::browser_executable_folder() const {
    std::lock_guard lock(mutex_);
    return state().browser_folder;
}

std::string Recorder::user_data_folder() const {
    std::lock_guard lock(mutex_);
    return state().user_data_folder;
}

std::shared_ptr<RecordedEnvironment> Recorder::environment() const {
    std::lock_guard lock(mutex_);
    return state().environment.lock();
}

std::shared_ptr<RecordedController> Recorder::controller() const {
    std::lock_guard lock(mutex_);
    return state().controller.lock();
}

std::shared_ptr<RecordedWebView> Recorder::web_view() const {
    std::lock_guard lock(mutex_);
    return state().web_view.lock();
}

// Hooks are copied out and run without the lock, so a hook may call Recorder methods itself. The
// call is logged only after its hooks have run. Then one queued failure for this exact member is
// popped, or a default Decision is returned when none is queued.
Recorder::Decision Recorder::record(std::string member, std::string arguments) {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(mutex_);
        auto found = state().hooks.find(member);
        if (found != state().hooks.end())
            hooks = found->second;
    }
    for (auto& hook : hooks)
        hook();
    std::lock_guard lock(mutex_);
    state().calls.push_back(member + "(" + arguments + ")");
    auto found = state().failures.find(member);
    if (found != state().failures.end() && !found->second.empty()) {
        const HResult code = found->second.front();
        found->second.pop_front();
        return {code};
    }
    return {};
}

bool Recorder::withheld(Interface which) const {
    std::lock_guard lock(mutex_);
    return state().withheld.contains(which);
}

// Pops one queued completion failure for member, or returns nullopt when none is queued.
std::optional<HResult> Recorder::take_completion_failure(const std::string& member) {
    std::lock_guard lock(mutex_);
    auto found = state().completion_failures.find(member);
    if (found == state().completion_failures.end() || found->second.empty())
        return std::nullopt;
    const HResult code = found->second.front();
    found->second.pop_front();
    return code;
}

void Recorder::complete_later(const std::string& member, std::function<void()> completion) {
    // The window is taken on the calling thread before the lock, so both held and direct
    // completions later run on the thread that started the operation.
    void* window = thread_window();
    {
        std::lock_guard lock(mutex_);
        if (state().held_members.contains(member)) {
            state().held.emplace_back(window, std::move(completion));
            return;
        }
    }
    post_to_thread(window, std::move(completion));
}

void Recorder::remember(const std::shared_ptr<RecordedEnvironment>& environment) {
    std::lock_guard lock(mutex_);
    state().environment = environment;
}

void Recorder::remember(const std::shared_ptr<RecordedController>& controller) {
    std::lock_guard lock(mutex_);
    state().controller = controller;
}

void Recorder::remember(const std::shared_ptr<RecordedWebView>& web_view) {
    std::lock_guard lock(mutex_);
    state().web_view = web_view;
}

// Each call overwrites all three values from any earlier creation.
void Recorder::remember_creation(const std::optional<std::string>& browser_folder,
                                 const std::string& user_data_folder,
                                 const EnvironmentOptions& options) {
    std::lock_guard lock(mutex_);
    state().browser_folder = browser_folder;
    state().user_data_folder = user_data_folder;
    state().options = options;
}

namespace {

Recorder& rec() {
    return Recorder::get();
}

// Records a call of a member of `which` (when given): a withheld interface
// answers kNoInterface.
HResult call(const char* member, std::string arguments,
             std::optional<Interface> which = std::nullopt) {
    // The call is logged and a queued failure consumed even when the interface is withheld.
    // Withholding then wins over that failure.
    const auto decision = rec().record(member, std::move(arguments));
    if (which && rec().withheld(*which))
        return kNoInterface;
    return decision.code;
}

// Logs a call such as "Settings.QueryInterface" with the interface name as its argument. Unlike
// call, a queued failure wins here over withholding.
HResult query_call(const char* object, Interface which) {
    const std::string member = std::string(object) + ".QueryInterface";
    const auto decision = rec().record(member, std::string(interface_name(which)));
    if (failed(decision.code))
        return decision.code;
    return rec().withheld(which) ? kNoInterface : kOk;
}

// Runs `completion` later with `value`, or with the failure chosen for `member`.
template <class T>
void complete(const char* member, Completion<T> completion, T value) {
    // The failure is chosen when the operation starts, not when the completion runs, so failures
    // queued in between do not affect it. On failure the completion gets T{} instead of value.
    const auto failure = rec().take_completion_failure(member);
    rec().complete_later(
        member, [completion = std::move(completion), value = std::move(value), failure]() mutable {
            if (failure)
                completion(*failure, T{});
            else
                completion(kOk, std::move(value));
        });
}

// ---------------------------------------------------------------------------
// Settings, profile, options

class RecordedSettings final : public Settings {
  public:
    // Setters on the base interface log and honour queued failures only. The later setters also
    // pass the versioned interface they belong to, so withholding that interface makes them return
    // kNoInterface.
    HResult query(Interface which) override { return query_call("Settings", which); }
    HResult set_is_status_bar_enabled(bool v) override {
        return call("Settings.put_IsStatusBarEnabled", text(v));
    }
    HResult set_are_default_context_menus_enabled(bool v) override {
        return call("Settings.put_AreDefaultContextMenusEnabled", text(v));
    }
    HResult set_is_zoom_control_enabled(bool v) override {
        return call("Settings.put_IsZoomControlEnabled", text(v));
    }
    HResult set_are_dev_tools_enabled(bool v) override {
        return call("Settings.put_AreDevToolsEnabled", text(v));
    }
    HResult set_is_script_enabled(bool v) override {
        return call("Settings.put_IsScriptEnabled", text(v));
    }
    HResult set_user_agent(std::string v) override {
        // The agent string is logged as given, not turned into text first.
        return call("Settings.put_UserAgent", v, Interface::Settings2);
    }
    HResult set_are_browser_accelerator_keys_enabled(bool v) override {
        return call("Settings.put_AreBrowserAcceleratorKeysEnabled", text(v), Interface::Settings3);
    }
    HResult set_is_pinch_zoom_enabled(bool v) override {
        return call("Settings.put_IsPinchZoomEnabled", text(v), Interface::Settings5);
    }
    HResult set_is_swipe_navigation_enabled(bool v) override {
        return call("Settings.put_IsSwipeNavigationEnabled", text(v), Interface::Settings6);
    }
    HResult set_is_non_client_region_support_enabled(bool v) override {
        return call("Settings.put_IsNonClientRegionSupportEnabled", text(v), Interface::Settings9);
    }

  private:
    // Keeps each settings object in g_live for as long as it exists.
    Live live_;
};

class RecordedProfile final : public Profile {
  public:
    HResult query(Interface which) override { return query_call("Profile", which); }
    HResult set_preferred_color_scheme(PreferredColorScheme scheme) override {
        return call("Profile.put_PreferredColorScheme", std::to_string(static_cast<int>(scheme)));
    }
    // Nothing is scheduled when the synchronous call fails. Otherwise the completion reports the
    // extension path back as its result.
    HResult add_browser_extension(std::string path, Completion<std::string> completed) override {
        const HResult hr = call("Profile.AddBrowserExtension", path, Interface::Profile7);
        if (failed(hr))
            return hr;
        complete<std::string>("Profile.AddBrowserExtension", std::move(completed), path);
        return kOk;
    }

  private:
    Live live_;
};

class RecordedControllerOptions final : public ControllerOptions {
  public:
    // Each setter logs its argument. The background colour setter also depends on
    // ControllerOptions3.
    HResult query(Interface which) override { return query_call("ControllerOptions", which); }
    HResult set_is_in_private_mode_enabled(bool v) override {
        return call("ControllerOptions.put_IsInPrivateModeEnabled", text(v));
    }
    HResult set_default_background_color(Color c) override {
        return call("ControllerOptions.put_DefaultBackgroundColor", text(c),
                    Interface::ControllerOptions3);
    }

  private:
    Live live_;
};

// A request made by the host (navigation with headers) or by the page.
class RecordedRequest final : public WebResourceRequest {
  public:
    // on_read is called on every read of the content stream. A null on_read disables counting.
    RecordedRequest(PageRequest request, std::function<void()> on_read)
        : request_(std::move(request)), on_read_(std::move(on_read)) {}
    HResult uri(std::string& out) override {
        out = request_.uri;
        return kOk;
    }
    HResult method(std::string& out) override {
        out = request_.method;
        return kOk;
    }
    HResult headers(std::vector<HttpHeader>& out) override {
        out = request_.headers;
        return kOk;
    }
    // Each call builds a new stream over a copy of the body, so separate calls do not share read
    // progress. A request with no body gives a null stream and still returns kOk.
    HResult content(std::shared_ptr<Stream>& out) override {
        out = nullptr;
        if (request_.body)
            out = std::make_shared<CountingStream>(*request_.body, on_read_);
        return kOk;
    }
    const PageRequest& page_request() const { return request_; }

  private:
    class CountingStream final : public Stream {
      public:
        CountingStream(std::vector<std::byte> bytes, std::function<void()> on_read)
            : stream_(std::move(bytes)), on_read_(std::move(on_read)) {}
        // on_read_ runs before every read, including reads that return no bytes.
        HResult read(std::span<std::byte> buffer, std::uint32_t& bytes_read) override {
            if (on_read_)
                on_read_();
            return stream_.read(buffer, bytes_read);
        }

      private:
        MemoryStream stream_;
        std::function<void()> on_read_;
    };
    PageRequest request_;
    std::function<void()> on_read_;
    Live live_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Resource requests

struct RecordedResourceRequest::State {
    // Shared by the args object, the request's read callback and any deferral. The callback and
    // deferral reach it through weak pointers, so reads or completions after the args are gone
    // change nothing.
    std::mutex mutex;
    std::shared_ptr<RecordedRequest> request;
    std::shared_ptr<WebResourceResponse> response;
    bool deferred = false;
    bool completed = false;
    // Stays 0 until a deferral completes, then holds the completing thread's ID.
    std::uint32_t completed_on = 0;
    int reads = 0;
};

namespace {
class RecordedDeferral final : public Deferral {
  public:
    explicit RecordedDeferral(std::function<HResult()> on_complete)
        : on_complete_(std::move(on_complete)) {}
    HResult complete() override { return on_complete_(); }

  private:
    std::function<HResult()> on_complete_;
    Live live_;
};
}  // namespace

RecordedResourceRequest::RecordedResourceRequest(PageRequest request)
    : state_(std::make_shared<State>()) {
    // A weak capture, because the state owns the request and the request owns this callback, so a
    // shared capture would form a cycle.
    std::weak_ptr<State> weak = state_;
    state_->request = std::make_shared<RecordedRequest>(std::move(request), [weak] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            ++state->reads;
        }
    });
}

HResult RecordedResourceRequest::request(std::shared_ptr<WebResourceRequest>& out) {
    const HResult hr = call("WebResourceRequestedEventArgs.get_Request", "");
    if (failed(hr))
        return hr;
    std::lock_guard lock(state_->mutex);
    out = state_->request;
    return kOk;
}

HResult RecordedResourceRequest::set_response(std::shared_ptr<WebResourceResponse> response) {
    // Logs the status code, or "null" for a null response, which is stored as well.
    const HResult hr = call("WebResourceRequestedEventArgs.put_Response",
                            response ? std::to_string(response->status_code) : "null");
    if (failed(hr))
        return hr;
    std::lock_guard lock(state_->mutex);
    state_->response = std::move(response);
    return kOk;
}

// deferred is set on every successful call, and each call returns a new deferral. Completing any
// one of them marks the request completed.
HResult RecordedResourceRequest::get_deferral(std::shared_ptr<Deferral>& out) {
    const HResult hr = call("WebResourceRequestedEventArgs.GetDeferral", "");
    if (failed(hr))
        return hr;
    std::weak_ptr<State> weak = state_;
    {
        std::lock_guard lock(state_->mutex);
        state_->deferred = true;
    }
    out = std::make_shared<RecordedDeferral>([weak]() -> HResult {
        // Deferral.Complete is logged and can be failed. On failure, completed stays false.
        const HResult result = call("Deferral.Complete", "");
        if (failed(result))
            return result;
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->completed = true;
            // Kept so deferral_thread can report which thread completed the deferral.
            state->completed_on = ::GetCurrentThreadId();
        }
        return kOk;
    });
    return kOk;
}

std::shared_ptr<WebResourceResponse> RecordedResourceRequest::response() const {
    std::lock_guard lock(state_->mutex);
    return state_->response;
}
bool RecordedResourceRequest::deferred() const {
    std::lock_guard lock(state_->mutex);
    return state_->deferred;
}
bool RecordedResourceRequest::deferral_completed() const {
    std::lock_guard lock(state_->mutex);
    return state_->completed;
}
std::uint32_t RecordedResourceRequest::deferral_thread() const {
    std::lock_guard lock(state_->mutex);
    return state_->completed_on;
}
int RecordedResourceRequest::content_reads() const {
    std::lock_guard lock(state_->mutex);
    return state_->reads;
}

// ---------------------------------------------------------------------------
// Downloads

RecordedDownload::RecordedDownload(std::string uri, std::string result_file_path)
    : path(std::move(result_file_path)), uri_(std::move(uri)) {}

// Getters log first and write out only when the call succeeds.
HResult RecordedDownload::uri(std::string& out) {
    const HResult hr = call("DownloadOperation.get_Uri", "");
    if (succeeded(hr))
        out = uri_;
    return hr;
}
HResult RecordedDownload::state(DownloadState& out) {
    const HResult hr = call("DownloadOperation.get_State", "");
    if (succeeded(hr))
        out = current;
    return hr;
}
HResult RecordedDownload::result_file_path(std::string& out) {
    const HResult hr = call("DownloadOperation.get_ResultFilePath", "");
    if (succeeded(hr))
        out = path;
    return hr;
}
HResult RecordedDownload::add_state_changed(
    std::function<HResult(const std::shared_ptr<DownloadOperation>& sender)> handler,
    EventToken& token) {
    const HResult hr = call("DownloadOperation.add_StateChanged", "");
    if (failed(hr))
        return hr;
    handlers.push_back(std::move(handler));
    // The token is the handler's 1-based position, e.g. the third subscription gets 3.
    token = static_cast<EventToken>(handlers.size());
    return kOk;
}
// The state is updated before handlers run. A copy of the list is iterated, so handlers added
// during the callbacks are not called this round. The first failing handler stops the rest and its
// HRESULT is returned. change_state itself is not logged.
HResult RecordedDownload::change_state(DownloadState state) {
    current = state;
    auto self = shared_from_this();
    for (auto& handler : std::vector(handlers)) {
        const HResult hr = handler(self);
        if (failed(hr))
            return hr;
    }
    return kOk;
}

namespace {

// Values set by handlers are kept in optionals, so the raiser can tell "never set" from "set to
// false".
class RecordedNavigationStarting final : public NavigationStartingEventArgs {
  public:
    explicit RecordedNavigationStarting(std::string uri) : uri_(std::move(uri)) {}
    HResult uri(std::string& out) override {
        const HResult hr = call("NavigationStartingEventArgs.get_Uri", "");
        if (succeeded(hr))
            out = uri_;
        return hr;
    }
    HResult set_cancel(bool value) override {
        const HResult hr = call("NavigationStartingEventArgs.put_Cancel", text(value));
        if (succeeded(hr))
            cancel = value;
        return hr;
    }
    // Set only when put_Cancel succeeds, and read by raise_navigation_starting.
    std::optional<bool> cancel;

  private:
    std::string uri_;
};

class RecordedSourceChanged final : public SourceChangedEventArgs {
  public:
    // The flag comes from whoever raises the event. The getter only logs the read and returns it.
    explicit RecordedSourceChanged(bool is_new_document) : is_new_document_(is_new_document) {}
    HResult is_new_document(bool& out) override {
        const HResult hr = call("SourceChangedEventArgs.get_IsNewDocument", "");
        if (succeeded(hr))
            out = is_new_document_;
        return hr;
    }

  private:
    bool is_new_document_;
};

class RecordedNewWindow final : public NewWindowRequestedEventArgs {
  public:
    explicit RecordedNewWindow(std::string uri) : uri_(std::move(uri)) {}
    HResult uri(std::string& out) override {
        const HResult hr = call("NewWindowRequestedEventArgs.get_Uri", "");
        if (succeeded(hr))
            out = uri_;
        return hr;
    }
    HResult set_handled(bool value) override {
        const HResult hr = call("NewWindowRequestedEventArgs.put_Handled", text(value));
        if (succeeded(hr))
            handled = value;
        return hr;
    }
    // Set only when put_Handled succeeds, and read by raise_new_window_requested.
    std::optional<bool> handled;

  private:
    std::string uri_;
};

class RecordedWebMessage final : public WebMessageReceivedEventArgs {
  public:
    RecordedWebMessage(std::string source, std::string message, bool as_string)
        : source_(std::move(source)), message_(std::move(message)), as_string_(as_string) {}
    HResult source(std::string& out) override {
        const HResult hr = call("WebMessageReceivedEventArgs.get_Source", "");
        if (succeeded(hr))
            out = source_;
        return hr;
    }
    // A message sent as JSON returns kInvalidArg and leaves out untouched.
    HResult try_get_web_message_as_string(std::string& out) override {
        const HResult hr = call("WebMessageReceivedEventArgs.TryGetWebMessageAsString", "");
        if (failed(hr))
            return hr;
        if (!as_string_)
            return kInvalidArg;
        out = message_;
        return kOk;
    }
    HResult web_message_as_json(std::string& out) override {
        const HResult hr = call("WebMessageReceivedEventArgs.get_WebMessageAsJson", "");
        if (failed(hr))
            return hr;
        // A string message is wrapped in quotes, e.g. hi becomes "hi". A JSON message is returned
        // as is.
        out = as_string_ ? "\"" + message_ + "\"" : message_;
        return kOk;
    }

  private:
    std::string source_;
    std::string message_;
    bool as_string_;
};

class RecordedPermission final : public PermissionRequestedEventArgs {
  public:
    // The kind is fixed at construction. State stays nullopt until a handler's put_State succeeds.
    explicit RecordedPermission(PermissionKind kind) : kind_(kind) {}
    HResult permission_kind(PermissionKind& out) override {
        const HResult hr = call("PermissionRequestedEventArgs.get_PermissionKind", "");
        if (succeeded(hr))
            out = kind_;
        return hr;
    }
    HResult set_state(PermissionState value) override {
        const HResult hr =
            call("PermissionRequestedEventArgs.put_State", std::to_string(static_cast<int>(value)));
        if (succeeded(hr))
            state = value;
        return hr;
    }
    std::optional<PermissionState> state;

  private:
    PermissionKind kind_;
};

class RecordedDownloadStarting final : public DownloadStartingEventArgs {
  public:
    // download_ and the path fields are public, so raise_download_starting reads the final path
    // and flags after all handlers have run.
    RecordedDownloadStarting(std::shared_ptr<RecordedDownload> download, std::string proposed)
        : download_(std::move(download)), path(std::move(proposed)) {}
    HResult download_operation(std::shared_ptr<DownloadOperation>& out) override {
        const HResult hr = call("DownloadStartingEventArgs.get_DownloadOperation", "");
        if (succeeded(hr))
            out = download_;
        return hr;
    }
    HResult result_file_path(std::string& out) override {
        const HResult hr = call("DownloadStartingEventArgs.get_ResultFilePath", "");
        if (succeeded(hr))
            out = path;
        return hr;
    }
    HResult set_result_file_path(std::string value) override {
        const HResult hr = call("DownloadStartingEventArgs.put_ResultFilePath", value);
        if (succeeded(hr))
            path = std::move(value);
        return hr;
    }
    HResult set_handled(bool value) override {
        const HResult hr = call("DownloadStartingEventArgs.put_Handled", text(value));
        if (succeeded(hr))
            handled = value;
        return hr;
    }
    HResult set_cancel(bool value) override {
        const HResult hr = call("DownloadStartingEventArgs.put_Cancel", text(value));
        if (succeeded(hr))
            cancel = value;
        return hr;
    }
    std::shared_ptr<RecordedDownload> download_;
    std::string path;
    std::optional<bool> handled;
    std::optional<bool> cancel;
};

}  // namespace

// ---------------------------------------------------------------------------
// The core web view

struct RecordedWebView::Handlers {
    // One list per event, and handlers run in subscription order.
    std::vector<SenderHandler> window_close_requested;
    std::vector<SenderHandler> document_title_changed;
    std::vector<SenderHandler> content_loading;
    std::vector<SenderHandler> navigation_completed;
    std::vector<EventHandler<NavigationStartingEventArgs>> navigation_starting;
    std::vector<EventHandler<SourceChangedEventArgs>> source_changed;
    std::vector<EventHandler<NewWindowRequestedEventArgs>> new_window_requested;
    std::vector<EventHandler<WebMessageReceivedEventArgs>> web_message_received;
    std::vector<EventHandler<WebResourceRequestedEventArgs>> web_resource_requested;
    std::vector<EventHandler<PermissionRequestedEventArgs>> permission_requested;
    std::vector<EventHandler<DownloadStartingEventArgs>> download_starting;
};

// The window is the constructing thread's message window, so events posted through this web view
// run on that thread.
RecordedWebView::RecordedWebView()
    : handlers_(std::make_unique<Handlers>()),
      settings_(std::make_shared<RecordedSettings>()),
      profile_(std::make_shared<RecordedProfile>()),
      owner_window_(thread_window()) {
    // Counted directly rather than through a Live member.
    g_live.fetch_add(1);
}

RecordedWebView::~RecordedWebView() {
    g_live.fetch_sub(1);
}

HResult RecordedWebView::query(Interface which) {
    return query_call("CoreWebView2", which);
}

HResult RecordedWebView::settings(std::shared_ptr<Settings>& out) {
    const HResult hr = call("CoreWebView2.get_Settings", "");
    if (succeeded(hr))
        out = settings_;
    return hr;
}

HResult RecordedWebView::source(std::string& out) {
    const HResult hr = call("CoreWebView2.get_Source", "");
    if (succeeded(hr)) {
        std::lock_guard lock(mutex_);
        out = source_;
    }
    return hr;
}

HResult RecordedWebView::document_title(std::string& out) {
    const HResult hr = call("CoreWebView2.get_DocumentTitle", "");
    if (succeeded(hr)) {
        std::lock_guard lock(mutex_);
        out = title_;
    }
    return hr;
}

// source_ changes only on success. No navigation events are raised here; navigate_page raises
// those.
HResult RecordedWebView::navigate(std::string uri) {
    const HResult hr = call("CoreWebView2.Navigate", uri);
    if (succeeded(hr)) {
        std::lock_guard lock(mutex_);
        source_ = std::move(uri);
    }
    return hr;
}

HResult RecordedWebView::navigate_to_string(std::string html) {
    const HResult hr = call("CoreWebView2.NavigateToString", html);
    if (succeeded(hr)) {
        std::lock_guard lock(mutex_);
        // Navigating to a string always sets the source to about:blank.
        source_ = "about:blank";
    }
    return hr;
}

HResult RecordedWebView::add_script_to_execute_on_document_created(
    std::string script, Completion<std::string> completed) {
    const HResult hr = call("CoreWebView2.AddScriptToExecuteOnDocumentCreated", script);
    if (failed(hr))
        return hr;
    std::string id;
    {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(script));
        // Ids count up from 1, e.g. the second script gets "script-2".
        id = "script-" + std::to_string(scripts_.size());
    }
    complete<std::string>("CoreWebView2.AddScriptToExecuteOnDocumentCreated", std::move(completed),
                          std::move(id));
    return kOk;
}

HResult RecordedWebView::execute_script(std::string script, Completion<std::string> completed) {
    const HResult hr = call("CoreWebView2.ExecuteScript", script);
    if (failed(hr))
        return hr;
    {
        std::lock_guard lock(mutex_);
        executed_.push_back(std::move(script));
    }
    // ExecuteScript always completes with the JSON text null, unless a completion failure is
    // queued.
    complete<std::string>("CoreWebView2.ExecuteScript", std::move(completed), "null");
    return kOk;
}

HResult RecordedWebView::add_web_resource_requested_filter(std::string uri,
                                                           WebResourceContext context) {
    // The context is logged as its integer value, but only the URI is kept in filters_.
    const HResult hr = call("CoreWebView2.AddWebResourceRequestedFilter",
                            uri + "," + std::to_string(static_cast<int>(context)));
    if (succeeded(hr)) {
        std::lock_guard lock(mutex_);
        filters_.push_back(std::move(uri));
    }
    return hr;
}

HResult RecordedWebView::add_web_resource_requested_filter_with_request_source_kinds(
    std::string uri, WebResourceContext context, std::uint32_t kinds) {
    const HResult hr =
        call("CoreWebView2.AddWebResourceRequestedFilterWithRequestSourceKinds",
             uri + "," + std::to_string(static_cast<int>(context)) + "," + std::to_string(kinds),
             Interface::CoreWebView2_22);
    if (succeeded(hr)) {
        std::lock_guard lock(mutex_);
        filters_.push_back(std::move(uri));
    }
    return hr;
}

namespace {
// The member is logged with no arguments, and failures and withholding are honoured. Then the
// handler is stored, along with the member name after its first '.', e.g.
// "CoreWebView2.add_ContentLoading" is kept as "add_ContentLoading". Tokens come from one counter
// shared by all events, so no two subscriptions get the same token.
template <class Handler>
HResult subscribe(const char* member, std::optional<Interface> which, std::mutex& mutex,
                  std::vector<std::string>& subscriptions, EventToken& next,
                  std::vector<Handler>& list, Handler handler, EventToken& token) {
    const HResult hr = call(member, "", which);
    if (failed(hr))
        return hr;
    std::lock_guard lock(mutex);
    list.push_back(std::move(handler));
    subscriptions.push_back(std::string(member).substr(std::string_view(member).find('.') + 1));
    token = next++;
    return kOk;
}
}  // namespace

// Each expansion defines one add_ method that calls subscribe with its log name, handler list and
// required interface. Only add_DownloadStarting depends on an interface, CoreWebView2_4.
#define KESTRANE_RECORDED_SUBSCRIBE(method, member, list, HandlerType, which)                   \
    HResult RecordedWebView::method(HandlerType handler, EventToken& token) {                   \
        return subscribe<HandlerType>("CoreWebView2." member, which, mutex_, subscriptions_,    \
                                      next_token_, handlers_->list, std::move(handler), token); \
    }

KESTRANE_RECORDED_SUBSCRIBE(add_window_close_requested, "add_WindowCloseRequested",
                            window_close_requested, SenderHandler, std::nullopt)
KESTRANE_RECORDED_SUBSCRIBE(add_document_title_changed, "add_DocumentTitleChanged",
                            document_title_changed, SenderHandler, std::nullopt)
KESTRANE_RECORDED_SUBSCRIBE(add_content_loading, "add_ContentLoading", content_loading,
                            SenderHandler, std::nullopt)
KESTRANE_RECORDED_SUBSCRIBE(add_navigation_completed, "add_NavigationCompleted",
                            navigation_completed, SenderHandler, std::nullopt)
KESTRANE_RECORDED_SUBSCRIBE(add_navigation_starting, "add_NavigationStarting", navigation_starting,
                            EventHandler<NavigationStartingEventArgs>, std::nullopt)
KESTRANE_RECORDED_SUBSCRIBE(add_source_changed, "add_SourceChanged", source_changed,
                            EventHandler<SourceChangedEventArgs>, std::nullopt)
KESTRANE_RECORDED_SUBSCRIBE(add_new_window_requested, "add_NewWindowRequested",
                            new_window_requested, EventHandler<NewWindowRequestedEventArgs>,
                            std::nullopt)
KESTRANE_RECORDED_SUBSCRIBE(add_web_message_received, "add_WebMessageReceived",
                            web_message_received, EventHandler<WebMessageReceivedEventArgs>,
                            std::nullopt)
KESTRANE_RECORDED_SUBSCRIBE(add_web_resource_requested, "add_WebResourceRequested",
                            web_resource_requested, EventHandler<WebResourceRequestedEventArgs>,
                            std::nullopt)
KESTRANE_RECORDED_SUBSCRIBE(add_permission_requested, "add_PermissionRequested",
                            permission_requested, EventHandler<PermissionRequestedEventArgs>,
                            std::nullopt)
KESTRANE_RECORDED_SUBSCRIBE(add_download_starting, "add_DownloadStarting", download_starting,
                            EventHandler<DownloadStartingEventArgs>, Interface::CoreWebView2_4)

#undef KESTRANE_RECORDED_SUBSCRIBE

HResult RecordedWebView::navigate_with_web_resource_request(
    std::shared_ptr<WebResourceRequest> request) {
    // The URI is read before logging, so the log shows it. A null request logs an empty URI and is
    // stored as null on success.
    std::string uri;
    if (request)
        request->uri(uri);
    const HResult hr =
        call("CoreWebView2.NavigateWithWebResourceRequest", uri, Interface::CoreWebView2_2);
    if (succeeded(hr)) {
        std::lock_guard lock(mutex_);
        navigated_request_ = std::move(request);
        source_ = std::move(uri);
    }
    return hr;
}

HResult RecordedWebView::profile(std::shared_ptr<Profile>& out) {
    const HResult hr = call("CoreWebView2.get_Profile", "", Interface::CoreWebView2_13);
    if (succeeded(hr))
        out = profile_;
    return hr;
}

namespace {
// Handlers are copied under the lock and run without it, so a handler may subscribe or read the
// web view. New subscriptions take effect on the next raise.
template <class List>
List copy_of(std::mutex& mutex, const List& list) {
    std::lock_guard lock(mutex);
    return list;
}
}  // namespace

HResult RecordedWebView::raise_window_close_requested() {
    // shared_from_this requires that a shared_ptr already owns this web view.
    auto self = shared_from_this();
    for (auto& handler : copy_of(mutex_, handlers_->window_close_requested)) {
        if (const HResult hr = handler(self); failed(hr))
            return hr;
    }
    return kOk;
}

HResult RecordedWebView::raise_document_title_changed(std::string title) {
    {
        std::lock_guard lock(mutex_);
        // The title is stored before the handlers run, so get_DocumentTitle inside a handler
        // returns the new title.
        title_ = std::move(title);
    }
    auto self = shared_from_this();
    for (auto& handler : copy_of(mutex_, handlers_->document_title_changed)) {
        if (const HResult hr = handler(self); failed(hr))
            return hr;
    }
    return kOk;
}

HResult RecordedWebView::raise_content_loading() {
    auto self = shared_from_this();
    for (auto& handler : copy_of(mutex_, handlers_->content_loading)) {
        if (const HResult hr = handler(self); failed(hr))
            return hr;
    }
    return kOk;
}

HResult RecordedWebView::raise_navigation_completed() {
    auto self = shared_from_this();
    for (auto& handler : copy_of(mutex_, handlers_->navigation_completed)) {
        if (const HResult hr = handler(self); failed(hr))
            return hr;
    }
    return kOk;
}

// All handlers share one args object. The first failing handler stops the loop and its code is
// kept. cancel is read afterwards, so a cancel set before the failure still counts.
NavigationStartingResult RecordedWebView::raise_navigation_starting(std::string uri) {
    auto args = std::make_shared<RecordedNavigationStarting>(std::move(uri));
    NavigationStartingResult result;
    auto self = shared_from_this();
    for (auto& handler : copy_of(mutex_, handlers_->navigation_starting)) {
        result.handler_result = handler(self, args);
        if (failed(result.handler_result))
            break;
    }
    result.cancel = args->cancel;
    return result;
}

HResult RecordedWebView::raise_source_changed(std::string uri, bool is_new_document) {
    {
        std::lock_guard lock(mutex_);
        // The source is updated before handlers run, so get_Source inside a handler returns the
        // new URI.
        source_ = std::move(uri);
    }
    auto args = std::make_shared<RecordedSourceChanged>(is_new_document);
    auto self = shared_from_this();
    for (auto& handler : copy_of(mutex_, handlers_->source_changed)) {
        if (const HResult hr = handler(self, args); failed(hr))
            return hr;
    }
    return kOk;
}

// SameDocument raises only SourceChanged with is_new_document false. Any other outcome raises
// NavigationStarting, and a cancel then raises only NavigationCompleted. NewDocument raises
// SourceChanged only when the URI differs from the current source, then ContentLoading, and marks
// the result committed. Any other outcome raises NavigationCompleted without committing.
PageNavigationResult RecordedWebView::navigate_page(std::string uri, NavigationOutcome outcome) {
    PageNavigationResult result;
    if (outcome == NavigationOutcome::SameDocument) {
        result.source_changed = raise_source_changed(std::move(uri), false);
        return result;
    }
    // The URI is copied here because the NewDocument branch still needs it.
    result.starting = raise_navigation_starting(uri);
    if (result.starting.cancel.value_or(false)) {
        result.navigation_completed = raise_navigation_completed();
        return result;
    }
    if (outcome == NavigationOutcome::NewDocument) {
        // For example, with the source already "a", navigate_page("a", NewDocument) skips
        // SourceChanged but still raises ContentLoading.
        if (uri != current_source())
            result.source_changed = raise_source_changed(std::move(uri), true);
        result.content_loading = raise_content_loading();
        result.committed = true;
    }
    result.navigation_completed = raise_navigation_completed();
    return result;
}

NewWindowResult RecordedWebView::raise_new_window_requested(std::string uri) {
    auto args = std::make_shared<RecordedNewWindow>(std::move(uri));
    NewWindowResult result;
    auto self = shared_from_this();
    for (auto& handler : copy_of(mutex_, handlers_->new_window_requested)) {
        result.handler_result = handler(self, args);
        if (failed(result.handler_result))
            break;
    }
    result.handled = args->handled;
    return result;
}

HResult RecordedWebView::raise_web_message(std::string source, std::string message,
                                           bool as_string) {
    auto args =
        std::make_shared<RecordedWebMessage>(std::move(source), std::move(message), as_string);
    auto self = shared_from_this();
    for (auto& handler : copy_of(mutex_, handlers_->web_message_received)) {
        if (const HResult hr = handler(self, args); failed(hr))
            return hr;
    }
    return kOk;
}

HResult RecordedWebView::raise_web_resource_requested(
    const std::shared_ptr<RecordedResourceRequest>& args) {
    auto self = shared_from_this();
    for (auto& handler : copy_of(mutex_, handlers_->web_resource_requested)) {
        if (const HResult hr = handler(self, args); failed(hr))
            return hr;
    }
    return kOk;
}

// The first failing handler stops the loop. Whatever state handlers set before that is still
// reported.
PermissionResult RecordedWebView::raise_permission_requested(PermissionKind kind) {
    auto args = std::make_shared<RecordedPermission>(kind);
    PermissionResult result;
    auto self = shared_from_this();
    for (auto& handler : copy_of(mutex_, handlers_->permission_requested)) {
        result.handler_result = handler(self, args);
        if (failed(result.handler_result))
            break;
    }
    result.state = args->state;
    return result;
}

DownloadStartingResult RecordedWebView::raise_download_starting(
    const std::shared_ptr<RecordedDownload>& download, std::string proposed_path) {
    // The proposed path starts in args->path. Each handler's successful put_ResultFilePath
    // replaces it, and the result reports the last one.
    auto args = std::make_shared<RecordedDownloadStarting>(download, std::move(proposed_path));
    DownloadStartingResult result;
    auto self = shared_from_this();
    for (auto& handler : copy_of(mutex_, handlers_->download_starting)) {
        result.handler_result = handler(self, args);
        if (failed(result.handler_result))
            break;
    }
    result.handled = args->handled;
    result.cancel = args->cancel;
    result.result_file_path = args->path;
    return result;
}

// The event runs later on the owner thread. The weak pointer skips it if the web view is gone by
// then, while args is held strongly until it runs. Returns false when posting fails.
bool RecordedWebView::post_web_resource_requested(std::shared_ptr<RecordedResourceRequest> args) {
    std::weak_ptr<RecordedWebView> weak = weak_from_this();
    return post_to_thread(owner_window_, [weak, args = std::move(args)] {
        if (auto self = weak.lock())
            self->raise_web_resource_requested(args);
    });
}

bool RecordedWebView::post_web_message(std::string source, std::string message, bool as_string) {
    // Same path as post_web_resource_requested. The source and message are moved into the action
    // and delivered on the owner thread.
    std::weak_ptr<RecordedWebView> weak = weak_from_this();
    return post_to_thread(
        owner_window_, [weak, source = std::move(source), message = std::move(message), as_string] {
            if (auto self = weak.lock())
                self->raise_web_message(source, message, as_string);
        });
}

std::vector<std::string> RecordedWebView::document_created_scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}
std::vector<std::string> RecordedWebView::executed_scripts() const {
    std::lock_guard lock(mutex_);
    return executed_;
}
std::vector<std::string> RecordedWebView::resource_filters() const {
    std::lock_guard lock(mutex_);
    return filters_;
}
std::string RecordedWebView::current_source() const {
    std::lock_guard lock(mutex_);
    return source_;
}
std::shared_ptr<WebResourceRequest> RecordedWebView::navigated_request() const {
    std::lock_guard lock(mutex_);
    return navigated_request_;
}
std::vector<std::string> RecordedWebView::subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscriptions_;
}

// ---------------------------------------------------------------------------
// Controller

RecordedController::RecordedController(NativeWindow parent,
                                       std::shared_ptr<RecordedWebView> web_view)
    : parent_(parent), web_view_(std::move(web_view)) {
    g_live.fetch_add(1);
    // The child window is created only when the recorder flag is set, and it is placed under the
    // given parent with zero size.
    if (rec().controller_makes_window()) {
        register_classes();
        browser_window_ =
            ::CreateWindowExW(0, kBrowserWindowClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                              static_cast<HWND>(parent), nullptr, own_module(), nullptr);
    }
}

RecordedController::~RecordedController() {
    g_live.fetch_sub(1);
}

HResult RecordedController::query(Interface which) {
    return query_call("Controller", which);
}

HResult RecordedController::core_web_view2(std::shared_ptr<CoreWebView2>& out) {
    const HResult hr = call("Controller.get_CoreWebView2", "");
    if (succeeded(hr))
        out = web_view_;
    return hr;
}

HResult RecordedController::set_bounds(Rect bounds) {
    const HResult hr = call("Controller.put_Bounds", text(bounds));
    if (succeeded(hr))
        bounds_ = bounds;
    return hr;
}

HResult RecordedController::set_is_visible(bool visible) {
    const HResult hr = call("Controller.put_IsVisible", text(visible));
    if (succeeded(hr))
        visible_ = visible;
    return hr;
}

HResult RecordedController::move_focus(MoveFocusReason reason) {
    return call("Controller.MoveFocus", std::to_string(static_cast<int>(reason)));
}

// closed_ is set and the child window destroyed only when Controller.Close succeeds. IsWindow
// skips a window that is already gone, for example destroyed along with its parent.
HResult RecordedController::close() {
    const HResult hr = call("Controller.Close", "");
    if (failed(hr))
        return hr;
    closed_ = true;
    if (browser_window_ && ::IsWindow(static_cast<HWND>(browser_window_)))
        ::DestroyWindow(static_cast<HWND>(browser_window_));
    browser_window_ = nullptr;
    return kOk;
}

HResult RecordedController::set_default_background_color(Color color) {
    return call("Controller.put_DefaultBackgroundColor", text(color), Interface::Controller2);
}

HResult RecordedController::set_allow_external_drop(bool allow) {
    return call("Controller.put_AllowExternalDrop", text(allow), Interface::Controller4);
}

// ---------------------------------------------------------------------------
// Environment

RecordedEnvironment::RecordedEnvironment() {
    g_live.fetch_add(1);
}
RecordedEnvironment::~RecordedEnvironment() {
    g_live.fetch_sub(1);
}

HResult RecordedEnvironment::query(Interface which) {
    return query_call("Environment", which);
}

// The failure is chosen now, but the web view and controller are made only when the completion
// runs on the calling thread's window. That makes the web view's owner window that thread's
// window. Both are remembered before completed is called, so the recorder can return them from
// inside the callback.
HResult RecordedEnvironment::start_controller(const char* member, NativeWindow parent,
                                              Completion<std::shared_ptr<Controller>> completed) {
    const auto failure = rec().take_completion_failure(member);
    rec().complete_later(member, [parent, failure, completed = std::move(completed)] {
        if (failure) {
            completed(*failure, nullptr);
            return;
        }
        auto web_view = std::make_shared<RecordedWebView>();
        auto controller = std::make_shared<RecordedController>(parent, web_view);
        rec().remember(web_view);
        rec().remember(controller);
        completed(kOk, std::move(controller));
    });
    return kOk;
}

HResult RecordedEnvironment::create_core_web_view2_controller(
    NativeWindow parent, Completion<std::shared_ptr<Controller>> completed) {
    // Both creation members log first. A synchronous failure returns before any completion is
    // scheduled.
    const HResult hr = call("Environment.CreateCoreWebView2Controller", window_text(parent));
    if (failed(hr))
        return hr;
    return start_controller("Environment.CreateCoreWebView2Controller", parent,
                            std::move(completed));
}

HResult RecordedEnvironment::create_core_web_view2_controller_with_options(
    NativeWindow parent, std::shared_ptr<ControllerOptions> options,
    Completion<std::shared_ptr<Controller>> completed) {
    const HResult hr =
        call("Environment.CreateCoreWebView2ControllerWithOptions",
             window_text(parent) + "," + (options ? "options" : "null"), Interface::Environment10);
    if (failed(hr))
        return hr;
    return start_controller("Environment.CreateCoreWebView2ControllerWithOptions", parent,
                            std::move(completed));
}

HResult RecordedEnvironment::create_core_web_view2_controller_options(
    std::shared_ptr<ControllerOptions>& out) {
    const HResult hr =
        call("Environment.CreateCoreWebView2ControllerOptions", "", Interface::Environment10);
    // Each successful call returns a new options object.
    if (succeeded(hr))
        out = std::make_shared<RecordedControllerOptions>();
    return hr;
}

HResult RecordedEnvironment::create_web_resource_response(
    std::shared_ptr<Stream> content, std::int32_t status_code, std::string reason_phrase,
    std::string headers, std::shared_ptr<WebResourceResponse>& out) {
    const HResult hr = call("Environment.CreateWebResourceResponse",
                            std::string(content ? "content" : "null") + "," +
                                std::to_string(status_code) + "," + reason_phrase + "," + headers);
    if (failed(hr))
        return hr;
    // The response is built from exactly the given values, with nothing checked or changed.
    out = std::make_shared<WebResourceResponse>(WebResourceResponse{
        std::move(content), status_code, std::move(reason_phrase), std::move(headers)});
    return kOk;
}

HResult RecordedEnvironment::create_web_resource_request(std::string uri, std::string method,
                                                         std::shared_ptr<Stream> post_data,
                                                         std::string headers,
                                                         std::shared_ptr<WebResourceRequest>& out) {
    const HResult hr =
        call("Environment.CreateWebResourceRequest",
             uri + "," + method + "," + (post_data ? "content" : "null") + "," + headers,
             Interface::Environment2);
    if (failed(hr))
        return hr;
    PageRequest request{std::move(uri), std::move(method), {}, std::nullopt};
    // Header block "name: value\n" lines back into pairs.
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find('\n', start);
        if (end == std::string::npos)
            end = headers.size();
        const std::string line = headers.substr(start, end - start);
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos)
            request.headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
        start = end + 1;
    }
    // No read callback is given, so reading this request's content counts nothing.
    out = std::make_shared<RecordedRequest>(std::move(request), nullptr);
    return kOk;
}

}  // namespace kestrane::webview2::recording

// ---------------------------------------------------------------------------
// The layer's entry point

namespace kestrane::webview2 {

std::optional<StartFailure> create_environment_with_options(
    const std::optional<std::string>& browser_executable_folder,
    const std::string& user_data_folder, const EnvironmentOptions& options,
    Completion<std::shared_ptr<Environment>> completed) {
    using namespace recording;
    // A queued synchronous failure returns a StartFailure with that code and a default second
    // field, and no completion is scheduled. Otherwise the creation arguments are stored before
    // the completion is posted, even when a completion failure is queued. nullopt means the start
    // succeeded.
    const auto decision = rec().record(
        "CreateCoreWebView2EnvironmentWithOptions",
        (browser_executable_folder ? *browser_executable_folder : std::string("null")) + "," +
            user_data_folder);
    if (failed(decision.code))
        return StartFailure{decision.code, {}};
    rec().remember_creation(browser_executable_folder, user_data_folder, options);
    const char* member = "CreateCoreWebView2EnvironmentWithOptions";
    const auto failure = rec().take_completion_failure(member);
    // The environment is made and remembered on the calling thread when its message arrives. It is
    // remembered before completed runs, so Recorder::environment works inside the callback.
    rec().complete_later(member, [failure, completed = std::move(completed)] {
        if (failure) {
            completed(*failure, nullptr);
            return;
        }
        auto environment = std::make_shared<RecordedEnvironment>();
        rec().remember(environment);
        completed(kOk, std::move(environment));
    });
    return std::nullopt;
}

}  // namespace kestrane::webview2

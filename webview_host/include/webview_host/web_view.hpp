#pragma once
// A WebView2 browser control shown as a child of a window somebody else owns,
// and the operations on it. Everything runs on the thread that created it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview_host/drop_targets.hpp"
#include "webview_host/host_error.hpp"
#include "webview_host/web_view_bounds.hpp"
#include "webview_host/web_view_builder.hpp"
#include "webview_host/webview2_api.hpp"

namespace kestrane::webview_host {

namespace win32 {
struct ContainerState;
}

// The calling thread's COM apartment, entered for one web view and left with
// it, on the same thread.
class ComApartment {
  public:
    ComApartment() = default;
    // CoInitializeEx, apartment-threaded. A thread that is already another
    // apartment type (RPC_E_CHANGED_MODE) is logged and not balanced later.
    static ComApartment enter();
    ComApartment(ComApartment&& other) noexcept : thread_(std::exchange(other.thread_, 0)) {}
    ComApartment& operator=(ComApartment&& other) noexcept;
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() { leave(); }

    // CoUninitialize for a successful enter, once, and only on the thread
    // that entered (elsewhere nothing happens).
    void leave() noexcept;
    bool held() const { return thread_ != 0; }

  private:
    std::uint32_t thread_ = 0;
};

// Successful COM initialisations made for web views and not yet balanced, in
// the whole process: zero once every web view is gone.
std::int64_t com_initializations_held();

// The parent's window handle; only the Win32 kind (an HWND) is accepted.
struct ParentWindow {
    enum class Kind { Win32, Other };
    Kind kind = Kind::Win32;
    void* handle = nullptr;

    static ParentWindow win32(void* window) { return {Kind::Win32, window}; }
};

class WebView {
  public:
    // Builds the web view inside `parent`. Blocks until the browser control
    // exists, dispatching the thread's messages meanwhile; the builder's
    // cancel token, a destroyed parent or the thread's quit message end the
    // wait early with the cancelled-wait error.
    static HostResult<std::unique_ptr<WebView>> create_as_child(WebViewBuilder builder,
                                                                ParentWindow parent);

    // Applies the builder's settings to a new controller: settings, event
    // subscriptions, scripts, custom schemes and the first navigation.
    static HostResult<std::shared_ptr<webview2::CoreWebView2>> init_controller(
        void* container, const std::string& id, WebViewBuilder& builder,
        const std::shared_ptr<webview2::Environment>& environment,
        const std::shared_ptr<webview2::Controller>& controller);

    // Closes the controller, destroys the container window and releases the
    // browser objects. Must run on the creating thread.
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    HostResult<void> set_bounds(const WebViewBounds& bounds);
    // Gives the keyboard focus back to the parent window.
    HostResult<void> focus();
    // Queues `script` in the page; its result and exceptions are not reported.
    HostResult<void> evaluate_script(std::string_view script);

    const std::string& id() const { return id_; }
    void* window() const { return window_; }
    // False once the container window is gone (for example after the page's
    // window.close()); placing the web view then does nothing.
    bool container_alive() const;
    void* parent() const { return parent_; }
    const std::shared_ptr<webview2::Controller>& controller() const { return controller_; }
    const std::shared_ptr<webview2::CoreWebView2>& webview() const { return webview_; }
    const std::shared_ptr<webview2::Environment>& environment() const { return environment_; }
    // Present when the builder had a drag-drop handler.
    const std::optional<DropTargets>& drop_targets() const { return drop_targets_; }

  private:
    WebView() = default;

    // Declared first: left last, after every browser object is released.
    ComApartment apartment_;
    std::shared_ptr<win32::ContainerState> container_;
    std::string id_;
    std::optional<DropTargets> drop_targets_;
    std::shared_ptr<webview2::Controller> controller_;
    std::shared_ptr<webview2::CoreWebView2> webview_;
    std::shared_ptr<webview2::Environment> environment_;
    void* parent_ = nullptr;
    void* window_ = nullptr;
    bool is_child_ = true;
    std::uint32_t owner_thread_ = 0;
};

// The window message that runs a closure posted to a web view's container
// window on the web view's thread (registered once per process).
std::uint32_t main_thread_exec_message();

// Posts `closure` to `container` with the exec message. The closure runs once
// on the container's thread when the message is dispatched. False (and the
// closure dropped) when the post fails.
bool post_exec_message(void* container, std::function<void()> closure);

// The container window class name (built once per process).
const std::wstring& container_window_class_name();

// The DPI of a window (96 when it cannot be told).
std::uint32_t window_dpi(void* window);

// The display text of a failed call's result code: the code in hex and the
// system's message text for it, as UTF-8.
std::string hresult_text(webview2::HResult code);

}  // namespace kestrane::webview_host

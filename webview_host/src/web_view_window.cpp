// Operations on a built web view, its destruction, the container's window
// procedures and the exec message that runs posted closures on the web
// view's thread.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "callback_guard.hpp"
#include "kelvra_log/log.hpp"
#include "webview_host/custom_protocol.hpp"
#include "webview_host/web_view.hpp"
#include "win32/host_win32.hpp"

namespace kestrane::webview_host {

namespace {

constexpr const char* kTarget = "webview_host::web_view";
constexpr UINT kResizeFlags = SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOZORDER;  // 0x4014
constexpr const char* kExecMessageName = "Kestrane.WebViewHost.MainThreadExec";

struct ExecPayload {
    std::function<void()> closure;
};

// Closures posted to each open container and not yet run. A post and the
// container's last look at its queue cannot interleave, so no closure is
// left in a queue the system discards with the window.
struct ExecMailboxes {
    std::mutex mutex;
    std::unordered_map<HWND, std::unordered_set<ExecPayload*>> open;
};

ExecMailboxes& exec_mailboxes() {
    // Never destroyed: other threads may still post during process exit.
    static auto* mailboxes = new ExecMailboxes();
    return *mailboxes;
}

// Takes `payload` out of `window`'s mailbox; false when it is not there.
bool take_posted(HWND window, ExecPayload* payload) {
    auto& boxes = exec_mailboxes();
    std::lock_guard lock(boxes.mutex);
    const auto box = boxes.open.find(window);
    return box != boxes.open.end() && box->second.erase(payload) == 1;
}

// Closes `window`'s mailbox and frees what it still held, unrun.
void close_exec_mailbox(HWND window) {
    std::unordered_set<ExecPayload*> left;
    {
        auto& boxes = exec_mailboxes();
        std::lock_guard lock(boxes.mutex);
        if (const auto box = boxes.open.find(window); box != boxes.open.end()) {
            left = std::move(box->second);
            boxes.open.erase(box);
        }
    }
    for (ExecPayload* payload : left)
        delete payload;
}

}  // namespace

namespace win32 {

void open_exec_mailbox(HWND container) {
    auto& boxes = exec_mailboxes();
    std::lock_guard lock(boxes.mutex);
    boxes.open.try_emplace(container);
}

std::shared_ptr<ContainerState> track_container(HWND container) {
    auto state = std::make_shared<ContainerState>();
    ::SetWindowLongPtrW(container, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(new std::shared_ptr<ContainerState>(state)));
    return state;
}

}  // namespace win32

std::uint32_t main_thread_exec_message() {
    static const UINT message = ::RegisterWindowMessageA(kExecMessageName);
    return message;
}

bool post_exec_message(void* container, std::function<void()> closure) {
    const HWND window = static_cast<HWND>(container);
    auto payload = std::make_unique<ExecPayload>(std::move(closure));
    {
        auto& boxes = exec_mailboxes();
        std::lock_guard lock(boxes.mutex);
        const auto box = boxes.open.find(window);
        if (box != boxes.open.end() && ::PostMessageW(window, main_thread_exec_message(),
                                                      reinterpret_cast<WPARAM>(payload.get()), 0)) {
            box->second.insert(payload.release());
            return true;
        }
    }
    // The window is gone: the closure is dropped here, unrun.
    return false;
}

bool WebView::container_alive() const {
    return window_ && container_ && !container_->destroyed;
}

HostResult<void> WebView::set_bounds(const WebViewBounds& bounds) {
    // The page closed its window (window.close): there is nothing left to
    // place, and that is no failure of the caller's.
    if (!container_alive())
        return {};
    const PixelRect rect = resize_rect(bounds, scale_for_dpi(window_dpi(window_)));
    if (const auto hr = controller_->set_bounds({0, 0, rect.width, rect.height});
        webview2::failed(hr)) {
        return std::unexpected(win32::webview2_error(hr));
    }
    if (!win32::functions().set_window_pos(static_cast<HWND>(window_), nullptr, rect.x, rect.y,
                                           rect.width, rect.height, kResizeFlags)) {
        return std::unexpected(win32::last_error());
    }
    return {};
}

HostResult<void> WebView::focus() {
    if (!parent_)
        return {};
    // SetFocus answers null both on failure and when nothing had the focus.
    ::SetLastError(ERROR_SUCCESS);
    if (!win32::functions().set_focus(static_cast<HWND>(parent_)) &&
        ::GetLastError() != ERROR_SUCCESS) {
        return std::unexpected(win32::last_error());
    }
    return {};
}

HostResult<void> WebView::evaluate_script(std::string_view script) {
    const auto hr =
        webview_->execute_script(std::string(script), [](webview2::HResult, std::string) {});
    if (webview2::failed(hr))
        return std::unexpected(win32::webview2_error(hr));
    return {};
}

WebView::~WebView() {
    if (::GetCurrentThreadId() != owner_thread_) {
        if (std::uncaught_exceptions() > 0) {
            // Already failing: leave the browser objects alone rather than
            // touching them from the wrong thread.
            new std::shared_ptr<webview2::Controller>(std::move(controller_));
            new std::shared_ptr<webview2::CoreWebView2>(std::move(webview_));
            new std::shared_ptr<webview2::Environment>(std::move(environment_));
            if (drop_targets_)
                new DropTargets(std::move(*drop_targets_));
            return;
        }
        KLOG_ERROR(kTarget,
                   "a web view was dropped on a thread other than the one it was created on");
        log::flush();
        std::fprintf(stderr,
                     "a web view was dropped on a thread other than the one it was created on\n");
        std::abort();
    }
    // The drop targets are revoked while the browser's windows still exist.
    drop_targets_.reset();
    if (controller_)
        (void)controller_->close();
    if (is_child_ && container_alive())
        (void)win32::functions().destroy_window(static_cast<HWND>(window_));
    id_.clear();
    controller_.reset();
    webview_.reset();
    environment_.reset();
    apartment_.leave();
}

namespace win32 {

LRESULT CALLBACK container_window_proc(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept {
    if (message == WM_NCDESTROY) {
        if (auto* state = reinterpret_cast<std::shared_ptr<ContainerState>*>(
                ::GetWindowLongPtrW(window, GWLP_USERDATA))) {
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            (*state)->destroyed = true;
            delete state;
        }
    }
    if (message == WM_SETFOCUS) {
        // The browser's own window is the first child; focus goes on to it.
        if (const HWND child = ::GetWindow(window, GW_CHILD))
            ::SetFocus(child);
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK exec_message_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                            UINT_PTR, DWORD_PTR) noexcept {
    if (message == WM_NCDESTROY) {
        // Closures still queued for the window would be lost with it: free
        // them here, on the window's thread, without running them; then the
        // browser objects of answers still under way elsewhere.
        close_exec_mailbox(window);
        release_pending_answers(window);
        ::RemoveWindowSubclass(window, exec_message_subclass_proc, kExecSubclassId);
        return ::DefSubclassProc(window, message, wparam, lparam);
    }
    if (message != main_thread_exec_message())
        return ::DefSubclassProc(window, message, wparam, lparam);
    // Only a payload this window's mailbox still holds is run and freed.
    if (!take_posted(window, reinterpret_cast<ExecPayload*>(wparam)))
        return 0;
    const std::unique_ptr<ExecPayload> payload(reinterpret_cast<ExecPayload*>(wparam));
    // A closure that throws must not end the host's process from inside
    // this noexcept procedure: it is logged and the window goes on.
    try {
        payload->closure();
    } catch (...) {
        (void)callback_failure("exec message");
    }
    ::RedrawWindow(window, nullptr, nullptr, RDW_INTERNALPAINT);
    return 0;
}

}  // namespace win32

}  // namespace kestrane::webview_host

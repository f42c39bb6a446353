// Operations on a built web view, its destruction, the container's window
// procedures and the exec message that runs posted closures on the web
// view's thread.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "kelvra_log/log.hpp"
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

}  // namespace

std::uint32_t main_thread_exec_message() {
    static const UINT message = ::RegisterWindowMessageA(kExecMessageName);
    return message;
}

bool post_exec_message(void* container, std::function<void()> closure) {
    auto* payload = new ExecPayload{std::move(closure)};
    if (!::PostMessageW(static_cast<HWND>(container), main_thread_exec_message(),
                        reinterpret_cast<WPARAM>(payload), 0)) {
        delete payload;
        return false;
    }
    return true;
}

HostResult<void> WebView::set_bounds(const WebViewBounds& bounds) {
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
    if (is_child_ && window_)
        ::DestroyWindow(static_cast<HWND>(window_));
    id_.clear();
    controller_.reset();
    webview_.reset();
    environment_.reset();
}

namespace win32 {

LRESULT CALLBACK container_window_proc(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept {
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
        // them here, on the window's thread, without running them.
        MSG queued;
        while (::PeekMessageW(&queued, window, main_thread_exec_message(),
                              main_thread_exec_message(), PM_REMOVE)) {
            delete reinterpret_cast<ExecPayload*>(queued.wParam);
        }
        ::RemoveWindowSubclass(window, exec_message_subclass_proc, kExecSubclassId);
        return ::DefSubclassProc(window, message, wparam, lparam);
    }
    if (message != main_thread_exec_message())
        return ::DefSubclassProc(window, message, wparam, lparam);
    auto* payload = reinterpret_cast<ExecPayload*>(wparam);
    payload->closure();
    ::RedrawWindow(window, nullptr, nullptr, RDW_INTERNALPAINT);
    delete payload;
    return 0;
}

}  // namespace win32

}  // namespace kestrane::webview_host

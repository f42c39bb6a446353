#pragma once
// Win32 pieces shared by the web view's creation, set-up and operations, with
// the seams through which tests make system calls fail or report other DPIs.

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "webview_host/host_error.hpp"
#include "webview_host/web_view_builder.hpp"
#include "webview_host/webview2_api.hpp"

namespace kestrane::webview_host::win32 {

inline constexpr UINT_PTR kExecSubclassId = 1126;

struct Win32Functions {
    ATOM(WINAPI* register_class_ex)(const WNDCLASSEXW*) = &::RegisterClassExW;
    HWND(WINAPI* create_window_ex)
    (DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
     LPVOID) = &::CreateWindowExW;
    BOOL(WINAPI* set_window_pos)(HWND, HWND, int, int, int, int, UINT) = &::SetWindowPos;
    BOOL(WINAPI* set_window_subclass)
    (HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR) = &::SetWindowSubclass;
    HWND(WINAPI* set_focus)(HWND) = &::SetFocus;
    BOOL(WINAPI* destroy_window)(HWND) = &::DestroyWindow;
    HRESULT(WINAPI* co_initialize_ex)(LPVOID, DWORD) = &::CoInitializeEx;
    void(WINAPI* co_uninitialize)() = &::CoUninitialize;
    // The system's message text of a result code, as wide text.
    std::wstring (*system_message)(DWORD code) = nullptr;
    // Whether the system is version 6.1 (Windows 7).
    bool (*is_windows_7)() = nullptr;
};

// Tests replace entries and put the defaults back.
Win32Functions& functions();

// GetDpiForWindow and GetDpiForMonitor, looked up once per process; tests
// replace them to see 120 or 144 DPI (the DPI of a Wine prefix is fixed).
struct DpiFunctions {
    UINT(WINAPI* get_dpi_for_window)(HWND) = nullptr;
    HRESULT(WINAPI* get_dpi_for_monitor)(HMONITOR, int, UINT*, UINT*) = nullptr;
};
DpiFunctions& dpi_functions();

// LoadLibraryW, then GetProcAddress; null when either fails.
FARPROC load_system_function(const wchar_t* library, const char* function);

// The module this library is linked into (the DLL in the product).
HINSTANCE library_module();

// "WebView2 error" of a result code, of the thread's last Win32 error.
HostError webview2_error(webview2::HResult code);
HostError last_error();

// What ends a wait for a completion early.
struct WaitScope {
    HWND parent = nullptr;
    HWND container = nullptr;
    CancelToken cancel;
};

// Dispatches the thread's window messages until `done()` answers true.
// Ends early with the cancelled-wait error on the thread's quit message, when
// `scope.parent` or `scope.container` is destroyed, or when the cancel token
// is set. Thread messages (no window) are not dispatched here: they and the
// quit message are posted again once the wait is over, so the host's own
// loop still gets them.
HostResult<void> wait_with_message_pump(const std::function<bool()>& done, const WaitScope& scope);

// The result of an asynchronous call, filled in by its completion (which may
// arrive after a cancelled wait: it holds the cell, not the waiter).
template <class T>
struct Pending {
    bool done = false;
    webview2::HResult code = webview2::kOk;
    T value{};
};

// Starts an asynchronous call with a completion that fills a `Pending` and
// waits for it. `start` gets the completion and answers the call's result.
template <class T, class Start>
HostResult<T> call_and_wait(Start&& start, const WaitScope& scope) {
    auto pending = std::make_shared<Pending<T>>();
    const webview2::HResult started = start([pending](webview2::HResult code, T value) {
        pending->code = code;
        pending->value = std::move(value);
        pending->done = true;
    });
    if (webview2::failed(started))
        return std::unexpected(webview2_error(started));
    if (auto waited = wait_with_message_pump([&] { return pending->done; }, scope); !waited)
        return std::unexpected(waited.error());
    if (webview2::failed(pending->code))
        return std::unexpected(webview2_error(pending->code));
    return std::move(pending->value);
}

// The wait scope of the creation under way on this thread (set by
// create_as_child for the set-up's own waits).
WaitScope& current_wait_scope();

// Whether a container window still exists. Its window procedure marks it
// destroyed, however it goes (the page's window.close, the parent going
// first), so its owner never destroys a handle that may name another window.
struct ContainerState {
    bool destroyed = false;
};
// Attaches a new state to `container` (a container-class window).
std::shared_ptr<ContainerState> track_container(HWND container);

// Lets closures be posted to `container` with the exec message (once its
// exec subclass is installed). Closures posted and not yet run are freed on
// the container's thread when it goes; later posts fail.
void open_exec_mailbox(HWND container);

// LRESULT procedures of the container window.
LRESULT CALLBACK container_window_proc(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept;
LRESULT CALLBACK exec_message_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                            UINT_PTR id, DWORD_PTR data) noexcept;

}  // namespace kestrane::webview_host::win32

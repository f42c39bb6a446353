/*
 * Provides shared setup for the web view tests. Each case gets a fresh recording layer, a DPI
 * lookup that returns `g_test_dpi`, and a visible parent window. `SetUp` saves the process-wide
 * `win32` function tables before changing them, and `TearDown` restores them, so a case may
 * replace any entry without leaking it into later cases. Tests drive asynchronous completions by
 * calling `pump_until` or `pump_pending` on the test thread, since completions and posted events
 * only arrive through that thread's messages.
 */
#pragma once
// A parent window on the test thread, a deterministic DPI, and the recording
// layer reset for each case.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>

#include "webview_host/web_view.hpp"
#include "webview_host/webview2_recording.hpp"
#include "win32/host_win32.hpp"

namespace kestrane::webview_host::testing {

namespace rec = webview2::recording;

// Holds the DPI that `fake_dpi_for_window` reports for every window. Cases change it to test
// scaling.
inline UINT g_test_dpi = 96;
inline UINT WINAPI fake_dpi_for_window(HWND) {
    return g_test_dpi;
}

// Dispatches the thread's messages until `done` or a generous deadline.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The deadline is checked before each round. A condition that never becomes true therefore
    // returns false after `limit`, about 20 seconds by default, instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MSG msg;
        // Everything already queued is drained first. The wait then sleeps up to 10 ms, and
        // MWMO_INPUTAVAILABLE wakes it even for input that an earlier peek has already seen.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return true;
}

// Runs what is queued now (window messages only; thread messages stay).
inline void pump_pending() {
    MSG msg;
    // The loop stops after 1000 messages, so a handler that keeps reposting cannot keep this call
    // from returning.
    for (int i = 0; i < 1000 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// Counts the parent's direct children by walking sibling links from its first child. Tests use it
// to check that a failed creation left no window behind.
inline int child_count(HWND parent) {
    int count = 0;
    for (HWND child = ::GetWindow(parent, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        ++count;
    return count;
}

class WebViewTest : public ::testing::Test {
  protected:
    // The recorder is reset before the tables are saved. The saves happen before the DPI hook is
    // replaced, so `TearDown` restores the real functions. `g_test_dpi` is reset to 96 because
    // cases such as `BoundsAtEachScale` change it.
    void SetUp() override {
        rec::Recorder::get().reset();
        saved_dpi_ = win32::dpi_functions();
        saved_functions_ = win32::functions();
        win32::dpi_functions().get_dpi_for_window = &fake_dpi_for_window;
        g_test_dpi = 96;
        parent_ = make_parent();
        ASSERT_NE(parent_, nullptr);
    }

    // The parent is destroyed and its resulting messages are dispatched before any leftovers are
    // discarded. Only after that are the tables and the recorder restored.
    void TearDown() override {
        if (::IsWindow(parent_))
            ::DestroyWindow(parent_);
        pump_pending();
        // Drop thread messages a case left behind.
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        win32::dpi_functions() = saved_dpi_;
        win32::functions() = saved_functions_;
        rec::Recorder::get().reset();
    }

    static HWND make_parent() {
        // The static initializer registers the class only once per process. Later cases reuse it.
        static const ATOM registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = ::DefWindowProcW;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.lpszClassName = L"KestraneWebViewTestParent";
            return ::RegisterClassW(&wc);
        }();
        (void)registered;
        return ::CreateWindowExW(0, L"KestraneWebViewTestParent", L"parent",
                                 WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
    }

    HostResult<std::unique_ptr<WebView>> create(WebViewBuilder builder) {
        return WebView::create_as_child(std::move(builder), ParentWindow::win32(parent_));
    }

    // A builder as the editor makes it: a custom scheme, a page-message
    // handler, one document script and the scheme's start address.
    static WebViewBuilder editor_builder() {
        // The custom protocol handler drops its responder without answering, so any request it
        // receives gets the responder's automatic 500.
        WebViewBuilder builder;
        builder.custom_protocols.emplace_back(
            "kestrane", [](std::string_view, ProtocolRequest, ProtocolResponder) {});
        builder.ipc_handler = [](ProtocolRequest) {};
        builder.add_init_script("boot()", true);
        builder.url = "kestrane://localhost/";
        return builder;
    }

    HWND parent_ = nullptr;
    win32::DpiFunctions saved_dpi_;
    win32::Win32Functions saved_functions_;
};

}  // namespace kestrane::webview_host::testing

// The product's layer: creation fails with a clear error and leaves nothing behind.

#include <gtest/gtest.h>
#include <windows.h>

#include "webview_host/web_view.hpp"

namespace kestrane::webview_host {
namespace {

// In a build without the runtime, creation returns an error whose text carries both the HRESULT
// and the reason.
TEST(UnavailableRuntime, CreationFailsWithAClearError) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KestraneUnavailableTestParent";
    ::RegisterClassW(&wc);
    const HWND parent = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 640,
                                          480, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(parent, nullptr);
    WebViewBuilder builder;
    builder.url = "kestrane://localhost/";
    auto made = WebView::create_as_child(std::move(builder), ParentWindow::win32(parent));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(),
              "WebView2 error: 0x80070002: The WebView2 runtime is not available in this build");
    // A failed creation must leave no container window behind under the parent.
    EXPECT_EQ(::GetWindow(parent, GW_CHILD), nullptr);
    ::DestroyWindow(parent);
}

}  // namespace
}  // namespace kestrane::webview_host

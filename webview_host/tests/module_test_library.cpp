// A DLL that builds a web view, as the plug-in does, for the test of the
// container class's module.

#include <windows.h>

#include <memory>

#include "webview_host/web_view.hpp"

namespace {
std::unique_ptr<kestrane::webview_host::WebView> g_web_view;
}

extern "C" __declspec(dllexport) void* create_web_view_in(void* parent) {
    auto made = kestrane::webview_host::WebView::create_as_child(
        kestrane::webview_host::WebViewBuilder{},
        kestrane::webview_host::ParentWindow::win32(parent));
    if (!made)
        return nullptr;
    g_web_view = std::move(*made);
    return g_web_view->window();
}

extern "C" __declspec(dllexport) void destroy_web_view() {
    g_web_view.reset();
}

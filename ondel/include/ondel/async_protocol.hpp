#pragma once

#include <string>

#include "webview_host/web_view_builder.hpp"

namespace kestrane::ondel {

// Registers `handler` for the custom scheme `name` (compared byte for byte).
// A name registered before keeps its first handler; the duplicate is recorded
// as the builder's pending error unless one is pending already, so creating
// the web view then fails naming the first duplicate.
webview_host::WebViewBuilder add_async_protocol(webview_host::WebViewBuilder builder,
                                                std::string name,
                                                webview_host::AsyncProtocolHandler handler);

}  // namespace kestrane::ondel

#pragma once
// Custom schemes inside the web view: the request filters, the one
// WebResourceRequested handler and the exec subclass of the container window.

#include <cstdint>
#include <memory>
#include <string>

#include "webview_host/host_error.hpp"
#include "webview_host/protocol_types.hpp"
#include "webview_host/webview2_api.hpp"

namespace kestrane::webview_host {

// What the request handler keeps for the life of the web view.
struct CustomProtocolState {
    std::string webview_id;
    std::shared_ptr<webview2::Environment> environment;
    CustomProtocols protocols;
    std::string scheme;  // "http" or "https"
    std::uint32_t thread_id = 0;
    void* container = nullptr;
};

// Registers one filter per scheme, the request handler and the exec subclass.
HostResult<void> register_custom_protocols(webview2::CoreWebView2& webview,
                                           std::shared_ptr<webview2::Environment> environment,
                                           void* container, const std::string& webview_id,
                                           std::string scheme, CustomProtocols protocols);

// The WebResourceRequested handler.
webview2::HResult handle_custom_protocol_request(
    const std::shared_ptr<CustomProtocolState>& state,
    const std::shared_ptr<webview2::WebResourceRequestedEventArgs>& args);

// The header block of a request or response: "name: value" and a line feed
// per header, in order; a value with a byte outside TAB and 0x20-0x7E is left
// out with its line.
std::string header_text(const HeaderList& headers);

// Navigates with extra request headers (a GET without body).
HostResult<void> navigate_with_headers(webview2::CoreWebView2& webview,
                                       webview2::Environment& environment, const std::string& url,
                                       HeaderList headers);

}  // namespace kestrane::webview_host

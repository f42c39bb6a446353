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

// What answering one request needs. The browser objects may be used and
// released only on the web view's thread: they go with the container window
// (`release_pending_answers`) or with the last reference on that thread.
struct PendingAnswer {
    PendingAnswer(void* container_window, std::uint32_t thread);
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    ~PendingAnswer();

    std::shared_ptr<webview2::Environment> environment;
    std::shared_ptr<webview2::WebResourceRequestedEventArgs> args;
    std::shared_ptr<webview2::Deferral> deferral;  // null when none could be had
    std::uint32_t thread_id = 0;
    void* container = nullptr;
};

// Releases the browser objects of every answer still pending for
// `container`; its window is going (its thread only).
void release_pending_answers(void* container);

// Answers now when called on the web view's thread, else posts the answer to
// the container window with the exec message.
void respond_on_webview_thread(std::unique_ptr<PendingAnswer> pending, ProtocolResponse response);

// Sets the response on the request and completes the deferral (web view's
// thread only). A response the browser cannot take becomes 400 "Bad Request"
// with the failure's text, and last of all a bare 400.
void respond_to_protocol_request(PendingAnswer& pending, ProtocolResponse response);

// Navigates with extra request headers (a GET without body).
HostResult<void> navigate_with_headers(webview2::CoreWebView2& webview,
                                       webview2::Environment& environment, const std::string& url,
                                       HttpHeaders headers);

}  // namespace kestrane::webview_host

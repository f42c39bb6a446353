#include "webview_host/custom_protocol.hpp"

namespace kestrane::webview_host {

// Requests are not answered yet: the browser handles them as ordinary ones.
webview2::HResult handle_custom_protocol_request(
    const std::shared_ptr<CustomProtocolState>&,
    const std::shared_ptr<webview2::WebResourceRequestedEventArgs>&) {
    return webview2::kOk;
}

}  // namespace kestrane::webview_host

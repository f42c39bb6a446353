/*
 * Turns a host error kind and its detail text into a message. HTTP errors pass their detail
 * through unchanged, and an unlisted kind value falls back to the detail alone.
 */
#include "webview_host/host_error.hpp"

namespace kestrane::webview_host {

std::string HostError::message() const {
    switch (kind_) {
        case Kind::WebView2Error:
            return "WebView2 error: " + detail_;
        case Kind::HttpError:
            return detail_;
        case Kind::IoError:
            return "IO error: " + detail_;
        case Kind::UnsupportedWindowHandle:
            return "the window handle kind is not supported";
        case Kind::DuplicateCustomProtocol:
            return "Duplicate custom protocol '" + detail_ + "' registered on the WebViewBuilder";
    }
    return detail_;
}

}  // namespace kestrane::webview_host

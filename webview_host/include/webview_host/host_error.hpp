#pragma once
// The web view host's error: what failed, with the text it is displayed as.

#include <expected>
#include <string>

namespace kestrane::webview_host {

class HostError {
  public:
    enum class Kind {
        WebView2Error,            // "WebView2 error: {}"
        HttpError,                // the HTTP error's own text
        IoError,                  // "IO error: {}"
        UnsupportedWindowHandle,  // "the window handle kind is not supported"
        DuplicateCustomProtocol,  // "Duplicate custom protocol '{}' registered on the
                                  // WebViewBuilder"
    };

    static HostError webview2(std::string detail) {
        return {Kind::WebView2Error, std::move(detail)};
    }
    static HostError http(std::string text) { return {Kind::HttpError, std::move(text)}; }
    static HostError io(std::string text) { return {Kind::IoError, std::move(text)}; }
    static HostError unsupported_window_handle() { return {Kind::UnsupportedWindowHandle, {}}; }
    static HostError duplicate_custom_protocol(std::string scheme) {
        return {Kind::DuplicateCustomProtocol, std::move(scheme)};
    }

    Kind kind() const { return kind_; }
    // The payload: the failure's diagnostic text, or the scheme name.
    const std::string& detail() const { return detail_; }
    // The display text.
    std::string message() const;

    bool operator==(const HostError&) const = default;

  private:
    HostError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

template <class T>
using HostResult = std::expected<T, HostError>;

// The detail of a wait for WebView2 that ended before its result: the
// thread's quit message, a destroyed parent window or the caller's cancel.
inline constexpr const char* kWaitCancelled = "the wait for WebView2 was cancelled";

}  // namespace kestrane::webview_host

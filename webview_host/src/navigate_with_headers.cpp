/*
 * Builds a WebView2 header block from a header list and starts a GET navigation that carries it.
 * header_text lowercases each name and drops any header whose value holds a control character.
 * navigate_with_headers then checks the environment and web view interfaces, creates the request
 * and navigates with it. Each failing HRESULT becomes an unexpected result through
 * win32::webview2_error.
 */
#include <cctype>

#include "webview_host/custom_protocol.hpp"
#include "win32/host_win32.hpp"

namespace kestrane::webview_host {

namespace {

// Only tab and printable ASCII (0x20 to 0x7E) pass, so a CR or LF can never split a line of the
// block. An empty value passes.
bool sendable(const std::string& value) {
    for (const unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    }
    return true;
}

// The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative values.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Each kept header becomes one line, e.g. {"X-Token", "abc"} gives "x-token: abc\n". Names are not
// checked, only values. An empty list gives an empty block.
std::string header_text(const HeaderList& headers) {
    std::string text;
    for (const auto& [name, value] : headers) {
        if (sendable(value))
            text += lower(name) + ": " + value + "\n";
    }
    return text;
}

HostResult<void> navigate_with_headers(webview2::CoreWebView2& webview,
                                       webview2::Environment& environment, const std::string& url,
                                       HeaderList headers) {
    const std::string text = header_text(headers);
    // Nothing below reads headers again once their text is in the block.
    headers.clear();
    if (auto hr = environment.query(webview2::Interface::Environment2); webview2::failed(hr))
        return std::unexpected(win32::webview2_error(hr));
    std::shared_ptr<webview2::WebResourceRequest> request;
    // The method is always GET and there is no post data. The block goes in exactly as built, even
    // when it is empty.
    if (auto hr = environment.create_web_resource_request(url, "GET", nullptr, text, request);
        webview2::failed(hr)) {
        return std::unexpected(win32::webview2_error(hr));
    }
    if (auto hr = webview.query(webview2::Interface::CoreWebView2_2); webview2::failed(hr))
        return std::unexpected(win32::webview2_error(hr));
    if (auto hr = webview.navigate_with_web_resource_request(request); webview2::failed(hr))
        return std::unexpected(win32::webview2_error(hr));
    return {};
}

}  // namespace kestrane::webview_host

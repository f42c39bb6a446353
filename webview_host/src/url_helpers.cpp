#include "webview_host/url_helpers.hpp"

namespace kestrane::webview_host {

std::string_view intercept_scheme(bool https_scheme) {
    return https_scheme ? "https" : "http";
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern would be found at the same place forever, so the text comes back unchanged.
    if (from.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos;
         found = text.find(from, start)) {
        out.append(text.substr(start, found - start));
        out.append(to);
        start = found + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string to_custom_protocol_url(std::string_view url, std::string_view scheme,
                                   std::string_view name) {
    return replace_all(url, std::string(name) + "://",
                       std::string(scheme) + "://" + std::string(name) + ".");
}

std::string from_custom_protocol_url(std::string_view uri, std::string_view scheme,
                                     std::string_view name) {
    return replace_all(uri, std::string(scheme) + "://" + std::string(name) + ".",
                       std::string(name) + "://");
}

std::string custom_protocol_filter(std::string_view scheme, std::string_view name) {
    return std::string(scheme) + "://" + std::string(name) + ".*";
}

bool custom_protocol_uri_matches(std::string_view uri, std::string_view scheme,
                                 std::string_view name) {
    const std::string prefix = std::string(scheme) + "://" + std::string(name) + ".";
    return uri.starts_with(prefix);
}

}  // namespace kestrane::webview_host

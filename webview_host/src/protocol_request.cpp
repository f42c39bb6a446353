/*
 * Checks and splits custom-protocol requests. ProtocolUri::parse accepts only visible-ASCII text
 * with a valid scheme and cuts it into scheme, authority, path and query. ProtocolRequest::create
 * checks the method and each header before parsing the URI, then checks the body size.
 * page_message skips the method, header and size checks and wraps page text as a GET request on
 * its source URI.
 */
#include "webview_host/protocol_request.hpp"

#include <algorithm>

namespace kestrane::webview_host {
namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A scheme is a letter followed by letters, digits, '+', '-' or '.'. For example "app" passes,
// while "1app" and an empty scheme fail.
bool is_scheme(std::string_view s) {
    return !s.empty() && is_alpha(s.front()) && std::ranges::all_of(s, [](char c) {
        return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

// URIs as browsers send them: visible ASCII only, anything else arrives
// percent-encoded.
bool is_uri_text(std::string_view s) {
    return std::ranges::all_of(s, [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c > 0x20 && c < 0x7F;
    });
}

}  // namespace

std::expected<ProtocolUri, HttpError> ProtocolUri::parse(std::string_view text) {
    const auto invalid = [] { return std::unexpected(HttpError{"invalid URI"}); };
    const auto colon = text.find(':');
    if (!is_uri_text(text) || colon == std::string_view::npos || !is_scheme(text.substr(0, colon)))
        return invalid();

    ProtocolUri uri;
    uri.text_ = text;
    uri.scheme_ = text.substr(0, colon);
    std::string_view rest = text.substr(colon + 1);
    // The fragment is cut before anything else, so a '?' that comes after '#' never starts a
    // query.
    rest = rest.substr(0, rest.find('#'));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // The authority ends at the first '/' or '?', or at the end of the text. Trace for
        // "//host/a?b": the authority is "host", rest becomes "/a?b", the path is "/a" and the
        // query is "b".
        const auto authority_end = std::min(rest.find_first_of("/?"), rest.size());
        uri.authority_ = rest.substr(0, authority_end);
        rest.remove_prefix(authority_end);
    }
    const auto query_start = rest.find('?');
    uri.path_ = rest.substr(0, query_start);
    // The query is assigned only when a '?' is present.
    if (query_start != std::string_view::npos)
        uri.query_ = std::string(rest.substr(query_start + 1));
    return uri;
}

std::expected<ProtocolRequest, HttpError> ProtocolRequest::create(
    std::string_view method, std::string_view uri, std::span<const HttpHeader> headers,
    std::string body) {
    if (!is_http_token(method))
        return std::unexpected(HttpError{"invalid HTTP method"});
    ProtocolRequest request;
    // The first bad header ends creation with that header's error. Headers appended before it are
    // discarded along with the request.
    for (const auto& h : headers) {
        if (!is_http_token(h.name))
            return std::unexpected(HttpError{"invalid HTTP header name"});
        if (!is_valid_header_value(h.value))
            return std::unexpected(HttpError{"invalid HTTP header value"});
        request.headers_.append(h.name, h.value);
    }
    // The URI is parsed after the headers, so a request with both a bad header and a bad URI
    // reports the header.
    auto parsed = ProtocolUri::parse(uri);
    if (!parsed)
        return std::unexpected(parsed.error());
    if (body.size() > kMaxProtocolRequestBody)
        return std::unexpected(HttpError{"request body larger than 16 MiB"});
    request.method_ = method;
    request.uri_ = std::move(*parsed);
    request.body_ = std::move(body);
    return request;
}

// No method, header or size checks happen here. The method is fixed to GET and the message text
// becomes the body.
std::expected<ProtocolRequest, HttpError> ProtocolRequest::page_message(std::string_view source,
                                                                        std::string text) {
    auto parsed = ProtocolUri::parse(source);
    if (!parsed)
        return std::unexpected(parsed.error());
    ProtocolRequest request;
    request.method_ = "GET";
    request.uri_ = std::move(*parsed);
    request.body_ = std::move(text);
    return request;
}

}  // namespace kestrane::webview_host

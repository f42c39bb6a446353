#pragma once
// What a custom-scheme handler receives: a checked method, the request URI
// with the custom scheme restored, the headers and the body.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview_host/http_headers.hpp"

namespace kestrane::webview_host {

// A request that cannot be carried (bad method, header, URI or body size).
struct HttpError {
    std::string message;
};

// Request bodies above this are refused before any handler sees them: a page
// cannot make the host buffer without bound.
inline constexpr std::size_t kMaxProtocolRequestBody = 16u * 1024u * 1024u;

// An absolute URI "scheme:[//authority][path][?query][#fragment]", split up
// ("about:blank" has no authority and the path "blank"). Nothing is
// percent-decoded.
class ProtocolUri {
  public:
    static std::expected<ProtocolUri, HttpError> parse(std::string_view text);

    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    // Empty without "//".
    const std::string& authority() const { return authority_; }
    // Empty when the URI has no path at all ("kestrane://localhost").
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }

  private:
    std::string text_;
    std::string scheme_;
    std::string authority_;
    std::string path_;
    std::optional<std::string> query_;
};

class ProtocolRequest {
  public:
    // Checks the method (a token), every header (name a token, stored in
    // lower case; value free of control characters but TAB, and of DEL), the
    // URI and the body size; the first fault is the error.
    static std::expected<ProtocolRequest, HttpError> create(
        std::string_view method, std::string_view uri, std::span<const HttpHeader> headers = {},
        std::string body = {});

    const std::string& method() const { return method_; }
    // A page message as the page-message handler receives it: the message's
    // source as URI, the text as body, method GET, no headers, no size limit.
    // The text is kept, not copied: a page message may be large.
    static std::expected<ProtocolRequest, HttpError> page_message(std::string_view source,
                                                                  std::string text);

    const ProtocolUri& uri() const { return uri_; }
    const HttpHeaders& headers() const { return headers_; }
    std::span<const std::uint8_t> body() const {
        return {reinterpret_cast<const std::uint8_t*>(body_.data()), body_.size()};
    }
    // The body as text, moved out.
    std::string take_body() { return std::move(body_); }

  private:
    ProtocolRequest() = default;

    std::string method_;
    ProtocolUri uri_;
    HttpHeaders headers_;
    std::string body_;
};

}  // namespace kestrane::webview_host

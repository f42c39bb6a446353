#pragma once
// What a custom-scheme handler answers with, and the two texts the web view
// needs from it: the reason phrase and the header block.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webview_host/http_headers.hpp"

namespace kestrane::webview_host {

struct ProtocolResponse {
    std::uint16_t status = 200;
    HttpHeaders headers;
    std::vector<std::uint8_t> body;

    // `status` with "content-type: text/plain" and `text` as the body.
    static ProtocolResponse plain_text(std::uint16_t status, std::string_view text);
};

// The registered reason phrase of `status`; "OK" for a code without one.
std::string_view reason_phrase(std::uint16_t status);

// One "name: value\n" line per header, in order. A value with a byte other
// than TAB or visible ASCII (0x20 to 0x7E) is left out with its line, and so
// is a name that is not a token: nothing can break the header block.
std::string header_text(const HttpHeaders& headers);

}  // namespace kestrane::webview_host

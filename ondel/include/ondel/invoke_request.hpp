#pragma once
// The invoke message the page's window.invoke posts, and the scripts that
// settle the page's promise.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrane::ondel {

struct InvokeRequest {
    std::string cmd;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    // The argument object, or null when the message has no "inner".
    nlohmann::json inner;
};

// Why a text is not an invoke message, and the id through which its call can
// still be rejected when the ids themselves could be read.
struct UnreadableInvoke {
    std::string reason;
    std::optional<std::uint32_t> error_id;
};

// Reads {"cmd", "callback", "error", "inner"?} or [cmd, callback, error,
// inner?]: exactly one JSON value (white space around it only), no duplicate
// members, ids written as integers from 0 to 4294967295, "inner" an object
// when given. An unpaired surrogate escape in a string reads as U+FFFD. The
// text is taken so that it can be read without a copy.
std::expected<InvokeRequest, UnreadableInvoke> parse_invoke_request(std::string text);

// window.__ONDEL_INTERNALS__.invoke[<callback>](<reply JSON>)
std::string invoke_reply_script(std::uint32_t callback, std::string_view reply_json);
// window.__ONDEL_INTERNALS__.invoke[<error>](new Error(<error JSON>))
std::string invoke_error_script(std::uint32_t error, std::string_view error_json);

}  // namespace kestrane::ondel

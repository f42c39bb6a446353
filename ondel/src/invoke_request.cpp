#include "ondel/invoke_request.hpp"

#include <fmt/format.h>

#include "kelvra_utils/json_reader.hpp"

namespace kestrane::ondel {

std::expected<InvokeRequest, std::string> parse_invoke_request(std::string_view text) {
    auto value = json::read_json(text);
    if (!value)
        return std::unexpected(std::move(value.error()));
    auto members = json::record_members(*value, {.members = {"cmd", "callback", "error", "inner"},
                                                 .accept_array = true,
                                                 .min_array_length = 3});
    if (!members)
        return std::unexpected(std::move(members.error()));
    const auto& found = *members;
    InvokeRequest request;
    auto cmd = json::read_string(found[0], "cmd");
    if (!cmd)
        return std::unexpected(std::move(cmd.error()));
    request.cmd = std::move(*cmd);
    auto callback = json::read_u32(found[1], "callback");
    if (!callback)
        return std::unexpected(std::move(callback.error()));
    request.callback = *callback;
    auto error = json::read_u32(found[2], "error");
    if (!error)
        return std::unexpected(std::move(error.error()));
    request.error = *error;
    if (const nlohmann::json* inner = found[3]) {
        if (!inner->is_object()) {
            return std::unexpected(
                fmt::format("\"inner\" must be an object, found {}", json::describe_kind(*inner)));
        }
        request.inner = *inner;
    }
    return request;
}

std::string invoke_reply_script(std::uint32_t callback, std::string_view reply_json) {
    return fmt::format("window.__ONDEL_INTERNALS__.invoke[{}]({})", callback, reply_json);
}

std::string invoke_error_script(std::uint32_t error, std::string_view error_json) {
    return fmt::format("window.__ONDEL_INTERNALS__.invoke[{}](new Error({}))", error, error_json);
}

}  // namespace kestrane::ondel

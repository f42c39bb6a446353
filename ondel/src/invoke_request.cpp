#include "ondel/invoke_request.hpp"

#include <fmt/format.h>

#include "kelvra_utils/json_reader.hpp"
#include "ondel/json_text.hpp"

namespace kestrane::ondel {

namespace {

// The error id of a value shaped like an invoke message whose other members
// are at fault.
std::optional<std::uint32_t> readable_error_id(const nlohmann::json& value) {
    const nlohmann::json* callback = nullptr;
    const nlohmann::json* error = nullptr;
    if (value.is_object()) {
        if (auto it = value.find("callback"); it != value.end())
            callback = &*it;
        if (auto it = value.find("error"); it != value.end())
            error = &*it;
    } else if (value.is_array() && value.size() >= 3) {
        callback = &value[1];
        error = &value[2];
    }
    if (!json::read_u32(callback, "callback"))
        return std::nullopt;
    auto id = json::read_u32(error, "error");
    if (!id)
        return std::nullopt;
    return *id;
}

}  // namespace

std::expected<InvokeRequest, UnreadableInvoke> parse_invoke_request(std::string text) {
    replace_lone_surrogate_escapes(text);
    auto value = json::read_json(text);
    if (!value)
        return std::unexpected(UnreadableInvoke{std::move(value.error()), std::nullopt});
    const auto unreadable = [&](std::string reason) {
        return std::unexpected(UnreadableInvoke{std::move(reason), readable_error_id(*value)});
    };
    auto members = json::record_members(*value, {.members = {"cmd", "callback", "error", "inner"},
                                                 .accept_array = true,
                                                 .min_array_length = 3});
    if (!members)
        return unreadable(std::move(members.error()));
    const auto& found = *members;
    InvokeRequest request;
    auto cmd = json::read_string(found[0], "cmd");
    if (!cmd)
        return unreadable(std::move(cmd.error()));
    request.cmd = std::move(*cmd);
    auto callback = json::read_u32(found[1], "callback");
    if (!callback)
        return unreadable(std::move(callback.error()));
    request.callback = *callback;
    auto error = json::read_u32(found[2], "error");
    if (!error)
        return unreadable(std::move(error.error()));
    request.error = *error;
    if (const nlohmann::json* inner = found[3]) {
        if (!inner->is_object()) {
            return unreadable(
                fmt::format("\"inner\" must be an object, found {}", json::describe_kind(*inner)));
        }
        // Moved out of the value read, not copied: the arguments may be large.
        request.inner =
            value->is_object() ? std::move(value->at("inner")) : std::move(value->at(3));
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

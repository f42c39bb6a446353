#pragma once
// The records the editor's commands read from the page's "request" argument,
// and how they are read: strictly, each field by its JSON type, unknown
// members skipped, an absent or null optional field absent. A record may also
// come as an array of its fields in declared order, and a variant as a
// one-member object {"name": null}; the page sends neither.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrane {

enum class GuiLogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };
enum class ParamGesture : std::uint8_t { Begin, End };

struct WriteGuiLogRequest {
    std::string message;
    std::optional<GuiLogLevel> level;
    std::optional<std::string> target;
    std::optional<nlohmann::json> data;
};

struct RequestGuiResizeRequest {
    double width = 0.0;
    double height = 0.0;
};

struct ApplyParamChangeRequest {
    std::uint32_t param_id = 0;
    std::optional<double> value;
    std::optional<ParamGesture> gesture;
};

struct ExecuteCommandRequest {
    nlohmann::json command;  // as sent; null is a command too
};

// Reads a record from a JSON value; the error names what is wrong.
template <class Record>
std::expected<Record, std::string> read_request(const nlohmann::json& value);

template <>
std::expected<WriteGuiLogRequest, std::string> read_request(const nlohmann::json& value);
template <>
std::expected<RequestGuiResizeRequest, std::string> read_request(const nlohmann::json& value);
template <>
std::expected<ApplyParamChangeRequest, std::string> read_request(const nlohmann::json& value);
template <>
std::expected<ExecuteCommandRequest, std::string> read_request(const nlohmann::json& value);

// The member `key` of a command's arguments as a `Record`, or the command's
// failure text: "Missing argument '{key}' for command '{command}'" or
// "Failed to deserialize {key}: {reason}".
template <class Record>
std::expected<Record, std::string> read_command_argument(std::string_view command,
                                                         const nlohmann::json& arguments,
                                                         std::string_view key) {
    const nlohmann::json* member = nullptr;
    if (arguments.is_object()) {
        if (auto it = arguments.find(key); it != arguments.end())
            member = &*it;
    }
    if (member == nullptr)
        return std::unexpected(fmt::format("Missing argument '{}' for command '{}'", key, command));
    auto record = read_request<Record>(*member);
    if (!record)
        return std::unexpected(fmt::format("Failed to deserialize {}: {}", key, record.error()));
    return record;
}

}  // namespace kestrane

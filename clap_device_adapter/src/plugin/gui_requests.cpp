/*
 * Turns the JSON objects the editor page sends into typed request records. Each read_request
 * specialization asks json::record_members for the listed member names and gets back one pointer
 * per name, in that order. It then reads each member and returns the first problem as an error
 * string; optional members that are absent or null leave the record's default in place.
 */
#include "clap_device_adapter/gui_requests.hpp"

#include <array>
#include <utility>

#include "kelvra_utils/json_reader.hpp"

namespace kestrane {
namespace {

using Json = nlohmann::json;

// Table from wire name to enumerator; read_variant scans it in order, and also uses it to list the
// accepted names in its error messages.
template <class E, std::size_t N>
using Variants = std::array<std::pair<std::string_view, E>, N>;

constexpr Variants<ParamGesture, 2> kGestures{
    {{"begin", ParamGesture::Begin}, {"end", ParamGesture::End}}};
constexpr Variants<GuiLogLevel, 5> kLevels{{{"trace", GuiLogLevel::Trace},
                                            {"debug", GuiLogLevel::Debug},
                                            {"info", GuiLogLevel::Info},
                                            {"warn", GuiLogLevel::Warn},
                                            {"error", GuiLogLevel::Error}}};

// Present and not null.
const Json* given(const Json* value) {
    // An explicit JSON null counts as absent, so the page may send "level": null and get the same
    // result as leaving the member out.
    return value != nullptr && !value->is_null() ? value : nullptr;
}

// Any JSON number, integer or floating, is read as a double; a null pointer means the member was
// not sent.
std::expected<double, std::string> read_number(const Json* value, std::string_view name) {
    if (value == nullptr)
        return std::unexpected(fmt::format("missing member \"{}\"", name));
    if (value->is_number())
        return value->get<double>();
    return std::unexpected(
        fmt::format("\"{}\" must be a number, found {}", name, json::describe_kind(*value)));
}

template <class E, std::size_t N>
std::expected<E, std::string> read_variant(const Json& value, std::string_view name,
                                           const Variants<E, N>& variants) {
    // Builds the list quoted in both error messages, e.g. "begin", "end" for the gesture table.
    std::string accepted;
    for (const auto& entry : variants)
        accepted += fmt::format("{}\"{}\"", accepted.empty() ? "" : ", ", entry.first);
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin()->is_null()) {
        text = value.begin().key();
    } else {
        return std::unexpected(fmt::format("\"{}\" must be one of {}, found {}", name, accepted,
                                           json::describe_kind(value)));
    }
    // The comparison is exact and case-sensitive, so "Begin" falls through to the unknown-variant
    // error.
    for (const auto& [variant_name, variant] : variants) {
        if (variant_name == text)
            return variant;
    }
    return std::unexpected(
        fmt::format("unknown variant \"{}\" for \"{}\", expected one of {}", text, name, accepted));
}

}  // namespace

template <>
std::expected<WriteGuiLogRequest, std::string> read_request(const Json& value) {
    auto members =
        json::record_members(value, {{"message", "level", "target", "data"}, false, true, 1});
    if (!members)
        return std::unexpected(members.error());
    WriteGuiLogRequest record;
    // Only the message must read successfully; level, target and data are applied only when given,
    // and data is kept as raw JSON of any kind.
    auto message = json::read_string((*members)[0], "message");
    if (!message)
        return std::unexpected(message.error());
    record.message = std::move(*message);
    if (const Json* level = given((*members)[1])) {
        auto read = read_variant(*level, "level", kLevels);
        if (!read)
            return std::unexpected(read.error());
        record.level = *read;
    }
    if (const Json* target = given((*members)[2])) {
        auto read = json::read_string(target, "target");
        if (!read)
            return std::unexpected(read.error());
        record.target = std::move(*read);
    }
    if (const Json* data = given((*members)[3]))
        record.data = *data;
    return record;
}

template <>
std::expected<RequestGuiResizeRequest, std::string> read_request(const Json& value) {
    auto members = json::record_members(value, {{"width", "height"}, false, true, 2});
    if (!members)
        return std::unexpected(members.error());
    // Both members go through read_number, so a missing width or height is an error rather than a
    // default.
    auto width = read_number((*members)[0], "width");
    if (!width)
        return std::unexpected(width.error());
    auto height = read_number((*members)[1], "height");
    if (!height)
        return std::unexpected(height.error());
    return RequestGuiResizeRequest{*width, *height};
}

template <>
std::expected<ApplyParamChangeRequest, std::string> read_request(const Json& value) {
    auto members = json::record_members(value, {{"param_id", "value", "gesture"}, false, true, 1});
    if (!members)
        return std::unexpected(members.error());
    ApplyParamChangeRequest record;
    // The id is read as a u32; value and gesture are optional and overwrite the record only when
    // present and not null.
    auto id = json::read_u32((*members)[0], "param_id");
    if (!id)
        return std::unexpected(id.error());
    record.param_id = *id;
    if (const Json* v = given((*members)[1])) {
        auto read = read_number(v, "value");
        if (!read)
            return std::unexpected(read.error());
        record.value = *read;
    }
    if (const Json* gesture = given((*members)[2])) {
        auto read = read_variant(*gesture, "gesture", kGestures);
        if (!read)
            return std::unexpected(read.error());
        record.gesture = *read;
    }
    return record;
}

template <>
std::expected<ExecuteCommandRequest, std::string> read_request(const Json& value) {
    auto members = json::record_members(value, {{"command"}, false, true, 1});
    if (!members)
        return std::unexpected(members.error());
    // Only a missing member is refused; the pointer is compared without given, so a JSON null
    // command is kept, and the command is stored as raw JSON of any kind.
    if ((*members)[0] == nullptr)
        return std::unexpected(std::string("missing member \"command\""));
    return ExecuteCommandRequest{*(*members)[0]};
}

}  // namespace kestrane

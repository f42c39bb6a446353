/*
 * Turns plugin state into JSON text and parses it back. write_plugin_state builds the text by hand
 * in a fixed member order: format_version, then params, then custom_properties, with each property
 * written as an array of byte numbers. read_plugin_state parses through the json_reader helpers
 * and checks each member's kind. It stops at the first error, with a message naming the member
 * and, inside params, the entry index. Both directions refuse parameter values that are not
 * finite.
 */
#include "clap_device_adapter/project_state.hpp"

#include <cmath>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kelvra_utils/json_reader.hpp"

namespace kestrane {
namespace {

// A null pointer means the member was absent; integer JSON values are accepted too and read as
// double.
std::expected<double, std::string> read_number(const nlohmann::json* value, std::string_view name) {
    if (value == nullptr)
        return std::unexpected(fmt::format("missing member '{}'", name));
    if (!value->is_number())
        return std::unexpected(
            fmt::format("'{}' must be a number, found {}", name, json::describe_kind(*value)));
    const double number = value->get<double>();
    // Refuses any value whose double conversion is infinite or NaN.
    if (!std::isfinite(number))
        return std::unexpected(fmt::format("'{}' is not a finite number", name));
    return number;
}

std::expected<ByteString, std::string> read_bytes(const nlohmann::json& value,
                                                  std::string_view key) {
    if (!value.is_array())
        return std::unexpected(
            fmt::format("custom property '{}' must be an array of bytes, found {}", key,
                        json::describe_kind(value)));
    ByteString bytes;
    bytes.reserve(value.size());
    for (const nlohmann::json& item : value) {
        // Only unsigned integers from 0 to 255 pass; -1, 1.5 or 256 are refused, and a number is
        // quoted in the error by its JSON text.
        if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
            return std::unexpected(fmt::format(
                "custom property '{}' holds {} where a byte 0 to 255 belongs", key,
                item.is_number() ? item.dump() : std::string(json::describe_kind(item))));
        }
        bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    return bytes;
}

}  // namespace

std::expected<std::string, std::string> write_plugin_state(const SerializedPluginState& state) {
    try {
        std::string text =
            fmt::format("{{\"format_version\":{},\"params\":[", state.format_version);
        bool first = true;
        for (const SerializedParamValue& param : state.params) {
            // JSON has no form for NaN or infinity, so the whole call fails rather than returning
            // a partial text.
            if (!std::isfinite(param.value)) {
                return std::unexpected(fmt::format("parameter {} has the value {}, not a number",
                                                   param.param_id, param.value));
            }
            text += first ? "" : ",";
            first = false;
            // nlohmann writes the shortest exact form and keeps ".0" on whole numbers.
            text += fmt::format("{{\"param_id\":{},\"value\":{}}}", param.param_id,
                                nlohmann::json(param.value).dump());
        }
        text += "],\"custom_properties\":{";
        first = true;
        for (const auto& [key, bytes] : state.custom_properties) {
            text += first ? "" : ",";
            first = false;
            // The key goes through nlohmann so that quotes and control characters in it are
            // escaped.
            text += nlohmann::json(key).dump();
            text += ":[";
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (i > 0)
                    text += ',';
                // Each byte is written as a decimal from 0 to 255, with no spaces between entries.
                text += fmt::format("{}", bytes[i]);
            }
            text += ']';
        }
        text += "}}";
        return text;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<SerializedPluginState, std::string> read_plugin_state(std::string_view text) {
    auto document = kestrane::json::read_json(text);
    if (!document)
        return std::unexpected(document.error());
    // The members come back in the listed order (index 0 format_version, 1 params, 2
    // custom_properties); a missing member comes back null, which is checked below.
    const kestrane::json::RecordShape shape{
        {"format_version", "params", "custom_properties"}, false, true, 3};
    auto members = kestrane::json::record_members(*document, shape);
    if (!members)
        return std::unexpected(members.error());
    SerializedPluginState state;

    auto version = kestrane::json::read_u32((*members)[0], "format_version");
    if (!version)
        return std::unexpected(version.error());
    state.format_version = *version;

    const nlohmann::json* params = (*members)[1];
    if (params == nullptr)
        return std::unexpected(std::string("missing member 'params'"));
    if (!params->is_array()) {
        return std::unexpected(
            fmt::format("'params' must be an array, found {}", json::describe_kind(*params)));
    }
    const kestrane::json::RecordShape entry_shape{{"param_id", "value"}, false, true, 2};
    // Entry errors carry their index, e.g. "params[2]: missing member 'value'".
    for (std::size_t i = 0; i < params->size(); ++i) {
        auto entry = kestrane::json::record_members((*params)[i], entry_shape);
        if (!entry)
            return std::unexpected(fmt::format("params[{}]: {}", i, entry.error()));
        auto id = kestrane::json::read_u32((*entry)[0], "param_id");
        if (!id)
            return std::unexpected(fmt::format("params[{}]: {}", i, id.error()));
        auto value = read_number((*entry)[1], "value");
        if (!value)
            return std::unexpected(fmt::format("params[{}]: {}", i, value.error()));
        state.params.push_back({*id, *value});
    }

    const nlohmann::json* properties = (*members)[2];
    if (properties == nullptr)
        return std::unexpected(std::string("missing member 'custom_properties'"));
    if (!properties->is_object()) {
        return std::unexpected(fmt::format("'custom_properties' must be an object, found {}",
                                           json::describe_kind(*properties)));
    }
    // Keys in a parsed JSON object are unique, so emplace never meets a duplicate here.
    for (const auto& [key, value] : properties->items()) {
        auto bytes = read_bytes(value, key);
        if (!bytes)
            return std::unexpected(bytes.error());
        state.custom_properties.emplace(key, std::move(*bytes));
    }
    return state;
}

}  // namespace kestrane

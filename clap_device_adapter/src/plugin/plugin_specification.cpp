/*
 * Checks a list of public plug-in specifications and renders any failure as text.
 * validate_plugin_specifications makes a first pass over the specifications for duplicate ids,
 * malformed ids and GUI sizes. It then makes a second pass against the device types the callback
 * reports, and returns the first problem found, or nullopt when there is none. Device types on
 * both sides are compared only by what follows the first colon, through device_type_key.
 */
#include "clap_device_adapter/plugin_specification.hpp"

#include <set>

#include <fmt/format.h>

namespace kestrane {

// Returns the text after the first ':', or the whole string when there is none;
// "vendor:kestrane.v1" gives "kestrane.v1" and ":x" gives "x".
std::string_view device_type_key(std::string_view device_type) {
    const auto colon = device_type.find(':');
    return colon == std::string_view::npos ? device_type : device_type.substr(colon + 1);
}

bool is_valid_plugin_id(std::string_view id) {
    // An id needs at least one dot, no leading, trailing or doubled dot, and only ASCII letters,
    // digits, '.' and '-'; "a.b-c" passes, while "ab" and "a..b" fail.
    if (id.empty() || id.front() == '.' || id.back() == '.')
        return false;
    if (id.find("..") != std::string_view::npos || id.find('.') == std::string_view::npos) {
        return false;
    }
    for (const char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::string PluginSpecificationError::text() const {
    switch (kind) {
        case Kind::NoPublicPlugin:
            return "公開プラグインが1件も設定されていません";
        case Kind::DuplicatePluginId:
            return fmt::format("plugin_id が重複しています: {}", payload);
        case Kind::InvalidPluginId:
            return fmt::format(
                "plugin_id の形式が不正です（ASCII の英数字・'.'・'-'のみ使用可）: {}", payload);
        case Kind::UnknownDeviceType:
            return fmt::format("存在しない device_type が指定されています: {}", payload);
        // The payload already holds the whole message from validate_gui_size_spec, so it is
        // returned unchanged.
        case Kind::InvalidGuiSize:
            return payload;
    }
    // Reached only for a kind outside the listed enumerators; the raw payload is the fallback.
    return payload;
}

std::optional<PluginSpecificationError> validate_plugin_specifications(
    const std::function<std::vector<std::string>()>& device_types,
    std::span<const PluginSpecification> specifications) {
    using Kind = PluginSpecificationError::Kind;
    if (specifications.empty())
        return PluginSpecificationError{Kind::NoPublicPlugin, {}};

    // Holds views into the specifications' own ids, which the span keeps alive for the whole call.
    std::set<std::string_view> seen;
    for (const PluginSpecification& spec : specifications) {
        // The duplicate test comes before the format test, so a repeated malformed id is reported
        // as DuplicatePluginId.
        if (!seen.insert(spec.plugin_id).second) {
            return PluginSpecificationError{Kind::DuplicatePluginId, spec.plugin_id};
        }
        if (!is_valid_plugin_id(spec.plugin_id)) {
            return PluginSpecificationError{Kind::InvalidPluginId, spec.plugin_id};
        }
        // A specification without a GUI still has the default sizes validated.
        const GuiSizeSpec& size = spec.gui ? spec.gui->size : kDefaultGuiSizeSpec;
        if (auto message = validate_gui_size_spec(size, spec.plugin_id)) {
            return PluginSpecificationError{Kind::InvalidGuiSize, std::move(*message)};
        }
    }

    // The std::less<> comparator lets contains() take a string_view key without building a string.
    std::set<std::string, std::less<>> known;
    // The callback runs once, and only after every id and size has passed.
    for (const std::string& type : device_types())
        known.emplace(device_type_key(type));
    for (const PluginSpecification& spec : specifications) {
        if (!known.contains(device_type_key(spec.device_type))) {
            return PluginSpecificationError{Kind::UnknownDeviceType, spec.device_type};
        }
    }
    return std::nullopt;
}

}  // namespace kestrane

#pragma once
// The record of one plug-in the library offers to hosts, and the check of the
// whole list that decides whether the library publishes anything at all.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clap_device_adapter/gui_size_spec.hpp"

namespace kestrane {

struct GuiInlinePage {
    std::string html;
};
struct GuiUrl {
    std::string url;
};
// An archive served under a custom URL scheme; the bytes are read in place.
struct GuiZipBundle {
    std::string scheme;
    std::span<const std::byte> archive;
    std::string start_url;
};
using GuiContent = std::variant<GuiInlinePage, GuiUrl, GuiZipBundle>;

struct PluginGuiSpec {
    GuiContent content;
    GuiSizeSpec size;
};

struct PluginSpecification {
    std::optional<PluginGuiSpec> gui;  // absent: the developer page at default sizes
    std::string plugin_id;
    std::string name;
    std::string device_type;            // "prefix:type" names "type"
    std::vector<std::string> features;  // in descriptor order
    std::optional<std::vector<std::uint64_t>> supported_channel_counts;
};

// The device type a specification names: the text after its first ':', or the
// whole text when it has none.
std::string_view device_type_key(std::string_view device_type);

// True for an id of ASCII letters, digits, '.' and '-', with at least one '.',
// neither starting nor ending with '.', and no two '.' in a row.
bool is_valid_plugin_id(std::string_view plugin_id);

struct PluginSpecificationError {
    enum class Kind {
        NoPublicPlugin,
        DuplicatePluginId,
        InvalidPluginId,
        UnknownDeviceType,
        InvalidGuiSize
    };
    Kind kind;
    std::string payload;  // the plugin_id, the whole device_type, or the size check's message

    // The text the entry logs.
    std::string text() const;
};

// Checks the list and returns the first failure: an empty list; then per
// specification a repeated id, an id of the wrong form, invalid editor sizes
// (the defaults when it has no editor); only then, asking `device_types` once,
// a device type the factory does not list.
std::optional<PluginSpecificationError> validate_plugin_specifications(
    const std::function<std::vector<std::string>()>& device_types,
    std::span<const PluginSpecification> specifications);

}  // namespace kestrane

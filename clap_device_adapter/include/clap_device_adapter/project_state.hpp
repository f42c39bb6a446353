#pragma once
// The project state the plug-in writes through "clap.state": one compact JSON
// object {"format_version":1,"params":[{"param_id":..,"value":..},..],
// "custom_properties":{"key":[bytes],..}}.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core_device_interface/device.hpp"

namespace kestrane {

inline constexpr std::uint32_t kPluginStateFormatVersion = 1;

struct SerializedParamValue {
    std::uint32_t param_id = 0;
    double value = 0.0;  // normalised

    bool operator==(const SerializedParamValue&) const = default;
};

struct SerializedPluginState {
    std::uint32_t format_version = kPluginStateFormatVersion;
    std::vector<SerializedParamValue> params;  // in the device's list order
    // Ordered by key, so that saving the same state twice gives the same bytes.
    std::map<std::string, ByteString> custom_properties;

    bool operator==(const SerializedPluginState&) const = default;
};

// Compact JSON, members in declared order, custom properties by key, floats in
// the shortest form that reads back exactly (always with a fraction or an
// exponent). The error describes a value JSON cannot hold (a key that is not
// UTF-8, a value that is not a finite number).
std::expected<std::string, std::string> write_plugin_state(const SerializedPluginState& state);

// Reads the strict form: exactly one JSON value; members in any order, other
// members skipped, every member required once; the record may also be the
// array of its member values. Any "format_version" number is returned; the
// caller decides which it accepts.
std::expected<SerializedPluginState, std::string> read_plugin_state(std::string_view text);

}  // namespace kestrane

// The device's custom properties: the state-meta, oversampling and
// active-preset chunks of the project state.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "kelvra_utils/json_reader.hpp"
#include "kestrane_device/kestrane_device.hpp"
#include "kestrane_device/parameters.hpp"

namespace kestrane {
namespace {

using OrderedJson = nlohmann::ordered_json;

// The only version restore_properties accepts; save_property writes it into the state-meta chunk.
constexpr std::uint32_t kDeviceSchemaVersion = 1;

DeviceError data_loss(std::string message) {
    return DeviceError(std::move(message), DeviceStatusCode::DataLoss);
}
DeviceError internal(std::string message) {
    return DeviceError(std::move(message), DeviceStatusCode::Internal);
}

// ordered_json keeps members in the order they were assigned, so each chunk lists its keys as
// save_property writes them. An exception from dump becomes its what() text.
std::expected<ByteString, std::string> compact_bytes(const OrderedJson& record) {
    try {
        const std::string text = record.dump();
        return ByteString(text.begin(), text.end());
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// One record read by the strict rules: exactly one object (or the array of
// its values in declared order), other members skipped, each declared member
// present once.
std::expected<std::vector<const nlohmann::json*>, std::string> read_record(
    const ByteString& bytes, nlohmann::json& holder,
    std::initializer_list<std::string_view> names) {
    // The parsed document is moved into holder because the returned pointers point into it;
    // reading another record into the same holder invalidates them, so each chunk's members must
    // be used before the next read.
    auto value = json::read_json(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!value) {
        return std::unexpected(value.error());
    }
    holder = std::move(*value);
    const json::RecordShape shape{names, false, true, names.size()};
    return json::record_members(holder, shape);
}

// Every reset value goes through set_parameter like a host write, so it is clamped and quantised
// the same way. The Ceiling entry works out to 11.9 / 12 ≈ 0.9917.
struct ResetWrite {
    std::uint32_t id;
    double value;
};
// Factory state, in the order the reset writes it.
constexpr std::array<ResetWrite, 8> kFactoryParameters = {{
    {param_ids::kInputGain, 0.25},
    {param_ids::kOutputGain, 0.75},
    {param_ids::kType, 1.0 / 3.0},
    {param_ids::kSaturation, 0.0},
    {param_ids::kThreshold, 0.875},
    {param_ids::kCeilingEnabled, 0.0},
    {param_ids::kDryWet, 1.0},
    {param_ids::kCeiling, (-0.1 + 12.0) / 12.0},
}};

// Parameters restored by name, in this order.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 8> kRestoreOrder = {{
    {"Input Gain", param_ids::kInputGain},
    {"Output Gain", param_ids::kOutputGain},
    {"Type", param_ids::kType},
    {"Saturation", param_ids::kSaturation},
    {"Threshold", param_ids::kThreshold},
    {"Ceiling Enabled", param_ids::kCeilingEnabled},
    {"Dry/Wet", param_ids::kDryWet},
    {"Ceiling", param_ids::kCeiling},
}};

// The map is keyed by std::string, so the view is copied for the lookup; an absent key gives
// nullptr.
const ByteString* find_property(const std::map<std::string, ByteString>& properties,
                                std::string_view key) {
    auto it = properties.find(std::string(key));
    return it == properties.end() ? nullptr : &it->second;
}

}  // namespace

// Each of the three keys produces a compact JSON object; a serialisation failure is INTERNAL and
// any other key is NOT_FOUND.
DeviceResult<ByteString> KestraneDevice::save_property(std::string_view key) const {
    if (key == kStateMetaKey) {
        OrderedJson record = OrderedJson::object();
        record["device_schema_version"] = kDeviceSchemaVersion;
        auto bytes = compact_bytes(record);
        if (!bytes) {
            return std::unexpected(
                internal(fmt::format("Failed to save Kestrane state metadata: {}", bytes.error())));
        }
        return std::move(*bytes);
    }
    if (key == kOversamplingKey) {
        const OversamplingSettingsValue s = parameter_state_->oversampling.load_each();
        OrderedJson record = OrderedJson::object();
        record["mode"] = s.mode;
        record["custom_factor"] = s.custom_factor;
        record["filter_order"] = s.filter_order;
        record["adaa_enabled"] = s.adaa_enabled;
        auto bytes = compact_bytes(record);
        if (!bytes) {
            return std::unexpected(
                internal(fmt::format("Failed to save oversampling settings: {}", bytes.error())));
        }
        return std::move(*bytes);
    }
    if (key == kActivePresetKey) {
        // A failure to read the id from the preset cell is passed through unchanged rather than
        // wrapped.
        auto id = read_active_preset();
        if (!id) {
            return std::unexpected(id.error());
        }
        auto bytes = write_active_preset_state(*id);
        if (!bytes) {
            return std::unexpected(
                internal(fmt::format("Failed to save active preset state: {}", bytes.error())));
        }
        return std::move(*bytes);
    }
    return std::unexpected(
        DeviceError(fmt::format("Unknown custom property: {}", key), DeviceStatusCode::NotFound));
}

// Steps run in a fixed order: the metadata check, the parameters, oversampling, then the active
// preset. The first failure returns at once, and the steps already applied are not undone.
DeviceResult<void> KestraneDevice::restore_properties(
    const std::map<std::string, double>& parameter_values_by_name,
    const std::map<std::string, ByteString>& properties) {
    const ByteString* meta_bytes = find_property(properties, kStateMetaKey);
    if (meta_bytes == nullptr) {
        // A state without metadata predates versioning: back to the factory
        // state, whatever else the maps hold.
        for (const auto& write : kFactoryParameters) {
            if (auto r = set_parameter(write.id, write.value); !r) {
                return r;
            }
        }
        // The reset also stores default-constructed oversampling settings and the initial preset
        // id, and it does not notify the host.
        if (auto r = apply_oversampling_settings(OversamplingSettingsValue{}); !r) {
            return std::unexpected(r.error());
        }
        return update_active_preset(std::string(kInitialPresetId), false);
    }

    nlohmann::json holder;
    auto meta = read_record(*meta_bytes, holder, {"device_schema_version"});
    // Both a malformed record and a version that does not read as u32 end up as DATA_LOSS carrying
    // the reader's message.
    std::expected<std::uint32_t, std::string> version =
        meta ? json::read_u32((*meta)[0], "device_schema_version")
             : std::expected<std::uint32_t, std::string>(std::unexpected(meta.error()));
    if (!version) {
        return std::unexpected(data_loss(
            fmt::format("Failed to restore Kestrane state metadata: {}", version.error())));
    }
    // Every other version, older or newer, is refused before any parameter is touched; for
    // example, version 2 gives "Unsupported Kestrane device schema version: 2".
    if (*version != kDeviceSchemaVersion) {
        return std::unexpected(
            data_loss(fmt::format("Unsupported Kestrane device schema version: {}", *version)));
    }

    // Parameters are written in kRestoreOrder, not in the map's order. A name the map lacks keeps
    // its current value, names outside the table are ignored, and a set_parameter error such as a
    // refused NaN ends the restore.
    for (const auto& [name, id] : kRestoreOrder) {
        auto it = parameter_values_by_name.find(std::string(name));
        if (it == parameter_values_by_name.end()) {
            continue;
        }
        if (auto r = set_parameter(id, it->second); !r) {
            return r;
        }
    }

    // The oversampling chunk is optional; without it the current settings stay. All four members
    // are read first, and their errors are reported in the order mode, factor, filter order, ADAA.
    if (const ByteString* bytes = find_property(properties, kOversamplingKey)) {
        auto fail = [](const std::string& why) {
            return std::unexpected(
                data_loss(fmt::format("Failed to restore oversampling settings: {}", why)));
        };
        auto members =
            read_record(*bytes, holder, {"mode", "custom_factor", "filter_order", "adaa_enabled"});
        if (!members) {
            return fail(members.error());
        }
        auto mode = json::read_u32((*members)[0], "mode");
        auto factor = json::read_u32((*members)[1], "custom_factor");
        auto order = json::read_u32((*members)[2], "filter_order");
        auto adaa = json::read_bool((*members)[3], "adaa_enabled");
        if (!mode) {
            return fail(mode.error());
        }
        if (!factor) {
            return fail(factor.error());
        }
        if (!order) {
            return fail(order.error());
        }
        if (!adaa) {
            return fail(adaa.error());
        }
        // A validation error from apply_oversampling_settings is returned as it is, not as
        // DATA_LOSS.
        if (auto r = apply_oversampling_settings({*mode, *factor, *order, *adaa}); !r) {
            return std::unexpected(r.error());
        }
    }

    // Also optional; without this chunk the current preset id stays. A restored id is stored
    // without notifying the host.
    if (const ByteString* bytes = find_property(properties, kActivePresetKey)) {
        auto members = read_record(*bytes, holder, {"preset_id"});
        auto id = members
                      ? json::read_string((*members)[0], "preset_id")
                      : std::expected<std::string, std::string>(std::unexpected(members.error()));
        if (!id) {
            return std::unexpected(
                data_loss(fmt::format("Failed to restore active preset state: {}", id.error())));
        }
        return update_active_preset(std::move(*id), false);
    }
    return {};
}

// Completes at once with the synchronous result; restore_custom_properties works the same way.
DeviceFuture<ByteString> KestraneDevice::save_custom_property(std::string key) {
    return ready(save_property(key));
}

// The same three keys that save_property accepts.
DeviceFuture<std::vector<std::string>> KestraneDevice::custom_property_keys() {
    return ready(DeviceResult<std::vector<std::string>>(std::vector<std::string>{
        std::string(kStateMetaKey), std::string(kOversamplingKey), std::string(kActivePresetKey)}));
}

DeviceFuture<void> KestraneDevice::restore_custom_properties(
    std::map<std::string, double> parameter_values_by_name,
    std::map<std::string, ByteString> properties) {
    return ready(restore_properties(parameter_values_by_name, properties));
}

}  // namespace kestrane

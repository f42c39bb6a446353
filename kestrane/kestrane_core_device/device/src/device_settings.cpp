// Oversampling and active-preset settings of the clipper device.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kestrane_device/kestrane_device.hpp"

namespace kestrane {
namespace {

using Json = nlohmann::json;

// The only values accepted for custom_factor, both from a command and when restoring stored
// settings. The default state's custom factor of 8 is among them.
constexpr std::array<std::uint32_t, 6> kCustomOversamplingFactors = {2, 8, 32, 64, 128, 256};
// The only accepted filter orders. The default state's order of 8 is among them.
constexpr std::array<std::uint32_t, 4> kIirFilterOrders = {6, 8, 10, 12};

// reply_text is the mode string used in JSON replies; label is the display text listed in the
// metadata.
struct ModeInfo {
    std::string_view reply_text;
    std::string_view label;
};
// The array index is the numeric mode (0 off, 1 balanced, 2 quality, 3 custom). That order must
// match the mapping in set_oversampling_from_command and effective_factor. Non-pro devices list
// only the first three entries.
constexpr std::array<ModeInfo, 4> kModes = {{
    {"off", "OFF (1x)"},
    {"balanced", "BALANCED (4x)"},
    {"quality", "QUALITY (16x)"},
    {"custom", "CUSTOM"},
}};

DeviceError invalid(std::string message) {
    return DeviceError(std::move(message), DeviceStatusCode::InvalidArgument);
}

template <std::size_t N>
bool contains(const std::array<std::uint32_t, N>& list, std::uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Fixed modes ignore the stored custom factor. For example, mode 1 with custom_factor 32 gives 4,
// while mode 3 with custom_factor 32 gives 32.
std::uint32_t effective_factor(std::uint32_t mode, std::uint32_t custom_factor) {
    switch (mode) {
        case 0:
            return 1;
        case 1:
            return 4;
        case 2:
            return 16;
        default:
            return custom_factor;
    }
}

Json state_json(std::uint32_t mode, std::uint32_t custom_factor, std::uint32_t filter_order,
                bool adaa_enabled) {
    Json state = Json::object();
    // The index is clamped, so any stored mode above 3 is reported as "custom" and never reads
    // past the array.
    state["mode"] = kModes[std::min<std::size_t>(mode, 3)].reply_text;
    state["custom_factor"] = custom_factor;
    state["effective_factor"] = effective_factor(mode, custom_factor);
    state["filter_order"] = filter_order;
    state["adaa_enabled"] = adaa_enabled;
    return state;
}

// A JSON non-negative integer's low 32 bits; nothing for any other value.
std::optional<std::uint32_t> low_32_bits(const Json* value) {
    if (value == nullptr || !value->is_number_unsigned()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

// Null both when the command is not an object and when the key is missing, so callers treat the
// two cases alike.
const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

// The reported default is balanced mode with custom factor 8, filter order 8 and ADAA on.
// state_json therefore reports an effective factor of 4 for it.
Json KestraneDevice::oversampling_json() const {
    const OversamplingSettingsValue s = parameter_state_->oversampling.load_each();
    Json modes = Json::array();
    for (std::size_t i = 0; i < (pro_ ? 4u : 3u); ++i) {
        modes.push_back(Json{{"value", kModes[i].reply_text}, {"label", kModes[i].label}});
    }
    Json metadata = Json::object();
    metadata["modes"] = std::move(modes);
    metadata["custom_factors"] = kCustomOversamplingFactors;
    metadata["filter_orders"] = kIirFilterOrders;
    metadata["default_state"] = state_json(1, 8, 8, true);
    Json reply = Json::object();
    reply["state"] = state_json(s.mode, s.custom_factor, s.filter_order, s.adaa_enabled);
    reply["metadata"] = std::move(metadata);
    return reply;
}

DeviceResult<void> KestraneDevice::set_oversampling_from_command(const Json& command) {
    // Starting from the stored values means any field the command omits keeps its current value.
    // Only "mode" is required.
    OversamplingSettingsValue next = parameter_state_->oversampling.load_each();

    const Json* mode = member(command, "mode");
    if (mode == nullptr || !mode->is_string()) {
        return std::unexpected(invalid("Oversampling mode is required"));
    }
    const std::string& text = mode->get_ref<const std::string&>();
    // "eco" is accepted as another name for mode 0; replies always report that mode as "off".
    if (text == "off" || text == "eco") {
        next.mode = 0;
    } else if (text == "balanced") {
        next.mode = 1;
    } else if (text == "quality") {
        next.mode = 2;
    } else if (text == "custom") {
        next.mode = 3;
    } else {
        return std::unexpected(invalid(fmt::format("Unknown oversampling mode: {}", text)));
    }
    // Rejected here so a non-pro device gets a message about the command.
    // apply_oversampling_settings repeats the same check for restored values.
    if (next.mode == 3 && !pro_) {
        return std::unexpected(invalid("CUSTOM oversampling is not available in Kestrane"));
    }
    // A missing value, a negative value or a non-integer value is skipped rather than rejected,
    // which leaves the stored factor unchanged.
    if (auto factor = low_32_bits(member(command, "custom_factor"))) {
        if (!contains(kCustomOversamplingFactors, *factor)) {
            return std::unexpected(
                invalid(fmt::format("Unknown custom oversampling factor: {}", *factor)));
        }
        next.custom_factor = *factor;
    }
    if (auto order = low_32_bits(member(command, "filter_order"))) {
        if (!contains(kIirFilterOrders, *order)) {
            return std::unexpected(invalid(fmt::format("Unknown IIR filter order: {}", *order)));
        }
        next.filter_order = *order;
    }
    if (const Json* adaa = member(command, "adaa_enabled"); adaa != nullptr && adaa->is_boolean()) {
        next.adaa_enabled = adaa->get<bool>();
    }
    // Errors from the shared validation are passed through. The host is notified only when a
    // stored value actually differed.
    auto changed = apply_oversampling_settings(next);
    if (!changed) {
        return std::unexpected(changed.error());
    }
    if (*changed) {
        notify(CustomPropertyChanged{std::string(kOversamplingKey)});
    }
    return {};
}

// Validates a complete value, so it serves both commands and restores. Any failure returns before
// a single field is written. On success it reports whether the stored value differed.
DeviceResult<bool> KestraneDevice::apply_oversampling_settings(const OversamplingSettingsValue& s) {
    if (s.mode > 3) {
        return std::unexpected(invalid(fmt::format("Unknown oversampling mode: {}", s.mode)));
    }
    if (s.mode == 3 && !pro_) {
        return std::unexpected(invalid("CUSTOM oversampling cannot be restored in Kestrane"));
    }
    if (!contains(kCustomOversamplingFactors, s.custom_factor)) {
        return std::unexpected(
            invalid(fmt::format("Unknown custom oversampling factor: {}", s.custom_factor)));
    }
    if (!contains(kIirFilterOrders, s.filter_order)) {
        return std::unexpected(
            invalid(fmt::format("Unknown IIR filter order: {}", s.filter_order)));
    }
    OversamplingSettings& stored = parameter_state_->oversampling;
    // Compared before any store, because after the stores the stored value always equals s.
    const bool changed = stored.load_each() != s;
    // Each field is stored on its own; the mode is written after the factor and filter order.
    stored.custom_factor.store(s.custom_factor);
    stored.filter_order.store(s.filter_order);
    stored.mode.store(s.mode);
    stored.adaa_enabled.store(s.adaa_enabled);
    return changed;
}

DeviceResult<std::string> KestraneDevice::read_active_preset() const {
    // A failed read becomes an Internal error without the underlying cause.
    auto id = active_preset_->read();
    if (!id) {
        return std::unexpected(
            DeviceError("Failed to read active preset state", DeviceStatusCode::Internal));
    }
    return std::move(*id);
}

DeviceResult<Json> KestraneDevice::active_preset_json() const {
    auto id = read_active_preset();
    if (!id) {
        return std::unexpected(id.error());
    }
    return Json{{"preset_id", std::move(*id)}};
}

DeviceResult<void> KestraneDevice::update_active_preset(std::string id, bool notify_host) {
    // On success, replace reports whether the id differed from the stored one. A replace with the
    // same id therefore sends no notification.
    const auto changed = active_preset_->replace(std::move(id));
    if (!changed) {
        return std::unexpected(
            DeviceError("Failed to update active preset state", DeviceStatusCode::Internal));
    }
    // Outside the lock.
    if (*changed && notify_host) {
        notify(CustomPropertyChanged{std::string(kActivePresetKey)});
    }
    return {};
}

// Encodes the id as a one-key JSON object, {"preset_id": id}.
std::expected<ByteString, std::string> write_active_preset_state(std::string_view id) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["preset_id"] = std::string(id);
    try {
        // nlohmann's dump throws when a string is not valid UTF-8; that failure is returned as the
        // error text.
        const std::string text = record.dump();
        return ByteString(text.begin(), text.end());
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace kestrane

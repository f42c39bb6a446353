#pragma once
// The clipper's eight parameters: ids, names, value mappings, display texts and
// defaults. Values crossing this surface are normalised to [0, 1]; the plain
// value (dB, percent, curve type, on/off) exists only inside the texts.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core_device_interface/device_error.hpp"
#include "kestrane_processor/kestrane_parameter_state.hpp"

namespace kestrane {

enum class ParameterUnit : std::uint8_t { Decibel, Percent, Choice };

struct ParameterSpec {
    std::uint32_t id;
    std::string_view name;
    ParameterUnit unit;
    double default_value;
    std::string_view default_text;
};

// The description of ids 1 to 8; nullptr for any other id.
const ParameterSpec* find_parameter(std::uint32_t id);

// Ids in the order the host lists them: eight for the Pro variant, five for
// the standard one.
std::span<const std::uint32_t> listed_parameter_ids(bool pro);

// Labels of the choice parameters in value order (empty for numeric ones).
std::span<const std::string_view> parameter_labels(std::uint32_t id);

// INVALID_ARGUMENT "Unknown parameter id: {id}".
DeviceError unknown_parameter_error(std::uint32_t id);

// Display text of a normalised value (clamped to [0, 1] first):
//   dB:       p = a*scale + offset, one decimal, halfway to even, "-0.0 dB" kept
//   Dry/Wet:  p = a*100, whole number, halfway to even, then " %"
//   Type:     label k = round_half_away(3a) clamped to 0..3
//   Ceiling Enabled: "On" from 0.5, else "Off"
// A NaN for a numeric parameter has no text and fails with INVALID_ARGUMENT.
std::expected<std::string, DeviceError> parameter_value_to_text(std::uint32_t id, double value);

// The normalised value a display text stands for (the inverse of the above,
// clamped to [0, 1]); failures carry the parameter's fixed message.
std::expected<double, DeviceError> parameter_text_to_value(std::uint32_t id, std::string_view text);

// The value `set_parameter_base_value` stores for `value`: clamped; Type
// quantised to k/3 (Pro) or fixed at 1/3 (standard); Ceiling Enabled 0 or 1
// (Pro) or fixed at 0 (standard). Infinities clamp to 0 or 1; a NaN for a
// continuous parameter is refused: a stored NaN would make the saved project
// unloadable.
std::expected<double, DeviceError> parameter_value_to_store(std::uint32_t id, double value,
                                                            bool pro);

}  // namespace kestrane

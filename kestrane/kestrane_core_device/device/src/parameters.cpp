/*
 * Holds the eight parameter specs, indexed by id minus one, and the rules that move values between
 * the normalised range 0..1, the stored value and display text. Decibel parameters map linearly
 * onto a per-id dB range, Dry/Wet onto 0..100 percent, and the two choices onto labels. The pro
 * flag decides which ids listed_parameter_ids returns. It also decides whether
 * parameter_value_to_store keeps the given Type and Ceiling Enabled values or pins them to Soft
 * Knee and Off.
 */
#include "kestrane_device/parameters.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "kestrane_device/number_text.hpp"

namespace kestrane {
namespace {

// As a Type value, 1/3 selects index 1, Soft Knee, matching the default text.
constexpr double kOneThird = 1.0 / 3.0;
// The double nearest 119/120: the Ceiling of -0.1 dB.
constexpr double kCeilingDefault = (-0.1 + 12.0) / 12.0;

// find_parameter returns kParameters[id - 1] without checking the entry's id, so entries must stay
// in id order. Defaults agree with their texts: Input Gain 0.25 * 48 - 12 = 0, Threshold 0.875 *
// 24 - 24 = -3.
constexpr std::array<ParameterSpec, 8> kParameters = {{
    {param_ids::kInputGain, "Input Gain", ParameterUnit::Decibel, 0.25, "0.0 dB"},
    {param_ids::kOutputGain, "Output Gain", ParameterUnit::Decibel, 0.75, "0.0 dB"},
    {param_ids::kType, "Type", ParameterUnit::Choice, kOneThird, "Soft Knee"},
    {param_ids::kSaturation, "Saturation", ParameterUnit::Decibel, 0.0, "0.0 dB"},
    {param_ids::kThreshold, "Threshold", ParameterUnit::Decibel, 0.875, "-3.0 dB"},
    {param_ids::kCeiling, "Ceiling", ParameterUnit::Decibel, kCeilingDefault, "-0.1 dB"},
    {param_ids::kDryWet, "Dry/Wet", ParameterUnit::Percent, 1.0, "100 %"},
    {param_ids::kCeilingEnabled, "Ceiling Enabled", ParameterUnit::Choice, 0.0, "Off"},
}};

constexpr std::array<std::uint32_t, 8> kProOrder = {
    param_ids::kInputGain,  param_ids::kOutputGain,     param_ids::kCeiling,
    param_ids::kDryWet,     param_ids::kCeilingEnabled, param_ids::kType,
    param_ids::kSaturation, param_ids::kThreshold};
// The standard list leaves out Type, Ceiling and Ceiling Enabled.
constexpr std::array<std::uint32_t, 5> kStandardOrder = {
    param_ids::kInputGain, param_ids::kOutputGain, param_ids::kDryWet, param_ids::kSaturation,
    param_ids::kThreshold};

// Labels and lower-case names share one order: index k stands for the value k / 3.
constexpr std::array<std::string_view, 4> kTypeLabels = {"Hard Clip", "Soft Knee", "Curve",
                                                         "Linear Slope"};
constexpr std::array<std::string_view, 4> kTypeNamesLower = {"hard clip", "soft knee", "curve",
                                                             "linear slope"};
constexpr std::array<std::string_view, 2> kToggleLabels = {"Off", "On"};

double clamp_unit(double value) {
    // Written out so that a NaN passes through (and -0.0 stays), as the
    // stored-value rules expect.
    if (value < 0.0) {
        return 0.0;
    }
    if (value > 1.0) {
        return 1.0;
    }
    return value;
}

// k = the whole number nearest 3a (halves away from zero), clamped to 0..3;
// a NaN selects 0.
int type_index(double a) {
    // E.g. a = 0.5 gives round(1.5) = 2, Curve; a = 0.16 gives round(0.48) = 0, Hard Clip.
    const double k = std::round(3.0 * a);
    if (!(k > 0.0)) {
        return 0;
    }
    return k > 3.0 ? 3 : static_cast<int>(k);
}

DeviceError invalid(std::string message) {
    return DeviceError(std::move(message), DeviceStatusCode::InvalidArgument);
}

// p = a*48 - 12 and the like: one multiplication, then one addition.
double decibels_from_normalised(std::uint32_t id, double a) {
    // Ranges over 0..1: Input Gain -12..36 dB, Output Gain -36..12, Saturation 0..12, Threshold
    // -24..0, Ceiling -12..0. Only decibel ids are passed in, so the default branch serves
    // Ceiling.
    switch (id) {
        case param_ids::kInputGain:
            return a * 48.0 - 12.0;
        case param_ids::kOutputGain:
            return a * 48.0 - 36.0;
        case param_ids::kSaturation:
            return a * 12.0 + 0.0;  // turns -0.0 into 0.0
        case param_ids::kThreshold:
            return a * 24.0 - 24.0;
        default:
            return a * 12.0 - 12.0;  // Ceiling
    }
}

// a = (p + 12) / 48 and the like: one addition, then one division.
double normalised_from_decibels(std::uint32_t id, double p) {
    // Inverse of decibels_from_normalised, without clamping: Threshold +6 dB gives 30 / 24 = 1.25,
    // which the caller clamps to 1.
    switch (id) {
        case param_ids::kInputGain:
            return (p + 12.0) / 48.0;
        case param_ids::kOutputGain:
            return (p + 36.0) / 48.0;
        case param_ids::kSaturation:
            return p / 12.0;
        case param_ids::kThreshold:
            return (p + 24.0) / 24.0;
        default:
            return (p + 12.0) / 12.0;  // Ceiling
    }
}

// Folds ASCII letters only; other bytes, including UTF-8 sequences, pass through unchanged.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace

const ParameterSpec* find_parameter(std::uint32_t id) {
    // Valid ids are 1..8; 0 and anything larger give null.
    if (id < 1 || id > kParameters.size()) {
        return nullptr;
    }
    return &kParameters[id - 1];
}

std::span<const std::uint32_t> listed_parameter_ids(bool pro) {
    if (pro) {
        return kProOrder;
    }
    return kStandardOrder;
}

std::span<const std::string_view> parameter_labels(std::uint32_t id) {
    if (id == param_ids::kType) {
        return kTypeLabels;
    }
    if (id == param_ids::kCeilingEnabled) {
        return kToggleLabels;
    }
    return {};
}

DeviceError unknown_parameter_error(std::uint32_t id) {
    return invalid(fmt::format("Unknown parameter id: {}", id));
}

std::expected<std::string, DeviceError> parameter_value_to_text(std::uint32_t id, double value) {
    const ParameterSpec* spec = find_parameter(id);
    if (spec == nullptr) {
        return std::unexpected(unknown_parameter_error(id));
    }
    // Clamping first prints out-of-range values as the endpoints, e.g. Dry/Wet 1.7 as 100 % and
    // Input Gain -5 as -12.0 dB.
    const double a = clamp_unit(value);
    if (spec->unit != ParameterUnit::Choice && std::isnan(a)) {
        return std::unexpected(invalid(fmt::format("Invalid {} value: NaN", spec->name)));
    }
    switch (spec->unit) {
        case ParameterUnit::Decibel:
            return format_fixed(decibels_from_normalised(id, a), 1) + " dB";
        case ParameterUnit::Percent:
            // Zero decimals: 0.456 becomes 46 %.
            return format_fixed(a * 100.0, 0) + " %";
        case ParameterUnit::Choice:
            break;
    }
    // A NaN reaches the choices: Type maps it to Hard Clip. Ceiling Enabled tests the raw
    // unclamped value and shows Off, because NaN >= 0.5 is false.
    if (id == param_ids::kType) {
        return std::string(kTypeLabels[static_cast<std::size_t>(type_index(a))]);
    }
    return std::string(value >= 0.5 ? "On" : "Off");
}

std::expected<double, DeviceError> parameter_text_to_value(std::uint32_t id,
                                                           std::string_view text) {
    const ParameterSpec* spec = find_parameter(id);
    if (spec == nullptr) {
        return std::unexpected(unknown_parameter_error(id));
    }
    // The text is trimmed before and again after a unit suffix is removed, so -3.0 dB, -3.0dB and
    // -3 all parse. The suffix match is case-sensitive, so -3 db fails.
    std::string_view t = trim_unicode_white_space(text);
    switch (spec->unit) {
        case ParameterUnit::Decibel: {
            if (t.size() >= 2 && t.ends_with("dB")) {
                t = trim_unicode_white_space(t.substr(0, t.size() - 2));
            }
            const auto p = parse_number_text(t);
            // A NaN is a number to the grammar but no parameter value.
            if (!p || std::isnan(*p)) {
                return std::unexpected(invalid(fmt::format("Invalid {} dB value", spec->name)));
            }
            // Out-of-range numbers, infinities included, clamp to the ends: Threshold -inf gives
            // 0.
            return clamp_unit(normalised_from_decibels(id, *p));
        }
        case ParameterUnit::Percent: {
            if (!t.empty() && t.ends_with('%')) {
                t = trim_unicode_white_space(t.substr(0, t.size() - 1));
            }
            const auto p = parse_number_text(t);
            if (!p || std::isnan(*p)) {
                return std::unexpected(invalid("Invalid Dry/Wet percent value"));
            }
            return clamp_unit(*p / 100.0);
        }
        case ParameterUnit::Choice:
            break;
    }
    // Choice text must match a whole name after ASCII lowering; Type names map back to k / 3, e.g.
    // curve gives 2/3.
    const std::string lowered = lower_ascii(t);
    if (id == param_ids::kType) {
        for (std::size_t k = 0; k < kTypeNamesLower.size(); ++k) {
            if (lowered == kTypeNamesLower[k]) {
                return static_cast<double>(k) / 3.0;
            }
        }
        return std::unexpected(invalid(fmt::format("Unknown Type value: {}", t)));
    }
    // Every choice id other than Type is handled as Ceiling Enabled here.
    if (lowered == "0" || lowered == "off" || lowered == "false") {
        return 0.0;
    }
    if (lowered == "1" || lowered == "on" || lowered == "true") {
        return 1.0;
    }
    return std::unexpected(invalid(fmt::format("Invalid Ceiling Enabled choice: {}", text)));
}

std::expected<double, DeviceError> parameter_value_to_store(std::uint32_t id, double value,
                                                            bool pro) {
    const ParameterSpec* spec = find_parameter(id);
    if (spec == nullptr) {
        return std::unexpected(unknown_parameter_error(id));
    }
    if (id == param_ids::kType) {
        // Pro snaps Type to the nearest k / 3: 0.4 gives round(1.2) = 1 and stores 1/3. The
        // standard device always stores 1/3, Soft Knee, whatever the value.
        return pro ? static_cast<double>(type_index(clamp_unit(value))) / 3.0 : kOneThird;
    }
    if (id == param_ids::kCeilingEnabled) {
        // A NaN fails the >= test and stores Off, so neither choice rejects NaN.
        return (pro && value >= 0.5) ? 1.0 : 0.0;
    }
    // An infinity clamps like any other value; a NaN is no value at all.
    if (std::isnan(value)) {
        return std::unexpected(
            invalid(fmt::format("Invalid {} value: {} (must be a number)", spec->name, value)));
    }
    return clamp_unit(value);
}

}  // namespace kestrane

#pragma once
// One parameter as a device lists it for the host.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrane {

// A continuous or stepped parameter.
struct NumericParameter {
    std::string min_text;               // text shown for the normalised value 0
    std::string max_text;               // text shown for the normalised value 1
    std::optional<std::uint32_t> step;  // present: the parameter is stepped
    double default_normalized = 0.0;

    bool operator==(const NumericParameter&) const = default;
};

// A parameter that selects one of a list of labels; it has no min or max text.
struct ChoiceParameter {
    std::vector<std::string> labels;  // in value order

    bool operator==(const ChoiceParameter&) const = default;
};

using ParameterKind = std::variant<NumericParameter, ChoiceParameter>;

struct ParameterInfo {
    std::string name;          // display name, e.g. "Dry/Wet"
    std::string default_text;  // display text of the default, e.g. "100 %"
    ParameterKind kind;
    std::uint32_t id = 0;

    bool operator==(const ParameterInfo&) const = default;
};

}  // namespace kestrane

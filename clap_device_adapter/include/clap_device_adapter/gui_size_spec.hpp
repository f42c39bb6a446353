#pragma once
// The editor's size limits in logical pixels and their check.

#include <optional>
#include <string>
#include <string_view>

namespace kestrane {

struct GuiSize {
    double width = 0.0;
    double height = 0.0;
    bool operator==(const GuiSize&) const = default;
};

struct GuiSizeSpec {
    GuiSize initial;
    GuiSize min;
    GuiSize max;
    bool operator==(const GuiSizeSpec&) const = default;
};

// The sizes an editor gets when its `PluginSpecification` names none.
inline constexpr GuiSizeSpec kDefaultGuiSizeSpec{{520.0, 680.0}, {360.0, 420.0}, {1200.0, 1200.0}};

// Checks, stopping at the first failure: each of initial, min, max finite and
// positive on both axes; min <= max on both axes; min <= initial <= max on both
// axes. Returns the failure's message (Japanese, numbers in shortest decimal
// form), or nothing when the sizes are valid.
std::optional<std::string> validate_gui_size_spec(const GuiSizeSpec& size,
                                                  std::string_view plugin_id);

}  // namespace kestrane

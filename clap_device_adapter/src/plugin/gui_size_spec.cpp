/*
 * Checks a plugin's GUI size spec and returns the first problem as a message naming the plugin, or
 * nullopt when it passes. The checks run in order: initial, min and max must each be finite and
 * then positive; min must not exceed max in either dimension; and initial must lie inside [min,
 * max].
 */
#include "clap_device_adapter/gui_size_spec.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace kestrane {

std::optional<std::string> validate_gui_size_spec(const GuiSizeSpec& size,
                                                  std::string_view plugin_id) {
    const std::pair<const char*, GuiSize> named[] = {
        {"initial", size.initial}, {"min", size.min}, {"max", size.max}};
    for (const auto& [name, s] : named) {
        if (!std::isfinite(s.width) || !std::isfinite(s.height)) {
            return fmt::format(
                "plugin '{}' の GUI {} size に finite ではない値が含まれています: {}x{}", plugin_id,
                name, s.width, s.height);
        }
        // Written as !(x > 0.0) so that zero and negative values fail; NaN was already rejected
        // above.
        if (!(s.width > 0.0) || !(s.height > 0.0)) {
            return fmt::format("plugin '{}' の GUI {} size は正の値である必要があります: {}x{}",
                               plugin_id, name, s.width, s.height);
        }
    }
    const GuiSize& lo = size.min;
    const GuiSize& hi = size.max;
    if (lo.width > hi.width || lo.height > hi.height) {
        return fmt::format(
            "plugin '{}' の GUI min size が max size を超えています: min={}x{}, max={}x{}",
            plugin_id, lo.width, lo.height, hi.width, hi.height);
    }
    const GuiSize& in = size.initial;
    // The bounds are inclusive, so an initial size equal to min or max passes.
    if (in.width < lo.width || in.width > hi.width || in.height < lo.height ||
        in.height > hi.height) {
        return fmt::format(
            "plugin '{}' の GUI initial size が min/max の範囲外です: initial={}x{}, min={}x{}, "
            "max={}x{}",
            plugin_id, in.width, in.height, lo.width, lo.height, hi.width, hi.height);
    }
    return std::nullopt;
}

}  // namespace kestrane

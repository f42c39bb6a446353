/*
 * Converts GUI sizes between logical units (doubles) and physical pixels (uint32) through a scale
 * factor. Values within rounding error of an integer are snapped before truncating, and
 * host-proposed sizes are clamped into the spec's logical min/max.
 */
#include "clap_device_adapter/gui_size.hpp"

#include <algorithm>
#include <cmath>

namespace kestrane {

double snap_to_integer(double x) {
    const double nearest = std::nearbyint(x);
    // The tolerance grows with large values: at 1e6, anything within 1e-3 snaps. So
    // 2.9999999999999996 becomes 3 instead of truncating to 2.
    if (std::abs(x - nearest) <= 1e-9 * std::max(1.0, std::abs(x)))
        return nearest;
    return x;
}

namespace {
std::uint32_t truncate_physical(double x) {
    // Zero, negatives and NaN give 0; values at or above the uint32 maximum saturate, and the rest
    // truncate toward zero, so 12.7 gives 12.
    if (!(x > 0.0))
        return 0;  // NaN too
    x = snap_to_integer(x);
    if (x >= 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint32_t>(x);
}
}  // namespace

std::uint32_t to_physical(double logical, double scale) {
    return truncate_physical(logical * scale);
}

double to_logical(std::uint32_t physical, double scale) {
    return static_cast<double>(physical) / scale;
}

bool usable_gui_scale(double scale, const GuiSizeSpec& limits) {
    // isnormal rejects zero, subnormals, infinities and NaN. The scale must also keep every min
    // dimension at least one pixel and every max dimension within uint32.
    if (!std::isnormal(scale) || scale < 0.0)
        return false;
    const double smallest = std::min(limits.min.width, limits.min.height) * scale;
    const double largest = std::max(limits.max.width, limits.max.height) * scale;
    return smallest >= 1.0 && largest <= 4294967295.0;
}

EditorBounds editor_bounds(GuiSize logical, double scale) {
    return EditorBounds{to_physical(logical.width, scale), to_physical(logical.height, scale)};
}

void adjust_gui_size(const GuiSizeSpec& limits, double scale, std::uint32_t& width,
                     std::uint32_t& height) {
    // Snapping comes before clamping. With scale 2 and max width 800, a host proposal of 3000
    // becomes logical 1500, is clamped to 800 and returns 1600 pixels.
    const double w =
        std::clamp(snap_to_integer(to_logical(width, scale)), limits.min.width, limits.max.width);
    const double h = std::clamp(snap_to_integer(to_logical(height, scale)), limits.min.height,
                                limits.max.height);
    width = to_physical(w, scale);
    height = to_physical(h, scale);
}

}  // namespace kestrane

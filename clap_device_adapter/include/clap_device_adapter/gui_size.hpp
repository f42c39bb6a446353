#pragma once
// Editor sizes between the host's physical pixels and the editor's logical
// ones. One rule everywhere: physical = truncate(snap(logical x scale)), where
// snap moves a product within rounding noise of an integer onto it, so a size
// set and read back at any scale is the same.

#include <cstdint>

#include "clap_device_adapter/command_handler.hpp"
#include "clap_device_adapter/gui_size_spec.hpp"

namespace kestrane {

// `x` itself, or the integer it lies within 1e-9 x max(1, |x|) of.
double snap_to_integer(double x);
// Clamped to [0, 4294967295] and truncated; NaN gives 0.
std::uint32_t to_physical(double logical, double scale);
// The logical size of `physical` pixels.
double to_logical(std::uint32_t physical, double scale);
// A scale the editor can be shown at: a normal (not subnormal) number above
// 0 at which `limits`' minimum is at least one pixel and its maximum fits
// 32 bits on both axes.
bool usable_gui_scale(double scale, const GuiSizeSpec& limits);

EditorBounds editor_bounds(GuiSize logical, double scale);

// The host's proposal constrained to `limits`' min and max, in physical pixels.
void adjust_gui_size(const GuiSizeSpec& limits, double scale, std::uint32_t& width,
                     std::uint32_t& height);

}  // namespace kestrane

#pragma once
// Where a web view sits in its parent, in physical pixels or in logical units
// scaled by the window's DPI, and the arithmetic that turns it into pixels.

#include <cstdint>
#include <variant>

namespace kestrane::webview_host {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
struct LogicalPosition {
    double x = 0.0;
    double y = 0.0;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct LogicalSize {
    double width = 0.0;
    double height = 0.0;
};

struct WebViewBounds {
    std::variant<PhysicalPosition, LogicalPosition> position = LogicalPosition{};
    std::variant<PhysicalSize, LogicalSize> size = LogicalSize{};
};

// Pixels for Win32: position and size as the window calls take them.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PixelRect&) const = default;
};

// The bounds a builder gets by default, and those applied when it has none.
WebViewBounds default_builder_bounds();  // logical (0, 0), 200 x 200
WebViewBounds empty_bounds();            // logical (0, 0), 0 x 0

// DPI / 96.
double scale_for_dpi(std::uint32_t dpi);

// Rounds half away from zero and clamps to the signed 32-bit range (NaN: 0).
std::int32_t round_to_i32(double value);

// The container's rectangle at creation: a logical size is first clamped to
// the unsigned range (so a negative one becomes 0), a physical one to the
// signed maximum.
PixelRect creation_rect(const WebViewBounds& bounds, double scale);
// The rectangle of a later resize: a negative logical size stays negative.
PixelRect resize_rect(const WebViewBounds& bounds, double scale);

}  // namespace kestrane::webview_host

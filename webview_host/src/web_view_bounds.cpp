/*
 * Turns a WebViewBounds, whose position and size are each either logical or physical, into a
 * PixelRect for the browser host. Logical values are multiplied by a scale (DPI / 96), rounded
 * halves away from zero and clamped to the int32 range. Physical values pass through, with widths
 * and heights capped at the int32 maximum. creation_rect floors logical sizes at zero, while
 * resize_rect lets negative logical sizes through. A scale that is not a normal positive number
 * ends the process, but only when a logical value actually needs it.
 */
#include "webview_host/web_view_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "kelvra_log/log.hpp"

namespace kestrane::webview_host {

namespace {

// Bounds of int32 and uint32, written as doubles so scaled values can be compared before any cast.
constexpr double kI32Min = -2147483648.0;
constexpr double kI32Max = 2147483647.0;
constexpr double kU32Max = 4294967295.0;

// A logical value needs a usable scale; anything else is a defect of the
// caller's DPI query.
void require_normal_scale(double scale) {
    if (std::isnormal(scale) && scale > 0.0)
        return;
    // The error is logged, flushed and also written to stderr before aborting, so it survives even
    // if the log is lost.
    KLOG_ERROR("webview_host::bounds", "scale factor must be a normal positive number, got {}",
               scale);
    log::flush();
    std::fprintf(stderr, "scale factor must be a normal positive number, got %g\n", scale);
    std::abort();
}

double rounded(double value) {
    return std::round(value);
}  // halves away from zero

// NaN maps to 0 and infinities saturate; for example 3e9 becomes 2147483647 and -3e9 becomes
// -2147483648.
std::int32_t clamp_to_i32(double value) {
    if (std::isnan(value))
        return 0;
    if (value <= kI32Min)
        return std::numeric_limits<std::int32_t>::min();
    if (value >= kI32Max)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// Width 100.4 at scale 1.5 gives 150.6, which rounds to 151. Negative results become 0, and 3e9 is
// clamped to kU32Max, then capped at 2147483647.
std::int32_t size_at_creation(double logical, double scale) {
    double value = rounded(logical * scale);
    if (std::isnan(value))
        return 0;
    value = std::clamp(value, 0.0, kU32Max);
    return static_cast<std::int32_t>(std::min(value, kI32Max));
}

// A physical size above 2147483647 is capped there rather than wrapping to a negative int32.
std::int32_t physical_size(std::uint32_t value) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value, 2147483647u));
}

struct Position {
    std::int32_t x;
    std::int32_t y;
};

Position position_of(const WebViewBounds& bounds, double scale) {
    // A physical position needs no scale, so the scale check runs only on the logical path.
    if (const auto* physical = std::get_if<PhysicalPosition>(&bounds.position))
        return {physical->x, physical->y};
    const auto& logical = std::get<LogicalPosition>(bounds.position);
    require_normal_scale(scale);
    return {round_to_i32(logical.x * scale), round_to_i32(logical.y * scale)};
}

}  // namespace

WebViewBounds default_builder_bounds() {
    return {LogicalPosition{0.0, 0.0}, LogicalSize{200.0, 200.0}};
}

WebViewBounds empty_bounds() {
    return {LogicalPosition{0.0, 0.0}, LogicalSize{0.0, 0.0}};
}

// 96 DPI gives 1.0 and 144 gives 1.5; a DPI of 0 gives 0.0, which require_normal_scale rejects
// when a logical value is converted.
double scale_for_dpi(std::uint32_t dpi) {
    return static_cast<double>(dpi) / 96.0;
}

std::int32_t round_to_i32(double value) {
    return clamp_to_i32(rounded(value));
}

// Position first, then size. Both aborting checks run before any width or height is set.
PixelRect creation_rect(const WebViewBounds& bounds, double scale) {
    const Position position = position_of(bounds, scale);
    PixelRect rect{position.x, position.y, 0, 0};
    if (const auto* physical = std::get_if<PhysicalSize>(&bounds.size)) {
        rect.width = physical_size(physical->width);
        rect.height = physical_size(physical->height);
    } else {
        const auto& logical = std::get<LogicalSize>(bounds.size);
        require_normal_scale(scale);
        rect.width = size_at_creation(logical.width, scale);
        rect.height = size_at_creation(logical.height, scale);
    }
    return rect;
}

// Unlike creation_rect, logical sizes go through round_to_i32, so -10 at scale 1.5 yields -15
// instead of 0. The size is computed before the position.
PixelRect resize_rect(const WebViewBounds& bounds, double scale) {
    PixelRect rect{};
    if (const auto* physical = std::get_if<PhysicalSize>(&bounds.size)) {
        rect.width = physical_size(physical->width);
        rect.height = physical_size(physical->height);
    } else {
        const auto& logical = std::get<LogicalSize>(bounds.size);
        require_normal_scale(scale);
        rect.width = round_to_i32(logical.width * scale);
        rect.height = round_to_i32(logical.height * scale);
    }
    const Position position = position_of(bounds, scale);
    rect.x = position.x;
    rect.y = position.y;
    return rect;
}

}  // namespace kestrane::webview_host

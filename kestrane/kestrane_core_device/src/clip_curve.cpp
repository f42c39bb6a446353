/*
 * Builds a four-shape waveshaping curve from three unit-range controls and applies it to samples,
 * either directly or by antiderivative anti-aliasing (ADAA). ADAA outputs (F(x) - F(x1)) / (x -
 * x1) for each pair of consecutive inputs. from_controls turns the controls into linear gains and
 * knee constants, and apply mirrors the magnitude curve around zero. clip_block walks a block in
 * runs that each have their own curve. AdaaState carries the last input, its antiderivative and
 * the curve it was taken under into the next block, so the first sample of that block pairs with
 * the right previous value.
 */
#include "kestrane_core_device/clip_curve.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fast_math.hpp"
#include "prepared_curve.hpp"

namespace kestrane {

namespace {

// clamp(v, 0, 1) with NaN taken as 0, so a corrupt control cannot reach the
// integer conversion of the type index.
double clamp_unit(double v) {
    if (!(v >= 0.0)) {
        return 0.0;
    }
    return v > 1.0 ? 1.0 : v;
}

// For a magnitude t >= 0, every shape maps t >= 1 to 1, so the output stays within [0, 1] once the
// caller restores the sign.
float magnitude_curve(const ClipCurve& c, float t) {
    const float w = c.threshold_gain;
    switch (c.clip_shape()) {
        case ClipShape::HardClip:
            return std::min(t, 1.0f);
        case ClipShape::LinearSlope:
            if (t > 1.0f) {
                return 1.0f;
            }
            if (t <= w) {
                return std::min(c.drive * t, 1.0f);
            }
            // A threshold at full scale, or a knee output already at 0 dB, leaves no slope to
            // draw, so the curve is flat at 1. PreparedCurve::from tests the same two conditions,
            // which keeps the antiderivative consistent with this value.
            if (w >= 0.9999f || c.knee_out_db >= -0.0001f) {
                return 1.0f;
            }
            // In dB this is a straight line from (threshold dB, knee_out_db) to (0, 0). At t = w,
            // w^slope * slope_gain = 10^(knee_out_db/20), and at t = 1 slope_gain is 1 because hf
            // * slope equals knee_out_db.
            return std::min(fast_math::powf(t, c.slope) * c.slope_gain, 1.0f);
        case ClipShape::SoftKnee:
            if (t > 1.0f) {
                return 1.0f;
            }
            if (t <= w) {
                return std::min(c.drive * t, 1.0f);
            }
            if (w >= 0.9999f || c.knee_level >= 0.9999f) {
                return 1.0f;
            }
            // At t = w this gives knee_level = w * drive, which joins the linear part. The
            // knee_exponent set in from_controls makes the slope at w equal drive, and t = 1
            // reaches exactly 1.
            return std::min(1.0f - fast_math::powf(1.0f - (t - w) / (1.0f - w), c.knee_exponent) *
                                       (1.0f - c.knee_level),
                            1.0f);
        case ClipShape::Curve:
            if (t > 1.0f) {
                return 1.0f;
            }
            if (c.drive <= 1.0001f) {
                return t;
            }
            return fast_math::tanhf(c.drive * t) / fast_math::tanhf(c.drive);
    }
    return t;
}

}  // namespace

// Rounds 3 * type to an index, so 0.4 -> 1.2 -> 1 and 0.5 -> 1.5 -> 2.
int clip_type_index(double type) {
    const double k = std::round(3.0 * clamp_unit(type));
    return std::clamp(static_cast<int>(k), 0, 3);
}

ClipShape clip_shape_of_type_index(int type_index) {
    static constexpr ClipShape kShapes[4] = {ClipShape::HardClip, ClipShape::SoftKnee,
                                             ClipShape::Curve, ClipShape::LinearSlope};
    return kShapes[std::clamp(type_index, 0, 3)];
}

ClipCurve ClipCurve::from_controls(double type, double saturation, double threshold) {
    ClipCurve c;
    const ClipShape shape = clip_shape_of_type_index(clip_type_index(type));
    c.shape = static_cast<std::uint8_t>(shape);

    double g = std::clamp(12.0 * clamp_unit(saturation), 0.0, 12.0);
    const double h = std::clamp(24.0 * clamp_unit(threshold) - 24.0, -24.0, 0.0);
    // Saturation gives 0..12 dB of drive and threshold gives -24..0 dB. The knee shapes cut drive
    // so the knee sits at or below 0 dB: threshold 0.75 gives h = -6, and saturation 1 gives g =
    // 12 -> 6.
    if ((shape == ClipShape::SoftKnee || shape == ClipShape::LinearSlope) && g + h > 0.0) {
        g = h < -12.0 ? 12.0 : -h;
    }

    const auto gf = static_cast<float>(g);
    const auto hf = static_cast<float>(h);
    c.drive = fast_math::powf(10.0f, gf / 20.0f);
    c.threshold_gain = fast_math::powf(10.0f, hf / 20.0f);
    c.knee_out_db = std::min(gf + hf, 0.0f);
    // For example, hf = -12 and gf = 6 give knee_out_db = -6 and slope = 0.5. The 1e-6 floor keeps
    // a 0 dB threshold from dividing by zero.
    c.slope = (0.0f - c.knee_out_db) / std::max(0.0f - hf, 1e-6f);
    c.slope_gain = fast_math::powf(10.0f, (c.knee_out_db - hf * c.slope) / 20.0f);
    // knee_level is the output at the threshold. The exponent below sets the soft knee's starting
    // slope to drive: e * (1 - knee_level) / (1 - w) = drive.
    c.knee_level = std::min(c.threshold_gain * c.drive, 1.0f);
    // Infinite or undefined when knee_level is 1; never used then.
    c.knee_exponent = (1.0f - c.threshold_gain) * c.drive / (1.0f - c.knee_level);
    return c;
}

float ClipCurve::apply(float x) const {
    if (x != x) {
        return x;
    }
    const float y = magnitude_curve(*this, std::fabs(x));
    return std::signbit(x) ? -y : y;
}

double ClipCurve::antiderivative(float x) const {
    return detail::PreparedCurve::from(*this).antiderivative(x);
}

// Compares the seven floats starting at drive byte by byte, plus the shape, so +0 and -0 differ.
bool same_curve(const ClipCurve& a, const ClipCurve& b) {
    return std::memcmp(&a.drive, &b.drive, 7 * sizeof(float)) == 0 && a.shape == b.shape;
}

void AdaaState::reset() {
    previous_ = 0.0f;
    previous_antiderivative_ = 0.0;
    cache_valid_ = true;  // F(0) = 0 under every curve
    curve_ = ClipCurve{};
}

// The cached antiderivative belonged to the old previous value, so the next ADAA block must
// recompute it.
void AdaaState::set_previous(float x) {
    previous_ = x;
    cache_valid_ = false;
}

void clip_block(std::span<float> block, const std::optional<ClipArgs>& args,
                std::size_t samples_per_curve, AdaaState& state) {
    if (!args) {
        return;
    }
    const std::size_t s = samples_per_curve == 0 ? 1 : samples_per_curve;
    // A block of 10 with s = 4 forms 3 runs, but only 2 if just 2 curves are given. Samples past
    // the last run are left unchanged.
    const std::size_t chunks = std::min((block.size() + s - 1) / s, args->curves.size());
    float x1 = state.previous_;

    if (!args->use_adaa) {
        for (std::size_t c = 0; c < chunks; ++c) {
            const ClipCurve& curve = args->curves[c];
            const std::size_t end = std::min(block.size(), (c + 1) * s);
            for (std::size_t i = c * s; i < end; ++i) {
                const float x = block[i];
                block[i] = curve.apply(x);
                x1 = x;
            }
        }
        state.set_previous(x1);
        return;
    }

    double f1 = state.previous_antiderivative_;
    bool valid = state.cache_valid_;
    ClipCurve cached = state.curve_;
    detail::PreparedCurve prepared;
    bool prepared_valid = false;
    for (std::size_t c = 0; c < chunks; ++c) {
        const ClipCurve& curve = args->curves[c];
        if (!prepared_valid || !same_curve(curve, cached)) {
            prepared = detail::PreparedCurve::from(curve);
            prepared_valid = true;
            // F(x1) must be taken under the current sample's curve; F(0) = 0 under all.
            if (!(valid && (x1 == 0.0f || same_curve(curve, cached)))) {
                f1 = prepared.antiderivative(x1);
            }
            cached = curve;
            valid = true;
        }
        const std::size_t end = std::min(block.size(), (c + 1) * s);
        for (std::size_t i = c * s; i < end; ++i) {
            const float x = block[i];
            const float d = x - x1;
            const double f = prepared.antiderivative(x);
            // When consecutive inputs nearly match, the divided difference loses precision, so the
            // curve is taken at their midpoint. f is still computed so that f1 stays current.
            if (std::fabs(d) < 1e-6f) {
                block[i] = curve.apply((x1 + x) * 0.5f);
            } else {
                block[i] = static_cast<float>((f - f1) /
                                              (static_cast<double>(x) - static_cast<double>(x1)));
            }
            x1 = x;
            f1 = f;
        }
    }
    // Stores x1, F(x1) and the curve F was taken under, for the next block's first sample.
    state.previous_ = x1;
    state.previous_antiderivative_ = f1;
    state.curve_ = cached;
    state.cache_valid_ = valid;
}

}  // namespace kestrane

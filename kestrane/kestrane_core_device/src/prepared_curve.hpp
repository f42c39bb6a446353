#pragma once
// A curve with the double-precision constants of its antiderivative worked
// out once, for the ADAA path, which evaluates one antiderivative per
// oversampled sample.

#include <cstdint>

#include "fast_math.hpp"
#include "kestrane_core_device/clip_curve.hpp"

namespace kestrane::detail {

struct PreparedCurve {
    ClipShape shape = ClipShape::HardClip;
    bool fallback = false;  // knee or slope degenerate: straight line from w to 1
    double drive = 1.0;
    double w = 1.0;
    double half_drive = 0.5;  // drive * 0.5
    double p = 0.5;           // drive * 0.5 * w * w, G(w)
    double one_minus_w = 0.0;
    double exponent = 1.0;     // B1 = slope + 1 (Linear Slope), E1 = knee_exponent + 1 (Soft Knee)
    double k = 0.0;            // slope_gain / B1 (Linear Slope), M (Soft Knee)
    double above_one = 0.5;    // G(1)
    double pow_w = 0.0;        // w^B1 (Linear Slope)
    double curve_scale = 1.0;  // tanh(drive) * drive (Curve)

    static PreparedCurve from(const ClipCurve& c) {
        PreparedCurve p;
        p.shape = c.clip_shape();
        p.drive = c.drive;
        p.w = c.threshold_gain;
        p.half_drive = p.drive * 0.5;
        p.p = p.half_drive * p.w * p.w;
        p.one_minus_w = 1.0 - p.w;
        switch (p.shape) {
            case ClipShape::HardClip:
                p.above_one = 0.5;
                break;
            case ClipShape::LinearSlope:
                p.fallback = c.threshold_gain >= 0.9999f || c.knee_out_db >= -0.0001f;
                if (p.fallback) {
                    p.above_one = p.one_minus_w + p.p;
                } else {
                    p.exponent = static_cast<double>(c.slope) + 1.0;
                    p.k = static_cast<double>(c.slope_gain) / p.exponent;
                    p.pow_w = fast_math::pow(p.w, p.exponent);
                    p.above_one = p.k * (1.0 - p.pow_w) + p.p;
                }
                break;
            case ClipShape::SoftKnee:
                p.fallback = c.threshold_gain >= 0.9999f || c.knee_level >= 0.9999f;
                if (p.fallback) {
                    p.above_one = p.one_minus_w + p.p;
                } else {
                    p.exponent = static_cast<double>(c.knee_exponent) + 1.0;
                    p.k = (1.0 - static_cast<double>(c.knee_level)) * p.one_minus_w / p.exponent;
                    p.above_one = (p.p + p.one_minus_w) - p.k;
                }
                break;
            case ClipShape::Curve:
                p.fallback = c.drive <= 1.0001f;
                if (p.fallback) {
                    p.above_one = 0.5;
                } else {
                    p.curve_scale = fast_math::tanh(p.drive) * p.drive;
                    p.above_one = fast_math::log_cosh(p.drive) / p.curve_scale;
                }
                break;
        }
        return p;
    }

    /// G(|x|) in double precision.
    double antiderivative(float x) const {
        const double t = x < 0.0f ? -static_cast<double>(x) : static_cast<double>(x);
        if (t != t) {
            return t;
        }
        if (t > 1.0) {
            return (t - 1.0) + above_one;
        }
        switch (shape) {
            case ClipShape::HardClip:
                return 0.5 * t * t;
            case ClipShape::LinearSlope:
                if (t <= w) {
                    return half_drive * t * t;
                }
                if (fallback) {
                    return (t - w) + p;
                }
                return k * (fast_math::pow(t, exponent) - pow_w) + p;
            case ClipShape::SoftKnee:
                if (t <= w) {
                    return half_drive * t * t;
                }
                if (fallback) {
                    return (t - w) + p;
                }
                return ((t - w) + p) -
                       (1.0 - fast_math::pow((1.0 - t) / one_minus_w, exponent)) * k;
            case ClipShape::Curve:
                if (fallback) {
                    return 0.5 * t * t;
                }
                return fast_math::log_cosh(drive * t) / curve_scale;
        }
        return 0.0;
    }
};

}  // namespace kestrane::detail

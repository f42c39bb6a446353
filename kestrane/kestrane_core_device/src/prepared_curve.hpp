#pragma once
// A curve with the double-precision constants of its antiderivative worked
// out once, for the ADAA path, which evaluates one antiderivative per
// oversampled sample.

#include <cstdint>

#include "fast_math.hpp"
#include "kestrane_core_device/clip_curve.hpp"
#include "simd_math.hpp"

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
                    p.pow_w = simd::pow(simd::splat(p.w), simd::splat(p.exponent))[0];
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
                    p.above_one = simd::log_cosh(simd::splat(p.drive))[0] / p.curve_scale;
                }
                break;
        }
        return p;
    }

    /// G(|x|) for two samples at once, in double precision. Every region is
    /// evaluated and the right one selected, so mixed regions cost no branches.
    simd::F64x2 antiderivative(simd::F64x2 x) const {
        using simd::splat;
        const simd::F64x2 t = simd::abs(x);
        const simd::F64x2 one = splat(1.0);
        const simd::F64x2 above = (t - one) + splat(above_one);
        simd::F64x2 inside = t;
        switch (shape) {
            case ClipShape::HardClip:
                inside = splat(0.5) * t * t;
                break;
            case ClipShape::LinearSlope:
            case ClipShape::SoftKnee: {
                const simd::I64x2 in_knee = (t > splat(w)) & (t <= one);
                simd::F64x2 knee = t;
                if (fallback) {
                    knee = (t - splat(w)) + splat(p);
                } else if ((in_knee[0] | in_knee[1]) == 0) {
                    // Neither sample needs the power: below the threshold or above full scale.
                } else if (shape == ClipShape::LinearSlope) {
                    const simd::F64x2 tc = simd::max(simd::min(t, one), splat(w));
                    knee = splat(k) * (simd::pow(tc, splat(exponent)) - splat(pow_w)) + splat(p);
                } else {
                    // (1 - t) / (1 - w), kept off 0 so the logarithm stays finite.
                    const simd::F64x2 u =
                        simd::max((one - simd::min(t, one)) / splat(one_minus_w), splat(0x1p-1000));
                    knee = ((t - splat(w)) + splat(p)) -
                           (one - simd::pow(u, splat(exponent))) * splat(k);
                }
                inside = simd::select(t <= splat(w), splat(half_drive) * t * t, knee);
                break;
            }
            case ClipShape::Curve:
                if (fallback) {
                    inside = splat(0.5) * t * t;
                } else {
                    inside = simd::log_cosh(splat(drive) * simd::min(t, one)) / splat(curve_scale);
                }
                break;
        }
        const simd::F64x2 g = simd::select(t > one, above, inside);
        return simd::select(t == t, g, t);  // NaN stays NaN
    }

    /// G(|x|) in double precision.
    double antiderivative(float x) const {
        return antiderivative(simd::splat(static_cast<double>(x)))[0];
    }
};

}  // namespace kestrane::detail

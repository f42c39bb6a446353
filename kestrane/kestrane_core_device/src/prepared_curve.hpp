#pragma once
// A curve with the double-precision constants of its antiderivative worked
// out once, for the ADAA path, which evaluates one antiderivative per
// oversampled sample.

#include <cstddef>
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
    double inv_one_minus_w = 0.0;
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
        p.inv_one_minus_w = p.one_minus_w > 0.0 ? 1.0 / p.one_minus_w : 0.0;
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
                    p.pow_w = simd::exp(simd::splat(p.exponent) * simd::log(simd::splat(p.w)))[0];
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

    /// F(x) = G(|x|) of n samples into f, in double precision. The work runs
    /// in passes over the block (the argument of the exponential, the
    /// exponential, the logarithm of cosh, then the regions), each of short
    /// dependency chains, so successive samples overlap in the processor;
    /// every region is evaluated and the right one selected, without
    /// branches. `scratch` holds n + 1 values.
    void antiderivatives(const float* x, std::size_t n, double* f, double* scratch) const {
        using simd::F64x2;
        using simd::splat;
        const auto load = [x, n](std::size_t i) {
            const float second = i + 1 < n ? x[i + 1] : x[i];
            return simd::abs(F64x2{static_cast<double>(x[i]), static_cast<double>(second)});
        };
        const auto store = [n](double* out, std::size_t i, F64x2 v) {
            out[i] = v[0];
            if (i + 1 < n) {
                out[i + 1] = v[1];
            }
        };
        const F64x2 one = splat(1.0);
        const bool knee_power =
            !fallback && (shape == ClipShape::SoftKnee || shape == ClipShape::LinearSlope);
        const bool curve_power = !fallback && shape == ClipShape::Curve;

        // Pass 1: the argument of the exponential.
        if (knee_power || curve_power) {
            for (std::size_t i = 0; i < n; i += 2) {
                const F64x2 t = load(i);
                F64x2 a;
                if (shape == ClipShape::SoftKnee) {
                    // (1 - t) / (1 - w), kept off 0 so the logarithm stays finite.
                    const F64x2 u = simd::max((one - simd::min(t, one)) * splat(inv_one_minus_w),
                                              splat(0x1p-1000));
                    a = splat(exponent) * simd::log(u);
                } else if (shape == ClipShape::LinearSlope) {
                    a = splat(exponent) * simd::log(simd::max(simd::min(t, one), splat(w)));
                } else {
                    a = simd::min(splat(drive) * simd::min(t, one), splat(20.0));
                }
                store(scratch, i, a);
            }
            // Pass 2: the exponential.
            for (std::size_t i = 0; i < n; i += 2) {
                store(scratch, i, simd::exp(F64x2{scratch[i], scratch[i + 1]}));
            }
            // Pass 3 (Curve): ln cosh z = ln((e^z + e^-z) / 2).
            if (curve_power) {
                for (std::size_t i = 0; i < n; i += 2) {
                    const F64x2 e = F64x2{scratch[i], scratch[i + 1]};
                    store(scratch, i, simd::log(splat(0.5) * (e + one / e)));
                }
            }
        }

        // Pass 4: the regions.
        for (std::size_t i = 0; i < n; i += 2) {
            const F64x2 t = load(i);
            const F64x2 above = (t - one) + splat(above_one);
            F64x2 inside = splat(0.5) * t * t;
            if (shape == ClipShape::LinearSlope || shape == ClipShape::SoftKnee) {
                F64x2 knee = (t - splat(w)) + splat(p);
                if (knee_power) {
                    const F64x2 power = F64x2{scratch[i], scratch[i + 1]};
                    if (shape == ClipShape::LinearSlope) {
                        knee = splat(k) * (power - splat(pow_w)) + splat(p);
                    } else {
                        knee = knee - (one - power) * splat(k);
                    }
                }
                inside = simd::select(t <= splat(w), splat(half_drive) * t * t, knee);
            } else if (curve_power) {
                inside = F64x2{scratch[i], scratch[i + 1]} / splat(curve_scale);
            }
            const F64x2 g = simd::select(t > one, above, inside);
            store(f, i, simd::select(t == t, g, t));  // NaN stays NaN
        }
    }

    /// G(|x|) in double precision.
    double antiderivative(float x) const {
        double f[1];
        double scratch[2];
        antiderivatives(&x, 1, f, scratch);
        return f[0];
    }
};

}  // namespace kestrane::detail

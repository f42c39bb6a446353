#pragma once
// A curve with the double-precision constants of its antiderivative worked
// out once, for the ADAA path, which evaluates one antiderivative per
// oversampled sample.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "fast_math.hpp"
#include "kestrane_dsp/clip_curve.hpp"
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

    /// Most samples a call of `antiderivatives` takes.
    static constexpr std::size_t kBatch = 256;

    /// F(x) = G(|x|) of n <= kBatch samples into f, in double precision. The
    /// work runs in passes over the block (the argument of the exponential,
    /// the exponential, the logarithm of cosh, then the regions), each of
    /// short dependency chains, so successive samples overlap in the
    /// processor. The exponential and logarithm run only for the samples whose
    /// region needs them (the knee, or up to full scale for Curve), gathered
    /// into a packed run; the regions are evaluated for every sample and the
    /// right one selected, without branches. `scratch` holds n + 1 values.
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

        if (knee_power && exponent == 2.0) {
            // A knee exponent or slope of exactly 1 (Saturation 0): the power
            // is a square, no logarithm or exponential needed.
            // Four values a step; simd::min (max) with the constant first has
            // std::min's (max's) rule, NaN lanes included.
            const auto square = [&](std::size_t i) {
                const F64x2 t = simd::abs(
                    F64x2{static_cast<double>(x[i]), static_cast<double>(x[i + 1])});
                const F64x2 u =
                    shape == ClipShape::SoftKnee
                        ? simd::max(splat(0x1p-1000),
                                    (one - simd::min(one, t)) * splat(inv_one_minus_w))
                        : simd::max(splat(w), simd::min(one, t));
                const F64x2 sq = u * u;
                scratch[i] = sq[0];
                scratch[i + 1] = sq[1];
            };
            std::size_t i = 0;
            for (; i + 4 <= n; i += 4) {
                square(i);
                square(i + 2);
            }
            for (; i < n; ++i) {
                const double t = std::fabs(static_cast<double>(x[i]));
                const double u =
                    shape == ClipShape::SoftKnee
                        ? std::max((1.0 - std::min(t, 1.0)) * inv_one_minus_w, 0x1p-1000)
                        : std::max(std::min(t, 1.0), w);
                scratch[i] = u * u;
            }
            scratch[n] = 0.0;
        } else if (knee_power || curve_power) {
            // Pass 0: gather |x| of the samples that need the power term; the
            // others keep a harmless 0, which the regions never select.
            alignas(32) double packed[kBatch + 3];
            std::uint16_t index[kBatch];
            std::size_t m = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const double t = std::fabs(static_cast<double>(x[i]));
                scratch[i] = 0.0;
                packed[m] = t;
                index[m] = static_cast<std::uint16_t>(i);
                m += (!(t > 1.0) && (curve_power || !(t <= w))) ? 1 : 0;
            }
            if (m > 0) {
                for (std::size_t j = m; j < m + 3; ++j) {
                    packed[j] = packed[m - 1];  // the unused lanes of the last vector
                }
            }
            if (m > 0 && simd::kHasAvx2) {
                power_terms_avx2(packed, m);
                for (std::size_t j = 0; j < m; ++j) {
                    scratch[index[j]] = packed[j];
                }
            } else if (m > 0) {
                const auto at = [&packed](std::size_t j) {
                    return F64x2{packed[j], packed[j + 1]};
                };
                const auto put = [&packed](std::size_t j, F64x2 v) {
                    packed[j] = v[0];
                    packed[j + 1] = v[1];
                };
                // Pass 1: the argument of the exponential.
                for (std::size_t j = 0; j < m; j += 2) {
                    const F64x2 t = at(j);
                    F64x2 a;
                    if (shape == ClipShape::SoftKnee) {
                        // (1 - t) / (1 - w), kept off 0 so the logarithm stays finite.
                        const F64x2 u = simd::max(
                            (one - simd::min(t, one)) * splat(inv_one_minus_w), splat(0x1p-1000));
                        a = splat(exponent) * simd::log(u);
                    } else if (shape == ClipShape::LinearSlope) {
                        a = splat(exponent) * simd::log(simd::max(simd::min(t, one), splat(w)));
                    } else {
                        a = simd::min(splat(drive) * simd::min(t, one), splat(20.0));
                    }
                    put(j, a);
                }
                // Pass 2: the exponential.
                for (std::size_t j = 0; j < m; j += 2) {
                    put(j, simd::exp(at(j)));
                }
                // Pass 3 (Curve): ln cosh z = ln((e^z + e^-z) / 2).
                if (curve_power) {
                    for (std::size_t j = 0; j < m; j += 2) {
                        const F64x2 e = at(j);
                        put(j, simd::log(splat(0.5) * (e + one / e)));
                    }
                }
                for (std::size_t j = 0; j < m; ++j) {
                    scratch[index[j]] = packed[j];
                }
            }
            scratch[n] = 0.0;
        }

        // Pass 4: the regions.
        const std::size_t done = simd::kHasAvx2 ? regions_avx2(x, n, f, scratch) : 0;
        for (std::size_t i = done; i < n; i += 2) {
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

    /// Passes 1 to 3 of `antiderivatives` on a packed run of m values (padded
    /// to a multiple of four), four at a time: the same operations lane by
    /// lane, so the same bits.
    KESTRANE_AVX2 void power_terms_avx2(double* packed, std::size_t m) const {
        using F = simd::F64x4;
        using I = simd::I64x4;
        using U = simd::U64x4;
        namespace sd = simd::detail;
        const F zero{};
        const F one = zero + 1.0;
        for (std::size_t j = 0; j < m; j += 4) {
            F t;
            std::memcpy(&t, packed + j, sizeof t);
            F a;
            if (shape == ClipShape::SoftKnee) {
                const F u = sd::max_lanes<F, I, U>(
                    (one - sd::min_lanes<F, I, U>(t, one)) * inv_one_minus_w, zero + 0x1p-1000);
                a = exponent * sd::log_lanes<F, I, U>(u);
            } else if (shape == ClipShape::LinearSlope) {
                a = exponent * sd::log_lanes<F, I, U>(sd::max_lanes<F, I, U>(
                                   sd::min_lanes<F, I, U>(t, one), zero + w));
            } else {
                a = sd::min_lanes<F, I, U>(drive * sd::min_lanes<F, I, U>(t, one), zero + 20.0);
            }
            F e = sd::exp_lanes<F, I, U>(a);
            if (shape == ClipShape::Curve) {
                e = sd::log_lanes<F, I, U>(0.5 * (e + one / e));
            }
            std::memcpy(packed + j, &e, sizeof e);
        }
    }

    /// Pass 4 of `antiderivatives` four values at a time, for the first
    /// multiple of four of the n values; returns how many it did. The same
    /// operations lane by lane, so the same bits; registers and unaligned
    /// accesses only (the Windows stack is not kept 32-byte aligned).
    KESTRANE_AVX2 std::size_t regions_avx2(const float* x, std::size_t n, double* f,
                                           const double* scratch) const {
        const bool knee_power =
            !fallback && (shape == ClipShape::SoftKnee || shape == ClipShape::LinearSlope);
        const bool curve_power = !fallback && shape == ClipShape::Curve;
        const bool has_knee = shape == ClipShape::LinearSlope || shape == ClipShape::SoftKnee;
        const __m256d sign = _mm256_set1_pd(-0.0);
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d v_above_one = _mm256_set1_pd(above_one);
        const __m256d v_w = _mm256_set1_pd(w);
        const __m256d v_p = _mm256_set1_pd(p);
        const __m256d v_k = _mm256_set1_pd(k);
        const __m256d v_pow_w = _mm256_set1_pd(pow_w);
        const __m256d v_half_drive = _mm256_set1_pd(half_drive);
        const __m256d v_curve_scale = _mm256_set1_pd(curve_scale);
        const __m256d half = _mm256_set1_pd(0.5);
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m256d t = _mm256_andnot_pd(sign, _mm256_cvtps_pd(_mm_loadu_ps(x + i)));
            const __m256d above = _mm256_add_pd(_mm256_sub_pd(t, one), v_above_one);
            __m256d inside = _mm256_mul_pd(_mm256_mul_pd(half, t), t);
            if (has_knee) {
                __m256d knee = _mm256_add_pd(_mm256_sub_pd(t, v_w), v_p);
                if (knee_power) {
                    const __m256d power = _mm256_loadu_pd(scratch + i);
                    if (shape == ClipShape::LinearSlope) {
                        knee =
                            _mm256_add_pd(_mm256_mul_pd(v_k, _mm256_sub_pd(power, v_pow_w)), v_p);
                    } else {
                        knee = _mm256_sub_pd(knee, _mm256_mul_pd(_mm256_sub_pd(one, power), v_k));
                    }
                }
                inside = _mm256_blendv_pd(knee, _mm256_mul_pd(_mm256_mul_pd(v_half_drive, t), t),
                                          _mm256_cmp_pd(t, v_w, _CMP_LE_OQ));
            } else if (curve_power) {
                inside = _mm256_div_pd(_mm256_loadu_pd(scratch + i), v_curve_scale);
            }
            const __m256d g = _mm256_blendv_pd(inside, above, _mm256_cmp_pd(t, one, _CMP_GT_OQ));
            _mm256_storeu_pd(f + i, _mm256_blendv_pd(t, g, _mm256_cmp_pd(t, t, _CMP_EQ_OQ)));
        }
        return i;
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

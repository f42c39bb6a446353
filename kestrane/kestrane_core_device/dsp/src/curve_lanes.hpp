#pragma once
// `ClipCurve::apply` on four single-precision values at once, with its bits:
// every region of the curve is computed and the first that matches in its
// scalar rule selected, without branches. Always inlined, so it compiles into
// the SSE block loops and into the AVX2 ADAA quotient alike, and the AVX2 code
// never calls out to code built without AVX.

#include <cstdint>

#include <immintrin.h>

#include "fast_math.hpp"
#include "kestrane_dsp/clip_curve.hpp"

namespace kestrane::detail {

using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline F4 select4(I4 mask, F4 a, F4 b) {
    return reinterpret_cast<F4>((reinterpret_cast<I4>(a) & mask) |
                                (reinterpret_cast<I4>(b) & ~mask));
}

// std::min's rule: b when b < a, else a.
[[gnu::always_inline]] inline F4 min4(F4 a, F4 b) {
    return select4(b < a, b, a);
}

class CurveLanes {
  public:
    explicit CurveLanes(const ClipCurve& c)
        : c_(c),
          w_(F4{} + c.threshold_gain),
          drive_(F4{} + c.drive),
          one_minus_w_(F4{} + (1.0f - c.threshold_gain)),
          knee_scale_(F4{} + (1.0f - c.knee_level)),
          slope_gain_(F4{} + c.slope_gain) {
        const float w = c.threshold_gain;
        bool flat = false;
        switch (c.clip_shape()) {
            case ClipShape::HardClip:
                break;
            case ClipShape::LinearSlope:
                flat = w >= 0.9999f || c.knee_out_db >= -0.0001f;
                has_term_ = !flat && c.slope != 1.0f;
                exponent_ = static_cast<double>(c.slope);
                break;
            case ClipShape::SoftKnee:
                flat = w >= 0.9999f || c.knee_level >= 0.9999f;
                has_term_ = !flat && c.knee_exponent != 1.0f;
                exponent_ = static_cast<double>(c.knee_exponent);
                break;
            case ClipShape::Curve:
                has_term_ = !(c.drive <= 1.0001f);
                tanh_drive_ = F4{} + fast_math::tanhf(c.drive);
                break;
        }
        flat_ = I4{} + (flat ? -1 : 0);
    }

    const ClipCurve& curve() const { return c_; }

    /// Whether the curve has a power or tanh term: pow(u, knee_exponent) in
    /// the Soft Knee, pow(t, slope) in the Linear Slope, tanh(drive t) in
    /// Curve. An exponent or slope of exactly 1 (Saturation 0) needs none:
    /// u^1 and t^1 are u and t to the last bit.
    bool has_term() const { return has_term_; }

    /// The term's argument for the magnitudes t: u, t or drive * t.
    [[gnu::always_inline]] F4 term_argument(F4 t) const {
        switch (c_.clip_shape()) {
            case ClipShape::SoftKnee:
                return kOne - (t - w_) / one_minus_w_;
            case ClipShape::Curve:
                return drive_ * t;
            default:
                return t;
        }
    }

    /// The lanes whose value takes the term: below full scale, not NaN, and
    /// above the threshold but for Curve.
    [[gnu::always_inline]] I4 term_needed(F4 t) const {
        I4 needed = ~(t > kOne) & (t == t);
        if (c_.clip_shape() != ClipShape::Curve) {
            needed &= ~(t <= w_);
        }
        return needed;
    }

    /// The term of each lane of `a` (double lanes F with signed lanes I, the
    /// argument widened) as powf and tanhf compute it, before their rounding
    /// to single precision.
    template <class F, class I>
    [[gnu::always_inline]] F term_lanes(F a) const {
        if (c_.clip_shape() == ClipShape::Curve) {
            return fast_math::tanh_lanes<F, I>(a);
        }
        // fast_math::pow for x > 0; x = 0 gives e^-inf = 0 as pow does.
        return fast_math::exp_lanes<F, I>(exponent_ * fast_math::log_lanes<F, I>(a));
    }

    /// The curve on the four values v; `term` holds, for the lanes that
    /// `term_needed` names, the term rounded to single precision (ignored
    /// when the curve has none). NaN stays, the sign of v is kept.
    [[gnu::always_inline]] F4 apply(F4 v, F4 term) const {
        switch (c_.clip_shape()) {
            case ClipShape::HardClip:
                return apply_as<ClipShape::HardClip, false>(v, term);
            case ClipShape::LinearSlope:
                return has_term_ ? apply_as<ClipShape::LinearSlope, true>(v, term)
                                 : apply_as<ClipShape::LinearSlope, false>(v, term);
            case ClipShape::SoftKnee:
                return has_term_ ? apply_as<ClipShape::SoftKnee, true>(v, term)
                                 : apply_as<ClipShape::SoftKnee, false>(v, term);
            case ClipShape::Curve:
                break;
        }
        return has_term_ ? apply_as<ClipShape::Curve, true>(v, term)
                         : apply_as<ClipShape::Curve, false>(v, term);
    }

    /// `apply` for a curve of shape kShape whose `has_term` is kTerm, without
    /// a branch, for loops that dispatch once.
    template <ClipShape kShape, bool kTerm>
    [[gnu::always_inline]] F4 apply_as(F4 v, F4 term) const {
        const I4 magnitude_bits = I4{} + 0x7fffffff;
        const I4 sign = reinterpret_cast<I4>(v) & ~magnitude_bits;
        const F4 t = reinterpret_cast<F4>(reinterpret_cast<I4>(v) & magnitude_bits);
        F4 y;
        if constexpr (kShape == ClipShape::HardClip) {
            y = min4(t, kOne);
        } else if constexpr (kShape == ClipShape::Curve) {
            y = select4(t > kOne, kOne, kTerm ? term / tanh_drive_ : t);
        } else {
            const F4 power = kTerm ? term : term_argument(t);
            y = kShape == ClipShape::SoftKnee ? min4(kOne - power * knee_scale_, kOne)
                                              : min4(power * slope_gain_, kOne);
            if constexpr (!kTerm) {
                y = select4(flat_, kOne, y);
            }
            y = select4(t <= w_, min4(drive_ * t, kOne), y);
            y = select4(t > kOne, kOne, y);
        }
        y = reinterpret_cast<F4>(reinterpret_cast<I4>(y) | sign);  // y >= 0: -y
        return select4(v == v, y, v);
    }

    /// Whether all four values lie in the straight part below the threshold
    /// of a Soft Knee or Linear Slope curve, where `apply` is `below_threshold`.
    [[gnu::always_inline]] bool all_below_threshold(F4 v) const {
        const I4 below = reinterpret_cast<F4>(reinterpret_cast<I4>(v) & 0x7fffffff) <= w_;
        return _mm_movemask_ps(reinterpret_cast<__m128>(below)) == 0xf;
    }

    /// `apply` of values whose magnitudes are at most the threshold, for a
    /// Soft Knee or Linear Slope curve: min(drive * t, 1) with the sign of v.
    [[gnu::always_inline]] F4 below_threshold(F4 v) const {
        const I4 magnitude_bits = I4{} + 0x7fffffff;
        const F4 t = reinterpret_cast<F4>(reinterpret_cast<I4>(v) & magnitude_bits);
        const F4 y = min4(drive_ * t, kOne);
        return reinterpret_cast<F4>(reinterpret_cast<I4>(y) |
                                    (reinterpret_cast<I4>(v) & ~magnitude_bits));
    }

  private:
    static constexpr F4 kOne = {1.0f, 1.0f, 1.0f, 1.0f};

    // The curve's constants, in every lane.
    ClipCurve c_;
    F4 w_;
    F4 drive_;
    F4 one_minus_w_;
    F4 knee_scale_;  // 1 - knee_level
    F4 slope_gain_;
    F4 tanh_drive_ = kOne;
    I4 flat_{};  // the knee is flat: 1 above the threshold
    bool has_term_ = false;
    double exponent_ = 1.0;
};

}  // namespace kestrane::detail

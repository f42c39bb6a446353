#include "kestrane_dsp/clip_curve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <immintrin.h>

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
            if (w >= 0.9999f || c.knee_out_db >= -0.0001f) {
                return 1.0f;
            }
            // t^1 is t to the last bit (Saturation 0): no logarithm or exponential.
            return std::min((c.slope == 1.0f ? t : fast_math::powf(t, c.slope)) * c.slope_gain,
                            1.0f);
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
            {
                // u^1 is u to the last bit (Saturation 0): no logarithm or exponential.
                const float u = 1.0f - (t - w) / (1.0f - w);
                const float power =
                    c.knee_exponent == 1.0f ? u : fast_math::powf(u, c.knee_exponent);
                return std::min(1.0f - power * (1.0f - c.knee_level), 1.0f);
            }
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

// The plain curve on n values in place, with the same bits as
// `ClipCurve::apply`: the power or tanh terms of the samples that need them
// (the knee, or up to full scale for Curve) are gathered into packed runs and
// evaluated several at a time by fast_math's lane functions, which do the
// scalar ones' operations lane by lane.
class PlainRun {
  public:
    explicit PlainRun(const ClipCurve& c) : c_(c) {
        const float w = c.threshold_gain;
        switch (c.clip_shape()) {
            case ClipShape::HardClip:
                break;
            case ClipShape::LinearSlope:
                batched_ = !(w >= 0.9999f || c.knee_out_db >= -0.0001f) && c.slope != 1.0f;
                break;
            case ClipShape::SoftKnee:
                batched_ = !(w >= 0.9999f || c.knee_level >= 0.9999f) && c.knee_exponent != 1.0f;
                break;
            case ClipShape::Curve:
                batched_ = !(c.drive <= 1.0001f);
                tanh_drive_ = fast_math::tanhf(c.drive);
                break;
        }
    }

    void apply(float* x, std::size_t n) const {
        if (!batched_) {
            const std::size_t whole = n - n % 4;
            apply_simple(x, whole);
            for (std::size_t i = whole; i < n; ++i) {
                x[i] = c_.apply(x[i]);
            }
            return;
        }
        for (std::size_t pos = 0; pos < n; pos += kBatch) {
            apply_batch(x + pos, std::min(kBatch, n - pos));
        }
    }

  private:
    static constexpr std::size_t kBatch = 256;

    using F4 = float __attribute__((vector_size(16)));
    using I4 = std::int32_t __attribute__((vector_size(16)));

    static F4 select4(I4 mask, F4 a, F4 b) {
        return reinterpret_cast<F4>((reinterpret_cast<I4>(a) & mask) |
                                    (reinterpret_cast<I4>(b) & ~mask));
    }
    // std::min's rule: b when b < a, else a.
    static F4 min4(F4 a, F4 b) { return select4(b < a, b, a); }

    // Four values of x from i (the tail padded with 0).
    static F4 load4(const float* x, std::size_t i, std::size_t n) {
        F4 v{};
        if (i + 4 <= n) {
            std::memcpy(&v, x + i, sizeof v);
        } else {
            for (std::size_t l = 0; i + l < n; ++l) {
                v[l] = x[i + l];
            }
        }
        return v;
    }

    // The curves without a power or tanh term (Hard Clip, an exponent or
    // slope of exactly 1, the flat knees, Curve at unity drive), four values
    // at a time and without branches: every region is computed and the first
    // that matches in `magnitude_curve` selected. n is a multiple of 4.
    void apply_simple(float* x, std::size_t n) const {
        const ClipShape shape = c_.clip_shape();
        const F4 zero{};
        const F4 one = zero + 1.0f;
        const F4 w = zero + c_.threshold_gain;
        const F4 drive = zero + c_.drive;
        const F4 one_minus_w = zero + (1.0f - c_.threshold_gain);
        const F4 knee_scale = zero + (1.0f - c_.knee_level);
        const F4 slope_gain = zero + c_.slope_gain;
        const I4 magnitude_bits = I4{} + 0x7fffffff;
        const bool flat = shape == ClipShape::SoftKnee
                              ? c_.threshold_gain >= 0.9999f || c_.knee_level >= 0.9999f
                              : c_.threshold_gain >= 0.9999f || c_.knee_out_db >= -0.0001f;
        const I4 flat_mask = I4{} + (flat ? -1 : 0);
        for (std::size_t i = 0; i < n; i += 4) {
            F4 v;
            std::memcpy(&v, x + i, sizeof v);
            const I4 sign = reinterpret_cast<I4>(v) & ~magnitude_bits;
            const F4 t = reinterpret_cast<F4>(reinterpret_cast<I4>(v) & magnitude_bits);
            F4 y;
            if (shape == ClipShape::HardClip) {
                y = min4(t, one);
            } else if (shape == ClipShape::Curve) {
                y = select4(t > one, one, t);
            } else {
                F4 rest;
                if (shape == ClipShape::SoftKnee) {
                    const F4 u = one - (t - w) / one_minus_w;
                    rest = min4(one - u * knee_scale, one);
                } else {
                    rest = min4(t * slope_gain, one);
                }
                rest = select4(flat_mask, one, rest);
                rest = select4(t <= w, min4(drive * t, one), rest);
                y = select4(t > one, one, rest);
            }
            y = reinterpret_cast<F4>(reinterpret_cast<I4>(y) | sign);
            y = select4(v == v, y, v);  // NaN stays
            std::memcpy(x + i, &y, sizeof y);
        }
    }

    void apply_batch(float* x, std::size_t n) const {
        const ClipShape shape = c_.clip_shape();
        const bool curve = shape == ClipShape::Curve;
        const F4 zero{};
        const F4 one = zero + 1.0f;
        const F4 w = zero + c_.threshold_gain;
        const F4 drive = zero + c_.drive;
        const I4 magnitude_bits = I4{} + 0x7fffffff;
        // Pass 1: the arguments of the samples that need the term, packed.
        alignas(32) double packed[kBatch + 4];
        std::uint16_t index[kBatch];
        std::size_t m = 0;
        for (std::size_t i = 0; i < n; i += 4) {
            const F4 v = load4(x, i, n);
            const F4 t = reinterpret_cast<F4>(reinterpret_cast<I4>(v) & magnitude_bits);
            F4 arg;
            I4 needed = ~(t > one) & (t == t);
            if (curve) {
                arg = drive * t;
            } else {
                arg = shape == ClipShape::SoftKnee ? one - (t - w) / (one - w) : t;
                needed &= ~(t <= w);
            }
            for (std::size_t l = 0; l < 4 && i + l < n; ++l) {
                packed[m] = static_cast<double>(arg[l]);
                index[m] = static_cast<std::uint16_t>(i + l);
                m += needed[l] != 0 ? 1 : 0;
            }
        }
        for (std::size_t j = m; j < m + 4; ++j) {
            packed[j] = 1.0;  // the unused lanes of the last vector
        }
        // Pass 2: the terms, rounded once to single precision as powf and
        // tanhf do, put back at their samples.
        float term[kBatch];
        if (simd::kHasAvx2) {
            terms_avx2(packed, m, term);
        } else {
            terms<simd::F64x2, simd::I64x2>(packed, m, term);
        }
        alignas(16) float at[kBatch + 4] = {};
        for (std::size_t j = 0; j < m; ++j) {
            at[index[j]] = term[j];
        }
        // Pass 3: the curve's regions, the first that matches winning, as in
        // `magnitude_curve`; the sign of x; NaN stays.
        const F4 knee_scale = zero + (1.0f - c_.knee_level);
        const F4 slope_gain = zero + c_.slope_gain;
        const F4 tanh_drive = zero + tanh_drive_;
        for (std::size_t i = 0; i < n; i += 4) {
            const F4 v = load4(x, i, n);
            const I4 sign = reinterpret_cast<I4>(v) & ~magnitude_bits;
            const F4 t = reinterpret_cast<F4>(reinterpret_cast<I4>(v) & magnitude_bits);
            F4 power;
            std::memcpy(&power, at + i, sizeof power);
            F4 y;
            if (shape == ClipShape::SoftKnee) {
                y = min4(one - power * knee_scale, one);
            } else if (shape == ClipShape::LinearSlope) {
                y = min4(power * slope_gain, one);
            } else {
                y = power / tanh_drive;
            }
            if (!curve) {
                y = select4(t <= w, min4(drive * t, one), y);
            }
            y = select4(t > one, one, y);
            y = reinterpret_cast<F4>(reinterpret_cast<I4>(y) | sign);  // y >= 0: -y
            y = select4(v == v, y, v);
            for (std::size_t l = 0; l < 4 && i + l < n; ++l) {
                x[i + l] = y[l];
            }
        }
    }

    template <class F, class I>
    [[gnu::always_inline]] void terms(const double* packed, std::size_t m, float* term) const {
        constexpr std::size_t kLanes = sizeof(F) / sizeof(double);
        const double exponent = c_.clip_shape() == ClipShape::SoftKnee
                                    ? static_cast<double>(c_.knee_exponent)
                                    : static_cast<double>(c_.slope);
        for (std::size_t j = 0; j < m; j += kLanes) {
            F a;
            std::memcpy(&a, packed + j, sizeof a);
            F r;
            if (c_.clip_shape() == ClipShape::Curve) {
                r = fast_math::tanh_lanes<F, I>(a);
            } else {
                // fast_math::pow for x > 0; x = 0 gives e^-inf = 0 as pow does.
                r = fast_math::exp_lanes<F, I>(exponent * fast_math::log_lanes<F, I>(a));
            }
            for (std::size_t l = 0; l < kLanes; ++l) {
                term[j + l] = static_cast<float>(r[l]);
            }
        }
    }

    KESTRANE_AVX2 void terms_avx2(const double* packed, std::size_t m, float* term) const {
        terms<simd::F64x4, simd::I64x4>(packed, m, term);
    }

    ClipCurve c_;
    bool batched_ = false;
    float tanh_drive_ = 1.0f;
};

}  // namespace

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
    if ((shape == ClipShape::SoftKnee || shape == ClipShape::LinearSlope) && g + h > 0.0) {
        g = h < -12.0 ? 12.0 : -h;
    }

    const auto gf = static_cast<float>(g);
    const auto hf = static_cast<float>(h);
    c.drive = fast_math::powf(10.0f, gf / 20.0f);
    c.threshold_gain = fast_math::powf(10.0f, hf / 20.0f);
    c.knee_out_db = std::min(gf + hf, 0.0f);
    c.slope = (0.0f - c.knee_out_db) / std::max(0.0f - hf, 1e-6f);
    c.slope_gain = fast_math::powf(10.0f, (c.knee_out_db - hf * c.slope) / 20.0f);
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

bool same_curve(const ClipCurve& a, const ClipCurve& b) {
    return std::memcmp(&a.drive, &b.drive, 7 * sizeof(float)) == 0 && a.shape == b.shape;
}

void clip_block(std::span<float> block, const std::optional<ClipArgs>& args,
                std::size_t samples_per_curve, AdaaState& state) {
    AdaaState* const states[1] = {&state};
    detail::clip_interleaved(block, 1, args, samples_per_curve, states);
}

namespace detail {

namespace {

// Values per pass of the ADAA loop (antiderivatives kept on the stack).
constexpr std::size_t kPass = PreparedCurve::kBatch;

/// The ADAA quotient y = (F(x) - F(x1)) / (x - x1), four values at a time,
/// for the first multiple of four of `count` values; returns how many it did.
/// Lane for lane the same operations as the two-lane loop, so the same bits.
/// Only registers and unaligned accesses: the Windows ABI does not keep the
/// stack 32-byte aligned.
KESTRANE_AVX2 std::size_t quotient_avx2(const double* xd, const double* fd, float* x,
                                        std::size_t count, std::size_t channels,
                                        const ClipCurve& curve) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 near = _mm_set1_ps(1e-6f);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d xp = _mm256_loadu_pd(xd + i);
        const __m256d xc = _mm256_loadu_pd(xd + channels + i);
        const __m256d q = _mm256_div_pd(
            _mm256_sub_pd(_mm256_loadu_pd(fd + channels + i), _mm256_loadu_pd(fd + i)),
            _mm256_sub_pd(xc, xp));
        const __m128 qf = _mm256_cvtpd_ps(q);
        const __m128 previous = _mm256_cvtpd_ps(xp);
        const __m128 current = _mm256_cvtpd_ps(xc);
        const int close =
            _mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, _mm_sub_ps(current, previous)), near));
        _mm_storeu_ps(x + i, qf);
        if (close != 0) [[unlikely]] {
            for (std::size_t lane = 0; lane < 4; ++lane) {
                if ((close >> lane) & 1) {
                    const auto p = static_cast<float>(xd[i + lane]);
                    const auto c = static_cast<float>(xd[channels + i + lane]);
                    x[i + lane] = curve.apply((p + c) * 0.5f);
                }
            }
        }
    }
    return i;
}

}  // namespace

template <std::size_t channels>
void clip_channels(std::span<float> block, const std::optional<ClipArgs>& args,
                   std::size_t samples_per_curve, AdaaState* const* states) {
    const std::size_t s = samples_per_curve == 0 ? 1 : samples_per_curve;
    const std::size_t frames = block.size() / channels;
    const std::size_t used = std::min((frames + s - 1) / s, args->curves.size());
    const std::span<const ClipCurve> curves = args->curves.first(used);

    std::array<float, 2> x1{};
    std::array<double, 2> f1{};
    for (std::size_t ch = 0; ch < channels; ++ch) {
        x1[ch] = states[ch]->x1;
        f1[ch] = states[ch]->f1;
    }

    // Runs of equal curves share one prepared curve.
    std::size_t run_start = 0;
    while (run_start < curves.size()) {
        const ClipCurve& curve = curves[run_start];
        std::size_t run_end = run_start + 1;
        while (run_end < curves.size() && same_curve(curves[run_end], curve)) {
            ++run_end;
        }
        const std::size_t begin = run_start * s * channels;
        const std::size_t end = std::min(frames, run_end * s) * channels;
        run_start = run_end;

        if (!args->use_adaa) {
            for (std::size_t ch = 0; ch < channels; ++ch) {
                x1[ch] = block[end - channels + ch];
            }
            PlainRun(curve).apply(block.data() + begin, end - begin);
            for (std::size_t ch = 0; ch < channels; ++ch) {
                states[ch]->f1_valid = false;
            }
            continue;
        }

        const PreparedCurve prepared = PreparedCurve::from(curve);
        for (std::size_t ch = 0; ch < channels; ++ch) {
            AdaaState& st = *states[ch];
            // F(x1) must be taken under the current sample's curve; F(0) = 0 under all.
            if (!(st.f1_valid && (x1[ch] == 0.0f || same_curve(curve, st.f1_curve)))) {
                f1[ch] = prepared.antiderivative(x1[ch]);
            }
            st.f1_curve = curve;
            st.f1_valid = true;
        }

        // The previous sample of each channel leads the arrays, so value i's
        // predecessor is value i - channels throughout.
        alignas(16) double xd[kPass + channels + 1];
        alignas(16) double fd[kPass + channels + 1];
        alignas(16) double scratch[kPass + 1];  // for the antiderivatives
        for (std::size_t pos = begin; pos < end; pos += kPass) {
            const std::size_t count = std::min(kPass, end - pos);
            float* x = block.data() + pos;
            for (std::size_t ch = 0; ch < channels; ++ch) {
                xd[ch] = x1[ch];
                fd[ch] = f1[ch];
            }
            for (std::size_t i = 0; i < count; ++i) {
                xd[channels + i] = x[i];
            }
            prepared.antiderivatives(x, count, fd + channels, scratch);
            xd[channels + count] = 1.0;  // the unused lane of an odd count
            fd[channels + count] = 0.0;
            for (std::size_t ch = 0; ch < channels; ++ch) {
                x1[ch] = x[count - channels + ch];
                f1[ch] = fd[count + ch];
            }
            // The quotient two values at a time; near-equal successive samples
            // (rare) take the curve at their midpoint instead. xd keeps the
            // inputs, so x can be overwritten as it goes.
            const std::size_t done =
                simd::kHasAvx2 ? quotient_avx2(xd, fd, x, count, channels, curve) : 0;
            for (std::size_t i = done; i < count; i += 2) {
                const auto at = [](const double* p) {
                    simd::F64x2 v;
                    std::memcpy(&v, p, sizeof v);
                    return v;
                };
                const simd::F64x2 q =
                    (at(fd + channels + i) - at(fd + i)) / (at(xd + channels + i) - at(xd + i));
                for (std::size_t lane = 0; lane < 2 && i + lane < count; ++lane) {
                    const auto previous = static_cast<float>(xd[i + lane]);
                    const auto current = static_cast<float>(xd[channels + i + lane]);
                    if (std::fabs(current - previous) < 1e-6f) [[unlikely]] {
                        x[i + lane] = curve.apply((previous + current) * 0.5f);
                    } else {
                        x[i + lane] = static_cast<float>(q[lane]);
                    }
                }
            }
        }
    }

    for (std::size_t ch = 0; ch < channels; ++ch) {
        states[ch]->x1 = x1[ch];
        states[ch]->f1 = f1[ch];
    }
}

void clip_interleaved(std::span<float> block, std::size_t channels,
                      const std::optional<ClipArgs>& args, std::size_t samples_per_curve,
                      AdaaState* const* states) {
    if (!args) {
        return;
    }
    if (channels == 2) {
        clip_channels<2>(block, args, samples_per_curve, states);
    } else {
        clip_channels<1>(block, args, samples_per_curve, states);
    }
}

}  // namespace detail

}  // namespace kestrane

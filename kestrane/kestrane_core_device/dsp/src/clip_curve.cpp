#include "kestrane_dsp/clip_curve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <immintrin.h>

#include "curve_lanes.hpp"
#include "fast_math.hpp"
#include "prepared_curve.hpp"

namespace kestrane {

namespace {

using detail::CurveLanes;
using detail::F4;
using detail::I4;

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
// `ClipCurve::apply`, four values at a time. The power or tanh terms of the
// samples that need them (the knee, or up to full scale for Curve) are
// gathered into packed runs and evaluated several at a time by fast_math's
// lane functions, which do the scalar ones' operations lane by lane.
class PlainRun {
  public:
    explicit PlainRun(const ClipCurve& c) : lanes_(c) {}

    void apply(float* x, std::size_t n) const {
        if (!lanes_.has_term()) {
            const std::size_t whole = n - n % 4;
            for (std::size_t i = 0; i < whole; i += 4) {
                F4 v;
                std::memcpy(&v, x + i, sizeof v);
                const F4 y = lanes_.apply(v, F4{});
                std::memcpy(x + i, &y, sizeof y);
            }
            for (std::size_t i = whole; i < n; ++i) {
                x[i] = lanes_.curve().apply(x[i]);
            }
            return;
        }
        for (std::size_t pos = 0; pos < n; pos += kBatch) {
            apply_batch(x + pos, std::min(kBatch, n - pos));
        }
    }

  private:
    static constexpr std::size_t kBatch = 256;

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

    void apply_batch(float* x, std::size_t n) const {
        const I4 magnitude_bits = I4{} + 0x7fffffff;
        // Pass 1: the arguments of the samples that need the term, packed.
        alignas(32) double packed[kBatch + 4];
        std::uint16_t index[kBatch];
        std::size_t m = 0;
        for (std::size_t i = 0; i < n; i += 4) {
            const F4 v = load4(x, i, n);
            const F4 t = reinterpret_cast<F4>(reinterpret_cast<I4>(v) & magnitude_bits);
            const F4 arg = lanes_.term_argument(t);
            const I4 needed = lanes_.term_needed(t);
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
        // Pass 3: the curve.
        for (std::size_t i = 0; i < n; i += 4) {
            F4 power;
            std::memcpy(&power, at + i, sizeof power);
            const F4 y = lanes_.apply(load4(x, i, n), power);
            for (std::size_t l = 0; l < 4 && i + l < n; ++l) {
                x[i + l] = y[l];
            }
        }
    }

    template <class F, class I>
    [[gnu::always_inline]] void terms(const double* packed, std::size_t m, float* term) const {
        constexpr std::size_t kLanes = sizeof(F) / sizeof(double);
        for (std::size_t j = 0; j < m; j += kLanes) {
            F a;
            std::memcpy(&a, packed + j, sizeof a);
            const F r = lanes_.term_lanes<F, I>(a);
            for (std::size_t l = 0; l < kLanes; ++l) {
                term[j + l] = static_cast<float>(r[l]);
            }
        }
    }

    KESTRANE_AVX2 void terms_avx2(const double* packed, std::size_t m, float* term) const {
        terms<simd::F64x4, simd::I64x4>(packed, m, term);
    }

    CurveLanes lanes_;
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

/// The four values from i and their predecessors in single precision, and
/// the lanes where they are closer than 1e-6.
[[gnu::always_inline]] KESTRANE_AVX2 inline __m128 close_lanes(const double* xd, std::size_t i,
                                                               std::size_t channels,
                                                               __m128& previous, __m128& current) {
    previous = _mm256_cvtpd_ps(_mm256_loadu_pd(xd + i));
    current = _mm256_cvtpd_ps(_mm256_loadu_pd(xd + channels + i));
    return _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(current, previous)),
                        _mm_set1_ps(1e-6f));
}

/// `midpoints_avx2` for a curve of shape kShape with a term when kTerm.
template <ClipShape kShape, bool kTerm>
[[gnu::always_inline]] KESTRANE_AVX2 inline void midpoints_as(const double* xd, float* x,
                                                              std::size_t n, std::size_t channels,
                                                              const CurveLanes& curve_lanes) {
    const CurveLanes lanes = curve_lanes;  // a local copy: stores to x cannot touch it
    constexpr bool kBelowThreshold =
        kShape == ClipShape::SoftKnee || kShape == ClipShape::LinearSlope;
    for (std::size_t i = 0; i < n; i += 4) {
        __m128 previous;
        __m128 current;
        const __m128 close = close_lanes(xd, i, channels, previous, current);
        const F4 mid = (F4(previous) + F4(current)) * 0.5f;
        F4 y;
        if (kBelowThreshold && lanes.all_below_threshold(mid)) {
            // Quiet input: no knee to work out.
            y = lanes.below_threshold(mid);
        } else {
            F4 term{};
            if constexpr (kTerm) {
                const F4 t = F4(_mm_andnot_ps(_mm_set1_ps(-0.0f), __m128(mid)));
                const I4 needed = lanes.term_needed(t) & I4(_mm_castps_si128(close));
                if (_mm_movemask_ps(_mm_castsi128_ps(__m128i(needed))) != 0) {
                    const auto a = __builtin_convertvector(lanes.term_argument(t), simd::F64x4);
                    term = __builtin_convertvector((lanes.term_lanes<simd::F64x4, simd::I64x4>(a)),
                                                   F4);
                }
            }
            y = lanes.apply_as<kShape, kTerm>(mid, term);
        }
        _mm_storeu_ps(x + i, _mm_blendv_ps(_mm_loadu_ps(x + i), __m128(y), close));
    }
}

/// `midpoints_avx2` for a curve of shape kShape.
template <ClipShape kShape>
[[gnu::always_inline]] KESTRANE_AVX2 inline void midpoints_of_shape(const double* xd, float* x,
                                                                    std::size_t n,
                                                                    std::size_t channels,
                                                                    const CurveLanes& lanes) {
    if (lanes.has_term()) {
        midpoints_as<kShape, true>(xd, x, n, channels, lanes);
    } else {
        midpoints_as<kShape, false>(xd, x, n, channels, lanes);
    }
}

/// The ADAA quotient y = (F(x) - F(x1)) / (x - x1), four values at a time,
/// for the first multiple of four of `count` values; returns how many it did
/// and sets `close` when some of them are closer than 1e-6 to their
/// predecessors (their outputs are then left to `midpoints_avx2`). Lane for
/// lane the same operations as the two-lane loop, so the same bits. Only
/// registers and unaligned accesses: the Windows ABI does not keep the stack
/// 32-byte aligned.
KESTRANE_AVX2 std::size_t quotient_avx2(const double* xd, const double* fd, float* x,
                                        std::size_t count, std::size_t channels, bool& close) {
    std::size_t done = 0;
    int any_close = 0;
    for (; done + 4 <= count; done += 4) {
        const std::size_t i = done;
        const __m256d q = _mm256_div_pd(
            _mm256_sub_pd(_mm256_loadu_pd(fd + channels + i), _mm256_loadu_pd(fd + i)),
            _mm256_sub_pd(_mm256_loadu_pd(xd + channels + i), _mm256_loadu_pd(xd + i)));
        __m128 previous;
        __m128 current;
        any_close |= _mm_movemask_ps(close_lanes(xd, i, channels, previous, current));
        _mm_storeu_ps(x + i, _mm256_cvtpd_ps(q));
    }
    close = any_close != 0;
    return done;
}

/// The midpoint rule of the ADAA quotient for the first n values (a multiple
/// of four): the lanes whose values are closer than 1e-6 to their
/// predecessors become the curve at their midpoint, four at a time in the
/// AVX2 registers, with the bits of the scalar curve. Silence, DC and very
/// quiet input are all such lanes; a call to the curve built without AVX would
/// pay the AVX-SSE transition on every sample.
KESTRANE_AVX2 void midpoints_avx2(const double* xd, float* x, std::size_t n, std::size_t channels,
                                  const CurveLanes& lanes) {
    switch (lanes.curve().clip_shape()) {
        case ClipShape::HardClip:
            midpoints_of_shape<ClipShape::HardClip>(xd, x, n, channels, lanes);
            break;
        case ClipShape::LinearSlope:
            midpoints_of_shape<ClipShape::LinearSlope>(xd, x, n, channels, lanes);
            break;
        case ClipShape::SoftKnee:
            midpoints_of_shape<ClipShape::SoftKnee>(xd, x, n, channels, lanes);
            break;
        case ClipShape::Curve:
            midpoints_of_shape<ClipShape::Curve>(xd, x, n, channels, lanes);
            break;
    }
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
        std::optional<CurveLanes> lanes;  // made when the midpoint rule is first needed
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
            // take the curve at their midpoint instead. xd keeps the inputs, so
            // x can be overwritten as it goes.
            bool close = false;
            const std::size_t done =
                simd::kHasAvx2 ? quotient_avx2(xd, fd, x, count, channels, close) : 0;
            if (close) {
                if (!lanes) {
                    lanes.emplace(curve);
                }
                midpoints_avx2(xd, x, done, channels, *lanes);
            }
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

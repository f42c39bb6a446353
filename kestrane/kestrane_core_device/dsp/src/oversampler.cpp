/*
 * Oversamples one or two audio channels by a power-of-two factor through cascades of 2x half-band
 * allpass stages, applies an optional clip at the high rate and decimates back to the base rate.
 * Oversampler::Impl owns the filter states of all four orders, the work buffers, the per-frame
 * gain ramp and the crossfade state. A caller runs update_settings once per sub-block, which fills
 * the ramp and may commit new settings at one frame inside it, and then process, process_stereo or
 * process_together for that sub-block. Above factor 1, each pass copies its stage states out of an
 * OrderBank and runs sanitised, interleaved input from work_a through the up stages, the clip and
 * the down stages, ping-ponging between work_a and work_b. It then writes the states back and
 * scales the output by the ramp. process_together runs a main and a dry oversampler that share
 * factor and order in the same vector lanes, and falls back to separate calls otherwise.
 */
#include "kestrane_dsp/oversampler.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "simd_math.hpp"

namespace kestrane {

namespace {

namespace err = oversampler_error;

// Number of stage slots per channel in a bank and in the per-pass state arrays; a pass uses the
// first countr_zero(factor) of them.
constexpr std::size_t kStages = 8;
// Two channels, so pending_clear, adaa and each bank's pairs are indexed 0 (left) and 1 (right).
constexpr std::size_t kChannels = 2;

// Non-finite input enters the filters as 0 and finite input is limited far
// above any audio level, so no sample can overflow the allpass states into
// infinities or NaNs that would stay there until the next commit.
constexpr float kInputLimit = 1e30f;

// The longest fade in frames (2^32, the processor's limit for its lengths).
constexpr double kMaxCrossfadeLength = 4294967296.0;

// Scalar input guard used on every path into the filters, for example NaN -> 0, +inf -> 0, 2e30 ->
// 1e30, -0.5 -> -0.5.
float sanitize(float v) {
    if (!std::isfinite(v)) {
        return 0.0f;
    }
    return std::clamp(v, -kInputLimit, kInputLimit);
}

// Accepts powers of two from 1 up to kMaxFactor, for example 1, 2, 4 or 8; 0, 3 and 6 fail
// has_single_bit.
bool supported_factor(std::uint32_t factor) {
    return factor >= 1 && factor <= Oversampler::kMaxFactor && std::has_single_bit(factor);
}

// The four orders match the four OrderBank instantiations held by Impl.
bool supported_order(std::uint32_t order) {
    return order == 6 || order == 8 || order == 10 || order == 12;
}

// Out-of-range requests are replaced rather than rejected, so a factor of 3 or 0 becomes
// kFallbackFactor and update_settings never fails on it.
std::uint32_t sanitize_factor(std::uint32_t factor) {
    return supported_factor(factor) ? factor : Oversampler::kFallbackFactor;
}

// Same replacement for the filter order, for example 7 -> kFallbackOrder.
std::uint32_t sanitize_order(std::uint32_t order) {
    return supported_order(order) ? order : Oversampler::kFallbackOrder;
}

// Equality compares all three fields, so a change of adaa alone makes target differ from in_force
// and starts a crossfade.
struct Settings {
    std::uint32_t factor = 4;
    std::uint32_t order = 8;
    bool adaa = false;
    bool operator==(const Settings&) const = default;
};

// The 8 stages of one order, both channels: pair [stage * 2 + channel].
template <std::size_t N>
class OrderBank {
  public:
    // Designs the coefficients once per order and gives the same design to every pair, so all
    // stages and both channels of a bank filter identically.
    OrderBank() {
        const auto coefficients = half_band_coefficients(N);
        if (!coefficients) {
            // The four fixed designs always succeed; reaching this is a build defect.
            std::fprintf(stderr, "half-band design failed: %.*s\n",
                         static_cast<int>(coefficients.error().size()),
                         coefficients.error().data());
            std::abort();
        }
        // The fixed extent reads exactly N values from the design result.
        const std::span<const float, N> c(coefficients->data(), N);
        // Room for all kStages * kChannels pairs, so emplace_back never reallocates the vector.
        pairs_.reserve(kStages * kChannels);
        for (std::size_t i = 0; i < kStages * kChannels; ++i) {
            pairs_.emplace_back(c);
        }
    }

    // Stage-major layout, for example stage 3, channel 1 -> pairs_[7].
    HalfBandFilterPair<N>& at(std::size_t stage, std::size_t channel) {
        return pairs_[stage * kChannels + channel];
    }

    // Resets all eight stages of one channel and leaves the other channel's states untouched.
    void reset_channel(std::size_t channel) {
        for (std::size_t stage = 0; stage < kStages; ++stage) {
            at(stage, channel).reset();
        }
    }

  private:
    std::vector<HalfBandFilterPair<N>> pairs_;
};

// 2x interpolation of C interleaved channels (frame-major). With two
// channels both run in one register: lanes 0-1 channel 0, lanes 2-3 channel 1.
template <std::size_t N, std::size_t C>
void upsample_run(AllpassSections<N>& sections, const float* in, std::size_t frames, float* out) {
    // Works on a local copy of the state and writes it back at the end; without that write-back
    // the next chunk would restart from the old state.
    AllpassSections<N> s = sections;
    for (std::size_t i = 0; i < frames; ++i) {
        if constexpr (C == 1) {
            const float v = in[i];
            // The sample enters both paths; lane 0 gives the earlier output sample, lane 1 the
            // later one, and lanes 2-3 carry zeros.
            const FloatLanes o = s.step(FloatLanes{v, v, 0.0f, 0.0f});
            out[2 * i] = o[0];
            out[2 * i + 1] = o[1];
        } else {
            const float v0 = in[2 * i];
            const float v1 = in[2 * i + 1];
            const FloatLanes o = s.step(FloatLanes{v0, v0, v1, v1});
            // Output is frame-interleaved: L(2i), R(2i), L(2i+1), R(2i+1), taking the earlier
            // sample of each channel from lanes 0 and 2.
            out[4 * i] = o[0];
            out[4 * i + 1] = o[2];
            out[4 * i + 2] = o[1];
            out[4 * i + 3] = o[3];
        }
    }
    sections = s;
}

// 2x decimation of C interleaved channels; `frames` counts output frames.
template <std::size_t N, std::size_t C>
void downsample_run(AllpassSections<N>& sections, const float* in, std::size_t frames, float* out) {
    AllpassSections<N> s = sections;
    for (std::size_t i = 0; i < frames; ++i) {
        if constexpr (C == 1) {
            // Lane 0 takes the later input sample and lane 1 the earlier one, for example in[1]
            // and in[0] for output frame 0; the output is the mean of the two paths.
            const FloatLanes o = s.step(FloatLanes{in[2 * i + 1], in[2 * i], 0.0f, 0.0f});
            out[i] = (o[1] + o[0]) * 0.5f;
        } else {
            const float* p = in + 4 * i;
            // p holds L(2i), R(2i), L(2i+1), R(2i+1); the lanes become later/earlier pairs per
            // channel, in the same order as the mono case.
            const FloatLanes o = s.step(FloatLanes{p[2], p[0], p[3], p[1]});
            out[2 * i] = (o[1] + o[0]) * 0.5f;
            out[2 * i + 1] = (o[3] + o[2]) * 0.5f;
        }
    }
    sections = s;
}

// Two successive 2x interpolation stages in one loop: each input frame takes
// one step of stage a, whose two outputs take two steps of stage b. The two
// recursions are independent, so their latencies overlap; the arithmetic is
// that of two separate runs.
template <std::size_t N, std::size_t C>
void upsample_pair_run(AllpassSections<N>& sections_a, AllpassSections<N>& sections_b,
                       const float* in, std::size_t frames, float* out) {
    AllpassSections<N> a = sections_a;
    AllpassSections<N> b = sections_b;
    // Fills the unused lanes 2-3 of stage b's input in the mono case.
    const FloatLanes zero{};
    for (std::size_t i = 0; i < frames; ++i) {
        if constexpr (C == 1) {
            const float v = in[i];
            const FloatLanes o = a.step(FloatLanes{v, v, 0.0f, 0.0f});
            // Stage a's earlier output (lane 0) feeds b before its later one (lane 1), so p and q
            // hold output samples 4i..4i+1 and 4i+2..4i+3 in time order.
            const FloatLanes p = b.step(__builtin_shufflevector(o, zero, 0, 0, 4, 4));
            const FloatLanes q = b.step(__builtin_shufflevector(o, zero, 1, 1, 4, 4));
            out[4 * i] = p[0];
            out[4 * i + 1] = p[1];
            out[4 * i + 2] = q[0];
            out[4 * i + 3] = q[1];
        } else {
            const float v0 = in[2 * i];
            const float v1 = in[2 * i + 1];
            const FloatLanes o = a.step(FloatLanes{v0, v0, v1, v1});
            // Lanes 0 and 2 hold each channel's earlier stage-a output and lanes 1 and 3 its later
            // one, so p covers the earlier high-rate frames and q the later ones.
            const FloatLanes p = b.step(__builtin_shufflevector(o, o, 0, 0, 2, 2));
            const FloatLanes q = b.step(__builtin_shufflevector(o, o, 1, 1, 3, 3));
            // Each input frame yields four output frames of two channels, 8 floats.
            float* f = out + 8 * i;
            f[0] = p[0];
            f[1] = p[2];
            f[2] = p[1];
            f[3] = p[3];
            f[4] = q[0];
            f[5] = q[2];
            f[6] = q[1];
            f[7] = q[3];
        }
    }
    sections_a = a;
    sections_b = b;
}

// Two successive 2x decimation stages in one loop: stage `high` (the higher
// rate) takes two steps per step of stage `low`; `frames` counts output
// frames of `low`.
template <std::size_t N, std::size_t C>
void downsample_pair_run(AllpassSections<N>& sections_high, AllpassSections<N>& sections_low,
                         const float* in, std::size_t frames, float* out) {
    AllpassSections<N> high = sections_high;
    AllpassSections<N> low = sections_low;
    const FloatLanes half{0.5f, 0.5f, 0.5f, 0.5f};
    // (path 1 + path 0) * 0.5 of each channel, in both of its lanes.
    const auto mean = [&half](FloatLanes o) {
        return (__builtin_shufflevector(o, o, 1, 1, 3, 3) +
                __builtin_shufflevector(o, o, 0, 0, 2, 2)) *
               half;
    };
    for (std::size_t i = 0; i < frames; ++i) {
        FloatLanes h0;
        FloatLanes h1;
        if constexpr (C == 1) {
            const float* p = in + 4 * i;
            // Four consecutive high-rate samples give two outputs of stage high, h0 then h1; each
            // call takes the later sample in lane 0.
            h0 = mean(high.step(FloatLanes{p[1], p[0], 0.0f, 0.0f}));
            h1 = mean(high.step(FloatLanes{p[3], p[2], 0.0f, 0.0f}));
        } else {
            const float* p = in + 8 * i;
            h0 = mean(high.step(FloatLanes{p[2], p[0], p[3], p[1]}));
            h1 = mean(high.step(FloatLanes{p[6], p[4], p[7], p[5]}));
        }
        // The later sample in path 0.
        const FloatLanes o = low.step(__builtin_shufflevector(h1, h0, 0, 4, 2, 6));
        // out[C * i] is channel 0 of output frame i; channel 1, when present, follows it.
        out[C * i] = (o[1] + o[0]) * 0.5f;
        if constexpr (C == 2) {
            out[2 * i + 1] = (o[3] + o[2]) * 0.5f;
        }
    }
    sections_high = high;
    sections_low = low;
}

// The states of two channels' filters side by side in one set of lanes, and back.
template <std::size_t N>
AllpassSections<N> merge_lanes(const AllpassSections<N>& a, const AllpassSections<N>& b) {
    // m starts as a copy of a, so every field other than x and y, the coefficients included, keeps
    // a's values; only lanes 2-3 of x and y take b's lanes 0-1.
    AllpassSections<N> m = a;
    m.x = FloatLanes{a.x[0], a.x[1], b.x[0], b.x[1]};
    for (std::size_t k = 0; k < N / 2; ++k) {
        m.y[k] = FloatLanes{a.y[k][0], a.y[k][1], b.y[k][0], b.y[k][1]};
    }
    return m;
}

template <std::size_t N>
void split_lanes(const AllpassSections<N>& m, AllpassSections<N>& a, AllpassSections<N>& b) {
    // Moves lanes 2-3 back to lanes 0-1 of b and writes zeros into lanes 2-3 of both
    // single-channel states.
    a.x = FloatLanes{m.x[0], m.x[1], 0.0f, 0.0f};
    b.x = FloatLanes{m.x[2], m.x[3], 0.0f, 0.0f};
    for (std::size_t k = 0; k < N / 2; ++k) {
        a.y[k] = FloatLanes{m.y[k][0], m.y[k][1], 0.0f, 0.0f};
        b.y[k] = FloatLanes{m.y[k][2], m.y[k][3], 0.0f, 0.0f};
    }
}


// ---- Main and dry cascades in one run -------------------------------------
//
// The main and the dry oversampler of a processor run the same factor, order
// and coefficients over the same frames, and their data are independent, so
// their allpass chains can share instructions: each channel of each path is
// a stream of two lanes (its two allpass paths); one channel gives 4 lanes
// (main, dry), two channels 8 (main left, main right, dry left, dry right).
// Every lane does the arithmetic of the separate runs, so the bits are theirs.

#define KESTRANE_JOINT_INLINE inline __attribute__((always_inline))

using FloatLanes8 = float __attribute__((vector_size(32)));
using FloatPair = float __attribute__((vector_size(8)));

// A chain of N / 2 first-order allpass sections over any vector width V, with one coefficient per
// lane, so lanes holding different paths or streams run side by side.
template <std::size_t N, class V>
struct Chain {
    std::array<V, N / 2> coefficient{};
    V x{};
    std::array<V, N / 2> y{};

    // For each section k: out = (in - y[k]) * coefficient[k] + previous input of the section,
    // where that previous input is x for k = 0 and the old y[k - 1] otherwise. For example, with
    // one section, c = 0.5, x = 1, y[0] = 0 and s0 = 2: (2 - 0) * 0.5 + 1 = 2.
    KESTRANE_JOINT_INLINE V step(V s0) {
        V in = s0;
        V old_in = x;
        for (std::size_t k = 0; k < N / 2; ++k) {
            const V old_y = y[k];
            const V out = (in - old_y) * coefficient[k] + old_in;
            y[k] = out;
            old_in = old_y;
            in = out;
        }
        // Keeps the raw input as the first section's previous input for the next step.
        x = s0;
        return in;
    }
};

// Lanes of the even (odd) allpass path of every stream, each in both lanes of
// its stream.
template <class V>
KESTRANE_JOINT_INLINE V even_paths(V o) {
    // A 16-byte V is the 4-lane mono case (two streams), anything else the 8-lane stereo case
    // (four streams).
    if constexpr (sizeof(V) == 16) {
        return __builtin_shufflevector(o, o, 0, 0, 2, 2);
    } else {
        return __builtin_shufflevector(o, o, 0, 0, 2, 2, 4, 4, 6, 6);
    }
}
template <class V>
KESTRANE_JOINT_INLINE V odd_paths(V o) {
    if constexpr (sizeof(V) == 16) {
        return __builtin_shufflevector(o, o, 1, 1, 3, 3);
    } else {
        return __builtin_shufflevector(o, o, 1, 1, 3, 3, 5, 5, 7, 7);
    }
}
// Per stream (later, earlier): lane 2s from `later`, lane 2s + 1 from `earlier`.
template <class V>
KESTRANE_JOINT_INLINE V later_earlier(V later, V earlier) {
    // For example, with 4 lanes the result is {later[0], earlier[0], later[2], earlier[2]}, the
    // later/earlier order that downsample_pair_run feeds stage low.
    if constexpr (sizeof(V) == 16) {
        return __builtin_shufflevector(later, earlier, 0, 4, 2, 6);
    } else {
        return __builtin_shufflevector(later, earlier, 0, 8, 2, 10, 4, 12, 6, 14);
    }
}

// Streams of C channels per path: stream s is channel s % C of the main path
// (s < C) or of the dry path, read from buf[s / C] with C values per frame.
template <std::size_t C, class V>
struct Streams {
    // Two streams (main, dry) per channel, so C = 1 gives 2 streams in 4 lanes and C = 2 gives 4
    // streams in 8 lanes; the assert ties V's width to that.
    static constexpr std::size_t kCount = 2 * C;
    static_assert(sizeof(V) == kCount * 2 * sizeof(float));

    using Half = std::conditional_t<C == 1, FloatPair, FloatLanes>;

    // memcpy reads the vector from any float address, without an alignment requirement on p.
    static KESTRANE_JOINT_INLINE Half load_half(const float* p) {
        Half h;
        std::memcpy(&h, p, sizeof h);
        return h;
    }
    static KESTRANE_JOINT_INLINE void store_half(float* p, Half h) { std::memcpy(p, &h, sizeof h); }

    // Value k of every stream, in both lanes of the stream.
    static KESTRANE_JOINT_INLINE V both(const std::array<const float*, 2>& buf, std::size_t k) {
        // Mono: {main[k], main[k], dry[k], dry[k]}, each sample entering both paths of its stream.
        if constexpr (C == 1) {
            const float a = buf[0][k];
            const float b = buf[1][k];
            return V{a, a, b, b};
        } else {
            // Stereo: m = main frame k (L, R) and d = dry frame k, joined to {mL, mR, dL, dR} and
            // then each value doubled into its stream's two lanes.
            FloatPair m;
            FloatPair d;
            std::memcpy(&m, buf[0] + 2 * k, sizeof m);
            std::memcpy(&d, buf[1] + 2 * k, sizeof d);
            const FloatLanes md = __builtin_shufflevector(m, d, 0, 1, 2, 3);
            return __builtin_shufflevector(md, md, 0, 0, 1, 1, 2, 2, 3, 3);
        }
    }
    // (value k0 + 1, value k0) of every stream.
    static KESTRANE_JOINT_INLINE V pairs(const std::array<const float*, 2>& buf, std::size_t k0) {
        // Mono: {main[k0+1], main[k0], dry[k0+1], dry[k0]}, with the later sample first as in
        // downsample_run.
        if constexpr (C == 1) {
            return V{buf[0][k0 + 1], buf[0][k0], buf[1][k0 + 1], buf[1][k0]};
        } else {
            // Stereo: m = L[k0], R[k0], L[k0+1], R[k0+1] from the interleaved buffer, and the
            // shuffle gives L[k0+1], L[k0], R[k0+1], R[k0], with the dry path likewise in lanes
            // 4-7.
            const Half m = load_half(buf[0] + 2 * k0);
            const Half d = load_half(buf[1] + 2 * k0);
            return __builtin_shufflevector(m, d, 2, 0, 3, 1, 6, 4, 7, 5);
        }
    }
    // Lane 0 of every stream as value k, lane 1 as value k + 1.
    static KESTRANE_JOINT_INLINE void store2(const std::array<float*, 2>& buf, std::size_t k, V v) {
        // Mono: lanes 0-1 become main[k], main[k+1] and lanes 2-3 dry[k], dry[k+1].
        if constexpr (C == 1) {
            const Half m = __builtin_shufflevector(v, v, 0, 1);
            const Half d = __builtin_shufflevector(v, v, 2, 3);
            store_half(buf[0] + k, m);
            store_half(buf[1] + k, d);
        } else {
            // Stereo: lanes 0, 2, 1, 3 form interleaved frames k and k+1 (L, R, L, R) of the main
            // buffer, lanes 4-7 those of the dry buffer.
            store_half(buf[0] + 2 * k, __builtin_shufflevector(v, v, 0, 2, 1, 3));
            store_half(buf[1] + 2 * k, __builtin_shufflevector(v, v, 4, 6, 5, 7));
        }
    }
    // (lane 1 + lane 0) * 0.5 of every stream as value k.
    static KESTRANE_JOINT_INLINE void store_mean(const std::array<float*, 2>& buf, std::size_t k,
                                                 V v) {
        // Each stream's two path outputs averaged; lanes 0, 2 (and 4, 6) then carry one value per
        // stream.
        const V mean = (odd_paths(v) + even_paths(v)) * (V{} + 0.5f);
        if constexpr (C == 1) {
            buf[0][k] = mean[0];
            buf[1][k] = mean[2];
        } else {
            const FloatPair m = __builtin_shufflevector(mean, mean, 0, 2);
            const FloatPair d = __builtin_shufflevector(mean, mean, 4, 6);
            std::memcpy(buf[0] + 2 * k, &m, sizeof m);
            std::memcpy(buf[1] + 2 * k, &d, sizeof d);
        }
    }
};

template <std::size_t N, std::size_t C, class V>
KESTRANE_JOINT_INLINE void joint_up(Chain<N, V>& sections, std::array<const float*, 2> in,
                                    std::size_t frames, std::array<float*, 2> out) {
    using S = Streams<C, V>;
    // Mirrors upsample_run: one step per input frame, two output values per stream at 2 * i.
    Chain<N, V> a = sections;
    for (std::size_t i = 0; i < frames; ++i) {
        S::store2(out, 2 * i, a.step(S::both(in, i)));
    }
    sections = a;
}

template <std::size_t N, std::size_t C, class V>
KESTRANE_JOINT_INLINE void joint_up_pair(Chain<N, V>& sections_a, Chain<N, V>& sections_b,
                                         std::array<const float*, 2> in, std::size_t frames,
                                         std::array<float*, 2> out) {
    using S = Streams<C, V>;
    Chain<N, V> a = sections_a;
    Chain<N, V> b = sections_b;
    for (std::size_t i = 0; i < frames; ++i) {
        const V o = a.step(S::both(in, i));
        // Even-path (earlier) outputs of stage a go through stage b first, then the odd-path ones,
        // matching upsample_pair_run.
        const V p = b.step(even_paths(o));
        const V q = b.step(odd_paths(o));
        S::store2(out, 4 * i, p);
        S::store2(out, 4 * i + 2, q);
    }
    sections_a = a;
    sections_b = b;
}

template <std::size_t N, std::size_t C, class V>
KESTRANE_JOINT_INLINE void joint_down(Chain<N, V>& sections, std::array<const float*, 2> in,
                                      std::size_t frames, std::array<float*, 2> out) {
    using S = Streams<C, V>;
    Chain<N, V> a = sections;
    for (std::size_t i = 0; i < frames; ++i) {
        // Each output value consumes input values 2 * i and 2 * i + 1 of every stream.
        S::store_mean(out, i, a.step(S::pairs(in, 2 * i)));
    }
    sections = a;
}

template <std::size_t N, std::size_t C, class V>
KESTRANE_JOINT_INLINE void joint_down_pair(Chain<N, V>& sections_high, Chain<N, V>& sections_low,
                                           std::array<const float*, 2> in, std::size_t frames,
                                           std::array<float*, 2> out) {
    using S = Streams<C, V>;
    Chain<N, V> high = sections_high;
    Chain<N, V> low = sections_low;
    // The averaging in each high output keeps the mean of a stream in both of its lanes, so
    // later_earlier can pick the h1 and h0 values per stream.
    const V half = V{} + 0.5f;
    for (std::size_t i = 0; i < frames; ++i) {
        // (path 1 + path 0) * 0.5 of each stream, in both of its lanes.
        const V o0 = high.step(S::pairs(in, 4 * i));
        const V h0 = (odd_paths(o0) + even_paths(o0)) * half;
        const V o1 = high.step(S::pairs(in, 4 * i + 2));
        const V h1 = (odd_paths(o1) + even_paths(o1)) * half;
        // Stage low gets h1 (the later) in each stream's lane 0 and h0 in lane 1, as
        // downsample_pair_run does.
        S::store_mean(out, i, low.step(later_earlier(h1, h0)));
    }
    sections_high = high;
    sections_low = low;
}

// `sanitize` of four values: the same bits, without branches.
inline FloatLanes sanitize4(const float* p) {
    using Mask = std::int32_t __attribute__((vector_size(16)));
    // Copying through memcpy lets p be any float address.
    FloatLanes v;
    std::memcpy(&v, p, sizeof v);
    // Bitwise blend: lanes whose mask is all ones take a, the rest take b; vector comparisons
    // yield such masks.
    const auto select = [](Mask mask, FloatLanes a, FloatLanes b) {
        return reinterpret_cast<FloatLanes>((reinterpret_cast<Mask>(a) & mask) |
                                            (reinterpret_cast<Mask>(b) & ~mask));
    };
    // hi and lo are the same limits sanitize clamps to.
    const FloatLanes hi = FloatLanes{} + kInputLimit;
    const FloatLanes lo = -hi;
    // Clearing the sign bit gives |v| for finite values and infinities and keeps NaN a NaN.
    const FloatLanes a = reinterpret_cast<FloatLanes>(reinterpret_cast<Mask>(v) &
                                                      (Mask{} + 0x7fffffff));
    // Mirrors std::clamp: below lo gives lo, above hi gives hi, otherwise v.
    const FloatLanes clamped = select(v < lo, lo, select(hi < v, hi, v));
    // NaN compares false and infinity exceeds the float maximum, so both become 0, as in sanitize.
    return select(a <= FloatLanes{} + std::numeric_limits<float>::max(), clamped, FloatLanes{});
}

// Four sanitised frames of two channels, interleaved.
inline void interleave4(const float* left, const float* right, float* out) {
    const FloatLanes l = sanitize4(left);
    const FloatLanes r = sanitize4(right);
    // lo = L0, R0, L1, R1 and hi = L2, R2, L3, R3: four frames in frame-major order.
    const FloatLanes lo = __builtin_shufflevector(l, r, 0, 4, 1, 5);
    const FloatLanes hi = __builtin_shufflevector(l, r, 2, 6, 3, 7);
    std::memcpy(out, &lo, sizeof lo);
    std::memcpy(out + 4, &hi, sizeof hi);
}

// Four interleaved frames of two channels, apart.
inline void deinterleave4(const float* in, float* left, float* right) {
    FloatLanes a;
    FloatLanes b;
    std::memcpy(&a, in, sizeof a);
    std::memcpy(&b, in + 4, sizeof b);
    // Even positions of the 8 interleaved floats go to left, odd ones to right.
    const FloatLanes l = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    const FloatLanes r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    std::memcpy(left, &l, sizeof l);
    std::memcpy(right, &r, sizeof r);
}

// The work of one joint pass: states of both paths' stages in one set of
// lanes and the buffers of both paths.
template <std::size_t N, class V>
struct JointPass {
    // Stage states of main and dry joined lane-wise, up to kStages entries; only the first
    // `stages` are filled and used.
    std::array<Chain<N, V>, kStages> up;
    std::array<Chain<N, V>, kStages> down;
    std::size_t stages = 0;
    std::size_t frames = 0;
    // The oversampling factor, used to find the high-rate length the down cascade starts from.
    std::size_t factor = 1;
    std::array<float*, 2> a{};  // main, dry: the sanitised input, interleaved
    std::array<float*, 2> b{};
    // Set by joint_up_cascade to the buffers holding the high-rate data and by joint_down_cascade
    // to those holding the base-rate output.
    std::array<float*, 2> result{};  // where the output ended up
};

// The cascade in two halves, upsampling to the clip and downsampling from it,
// so that the clip (built without AVX) is called between them and never from
// the AVX2 code with the upper halves of its registers in use.
template <std::size_t N, std::size_t C, class V>
KESTRANE_JOINT_INLINE void joint_up_cascade(JointPass<N, V>& p) {
    // Ping-pong between the two buffer sets: each stage group reads src, writes dst, and then the
    // two swap.
    std::array<float*, 2> src = p.a;
    std::array<float*, 2> dst = p.b;
    const auto ro = [](const std::array<float*, 2>& b) {
        return std::array<const float*, 2>{b[0], b[1]};
    };
    std::size_t len = p.frames;
    const std::size_t stages = p.stages;
    // Stages in pairs, an odd one alone, as the separate runs do.
    for (std::size_t j = 0; j < stages;) {
        // Two stages at once multiply the length by 4; with an odd count the last stage runs
        // alone, the same grouping as cascade.
        if (j + 1 < stages) {
            joint_up_pair<N, C, V>(p.up[j], p.up[j + 1], ro(src), len, dst);
            len *= 4;
            j += 2;
        } else {
            joint_up<N, C, V>(p.up[j], ro(src), len, dst);
            len *= 2;
            j += 1;
        }
        std::swap(src, dst);
    }
    // After the final swap, src holds the last output.
    p.result = src;
}

template <std::size_t N, std::size_t C, class V>
KESTRANE_JOINT_INLINE void joint_down_cascade(JointPass<N, V>& p) {
    std::array<float*, 2> src = p.result;
    // The down cascade starts writing into whichever buffer set does not hold the high-rate data.
    std::array<float*, 2> dst = src[0] == p.a[0] ? p.b : p.a;
    const auto ro = [](const std::array<float*, 2>& b) {
        return std::array<const float*, 2>{b[0], b[1]};
    };
    // The cascade starts from m * factor values per stream.
    std::size_t len = p.frames * p.factor;
    const std::size_t stages = p.stages;
    for (std::size_t j = stages; j > 0;) {
        // An odd stage count was upsampled with its last stage alone, so that stage is undone
        // first and alone; for example stages = 3 runs down[2] (8m -> 4m) and then the pair
        // down[1], down[0] (4m -> m).
        if (j % 2 == 1 && j == stages) {
            joint_down<N, C, V>(p.down[j - 1], ro(src), len / 2, dst);
            len /= 2;
            j -= 1;
        } else {
            joint_down_pair<N, C, V>(p.down[j - 1], p.down[j - 2], ro(src), len / 4, dst);
            len /= 4;
            j -= 2;
        }
        std::swap(src, dst);
    }
    p.result = src;
}

// The plain wrappers give the force-inlined cascade a body without KESTRANE_AVX2; joint_pass picks
// one wrapper or the other by simd::kHasAvx2.
template <std::size_t N, std::size_t C, class V>
void joint_up_cascade_plain(JointPass<N, V>& p) {
    joint_up_cascade<N, C, V>(p);
}

template <std::size_t N, std::size_t C, class V>
void joint_down_cascade_plain(JointPass<N, V>& p) {
    joint_down_cascade<N, C, V>(p);
}

// The same cascade body compiled into a function marked KESTRANE_AVX2.
template <std::size_t N, std::size_t C, class V>
KESTRANE_AVX2 void joint_up_cascade_avx2(JointPass<N, V>& p) {
    joint_up_cascade<N, C, V>(p);
}

template <std::size_t N, std::size_t C, class V>
KESTRANE_AVX2 void joint_down_cascade_avx2(JointPass<N, V>& p) {
    joint_down_cascade<N, C, V>(p);
}

}  // namespace

// All per-instance state behind the Oversampler; Oversampler's methods reach it through impl_.
struct Oversampler::Impl {
    // All four orders keep their own states side by side; the order in force selects which bank a
    // render uses.
    OrderBank<6> bank6;
    OrderBank<8> bank8;
    OrderBank<10> bank10;
    OrderBank<12> bank12;
    // Each holds kChunkSamples floats; chunk sizes are chosen so the high-rate data of one pass
    // fits.
    std::vector<float> work_a;
    std::vector<float> work_b;
    // Per-frame gains of the current sub-block, max_frames entries, written by update_settings and
    // applied by the process calls.
    std::vector<float> ramp;
    // While nothing fades the gains are all 1: `steady` says the last
    // sub-block was such, and the leading entries known to hold 1 need no
    // refill.
    bool steady = true;
    // Count of leading ramp entries known to be 1.
    std::size_t ones_filled = 0;
    // Upper limit on frames per sub-block, checked by update_settings and by every process call.
    std::uint64_t max_frames = 0;
    // Frames of each fade half, at least 1.
    std::uint64_t crossfade_length = 1;
    // Frames left in the current fade half.
    std::uint64_t countdown = 0;
    // Per-channel clip state, handed to the clip at each pass and reset with the filters.
    std::array<AdaaState, kChannels> adaa{};
    // Settings used to render frames after any commit in the current sub-block.
    Settings in_force;
    // Latest requested settings; in_force takes them at the next commit.
    Settings target;
    // Fade phase; the commit happens at the end of FadingOut.
    Fade fade = Fade::Idle;

    // A commit inside the current sub-block: frames before `split` render with
    // `before`, and each channel clears its states when it crosses the split.
    std::uint64_t split = 0;
    Settings before;
    std::array<bool, kChannels> pending_clear{};

    // Resets the channel in every bank, not only the one in force, so any order selected later
    // starts from cleared states.
    void clear_channel(std::size_t channel) {
        bank6.reset_channel(channel);
        bank8.reset_channel(channel);
        bank10.reset_channel(channel);
        bank12.reset_channel(channel);
        adaa[channel].reset();
        pending_clear[channel] = false;
    }

    // The filter states of stage j of the up (down) cascade, both channels
    // merged into one set of lanes when C == 2.
    template <std::size_t N, std::size_t C>
    static AllpassSections<N> gather(OrderBank<N>& bank, std::size_t j, std::size_t first_channel,
                                     bool up) {
        // With C == 2 the second channel is always index 1, so two-channel callers pass
        // first_channel 0.
        auto& a = up ? bank.at(j, first_channel).up.sections()
                     : bank.at(j, first_channel).down.sections();
        if constexpr (C == 1) {
            return a;
        } else {
            auto& b = up ? bank.at(j, 1).up.sections() : bank.at(j, 1).down.sections();
            return merge_lanes(a, b);
        }
    }

    template <std::size_t N, std::size_t C>
    static void scatter(OrderBank<N>& bank, std::size_t j, std::size_t first_channel, bool up,
                        const AllpassSections<N>& s) {
        auto& a = up ? bank.at(j, first_channel).up.sections()
                     : bank.at(j, first_channel).down.sections();
        if constexpr (C == 1) {
            a = s;
        } else {
            auto& b = up ? bank.at(j, 1).up.sections() : bank.at(j, 1).down.sections();
            split_lanes(s, a, b);
        }
    }

    // Compile-time selection of the bank matching the template order N.
    template <std::size_t N>
    OrderBank<N>& bank_of() {
        if constexpr (N == 6) {
            return bank6;
        } else if constexpr (N == 8) {
            return bank8;
        } else if constexpr (N == 10) {
            return bank10;
        } else {
            return bank12;
        }
    }

    // One pass of m frames of C channels of the main path `w` (clipped) and
    // the dry path `d` together; their sanitised inputs are interleaved in
    // their work_a.
    template <std::size_t N, std::size_t C>
    static void joint_pass(Impl& w, Impl& d, std::size_t first_channel, std::size_t stages,
                           std::size_t m, const std::optional<ClipArgs>& clip, std::size_t factor,
                           std::array<float*, C> main_out, std::array<float*, C> dry_out) {
        using V = std::conditional_t<C == 1, FloatLanes, FloatLanes8>;
        // V carries both paths: 4 lanes for mono, 8 for stereo.
        JointPass<N, V> p;
        // Mono: lanes 0-1 of the main and the dry state; stereo: both full merged states, main
        // first.
        const auto join = [](FloatLanes a, FloatLanes b) -> V {
            if constexpr (C == 1) {
                return __builtin_shufflevector(a, b, 0, 1, 4, 5);
            } else {
                return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
            }
        };
        const auto join_sections = [&join](const AllpassSections<N>& a,
                                           const AllpassSections<N>& b) {
            Chain<N, V> c;
            c.x = join(a.x, b.x);
            for (std::size_t k = 0; k < N / 2; ++k) {
                c.coefficient[k] = join(a.coefficient[k], b.coefficient[k]);
                c.y[k] = join(a.y[k], b.y[k]);
            }
            return c;
        };
        // Inverse of join; the mono case zero-fills lanes 2-3.
        const auto part = [](V v, bool second) -> FloatLanes {
            if constexpr (C == 1) {
                const FloatLanes zero{};
                const FloatLanes lo = __builtin_shufflevector(v, zero, 0, 1, 4, 4);
                const FloatLanes hi = __builtin_shufflevector(v, zero, 2, 3, 4, 4);
                return second ? hi : lo;
            } else {
                return second ? __builtin_shufflevector(v, v, 4, 5, 6, 7)
                              : __builtin_shufflevector(v, v, 0, 1, 2, 3);
            }
        };
        // Only x and y are split back; the coefficients are not written to the banks.
        const auto split_sections = [&part](const Chain<N, V>& c, AllpassSections<N>& a,
                                            AllpassSections<N>& b) {
            a.x = part(c.x, false);
            b.x = part(c.x, true);
            for (std::size_t k = 0; k < N / 2; ++k) {
                a.y[k] = part(c.y[k], false);
                b.y[k] = part(c.y[k], true);
            }
        };
        OrderBank<N>& wb = w.bank_of<N>();
        OrderBank<N>& db = d.bank_of<N>();
        // Every stage's states of both paths are loaded before the pass and written back after it.
        for (std::size_t j = 0; j < stages; ++j) {
            p.up[j] = join_sections(gather<N, C>(wb, j, first_channel, true),
                                    gather<N, C>(db, j, first_channel, true));
            p.down[j] = join_sections(gather<N, C>(wb, j, first_channel, false),
                                      gather<N, C>(db, j, first_channel, false));
        }
        // Only the main path's clip states are used; the dry path passes the clip point unchanged.
        std::array<AdaaState*, C> states{};
        for (std::size_t ch = 0; ch < C; ++ch) {
            states[ch] = &w.adaa[first_channel + ch];
        }
        p.stages = stages;
        p.frames = m;
        p.factor = factor;
        p.a = {w.work_a.data(), d.work_a.data()};
        p.b = {w.work_b.data(), d.work_b.data()};
        if (simd::kHasAvx2) {
            joint_up_cascade_avx2<N, C, V>(p);
        } else {
            joint_up_cascade_plain<N, C, V>(p);
        }
        // The clip runs on the main path's high-rate buffer, m * factor * C values, between the
        // two cascade halves.
        if (clip) {
            detail::clip_interleaved({p.result[0], m * factor * C}, C, clip, factor, states.data());
        }
        if (simd::kHasAvx2) {
            joint_down_cascade_avx2<N, C, V>(p);
        } else {
            joint_down_cascade_plain<N, C, V>(p);
        }
        // The banks' states are gathered again so their other fields keep their values;
        // split_sections then overwrites only x and y before scatter stores them.
        for (std::size_t j = 0; j < stages; ++j) {
            for (const bool up : {true, false}) {
                AllpassSections<N> a = gather<N, C>(wb, j, first_channel, up);
                AllpassSections<N> b = gather<N, C>(db, j, first_channel, up);
                split_sections(up ? p.up[j] : p.down[j], a, b);
                scatter<N, C>(wb, j, first_channel, up, a);
                scatter<N, C>(db, j, first_channel, up, b);
            }
        }
        // Four stereo frames at a time through deinterleave4, with the remainder copied frame by
        // frame.
        std::size_t i = 0;
        if constexpr (C == 2) {
            for (; i + 4 <= m; i += 4) {
                deinterleave4(p.result[0] + 2 * i, main_out[0] + i, main_out[1] + i);
                deinterleave4(p.result[1] + 2 * i, dry_out[0] + i, dry_out[1] + i);
            }
        }
        for (; i < m; ++i) {
            for (std::size_t ch = 0; ch < C; ++ch) {
                main_out[ch][i] = p.result[0][i * C + ch];
                dry_out[ch][i] = p.result[1][i * C + ch];
            }
        }
    }

    // Renders n frames of both paths together with the settings in force
    // (the same in both), without fade gains.
    template <std::size_t C>
    static void joint_render(Impl& w, Impl& d, std::size_t first_channel,
                             const Oversampler::PathBlocks& main_io,
                             const Oversampler::PathBlocks& dry_io, std::size_t n,
                             const std::optional<ClipArgs>& clip) {
        // The caller has already checked that main and dry share factor and order, so the main
        // path's settings drive both.
        const Settings& s = w.in_force;
        const auto stages = static_cast<std::size_t>(std::countr_zero(s.factor));
        // Frames per pass such that m * factor * C fits in kChunkSamples; for example factor 8
        // with C = 2 gives kChunkSamples / 16 frames.
        const std::size_t chunk = kChunkSamples / (s.factor * C);
        for (std::size_t pos = 0; pos < n; pos += chunk) {
            const std::size_t m = std::min(chunk, n - pos);
            std::size_t i = 0;
            if constexpr (C == 2) {
                // Sanitises and interleaves four stereo frames at a time; the scalar loop below
                // handles the rest and all mono frames.
                for (; i + 4 <= m; i += 4) {
                    interleave4(main_io.in[0].data() + pos + i, main_io.in[1].data() + pos + i,
                                w.work_a.data() + 2 * i);
                    interleave4(dry_io.in[0].data() + pos + i, dry_io.in[1].data() + pos + i,
                                d.work_a.data() + 2 * i);
                }
            }
            for (; i < m; ++i) {
                for (std::size_t ch = 0; ch < C; ++ch) {
                    w.work_a[i * C + ch] = sanitize(main_io.in[ch][pos + i]);
                    d.work_a[i * C + ch] = sanitize(dry_io.in[ch][pos + i]);
                }
            }
            // The clip curves advance with the chunk: frames pos .. pos + m - 1 use curves pos ..
            // pos + m - 1.
            std::optional<ClipArgs> part;
            if (clip) {
                part = ClipArgs{clip->use_adaa, clip->curves.subspan(pos, m)};
            }
            std::array<float*, C> main_out{};
            std::array<float*, C> dry_out{};
            for (std::size_t ch = 0; ch < C; ++ch) {
                main_out[ch] = main_io.out[ch].data() + pos;
                dry_out[ch] = dry_io.out[ch].data() + pos;
            }
            // Order is always 6, 8, 10 or 12 after sanitize_order, so the default case handles 8.
            switch (s.order) {
                case 6:
                    joint_pass<6, C>(w, d, first_channel, stages, m, part, s.factor, main_out,
                                     dry_out);
                    break;
                case 10:
                    joint_pass<10, C>(w, d, first_channel, stages, m, part, s.factor, main_out,
                                      dry_out);
                    break;
                case 12:
                    joint_pass<12, C>(w, d, first_channel, stages, m, part, s.factor, main_out,
                                      dry_out);
                    break;
                default:
                    joint_pass<8, C>(w, d, first_channel, stages, m, part, s.factor, main_out,
                                     dry_out);
                    break;
            }
        }
    }

    // One pass of m frames of C channels, whose sanitised input is
    // interleaved in work_a, through the stages, the clip and back.
    template <std::size_t N, std::size_t C>
    void cascade(OrderBank<N>& bank, std::size_t first_channel, std::size_t stages, std::size_t m,
                 const std::optional<ClipArgs>& clip, std::size_t factor,
                 std::array<float*, C> out) {
        // Unlike joint_pass, the up and down stages here share work_a and work_b alone; src always
        // points at the latest output.
        float* src = work_a.data();
        float* dst = work_b.data();
        std::size_t len = m;
        // Local copies of the stage states; scatter writes them back once the pass is done.
        std::array<AllpassSections<N>, kStages> up;
        std::array<AllpassSections<N>, kStages> down;
        for (std::size_t j = 0; j < stages; ++j) {
            up[j] = gather<N, C>(bank, j, first_channel, true);
            down[j] = gather<N, C>(bank, j, first_channel, false);
        }
        // Stages in pairs (see upsample_pair_run), an odd one alone.
        for (std::size_t j = 0; j < stages;) {
            if (j + 1 < stages) {
                upsample_pair_run<N, C>(up[j], up[j + 1], src, len, dst);
                len *= 4;
                j += 2;
            } else {
                upsample_run<N, C>(up[j], src, len, dst);
                len *= 2;
                j += 1;
            }
            std::swap(src, dst);
        }
        // Clips len * C interleaved high-rate values, where len = m * factor at this point.
        if (clip) {
            std::array<AdaaState*, C> states{};
            for (std::size_t ch = 0; ch < C; ++ch) {
                states[ch] = &adaa[first_channel + ch];
            }
            detail::clip_interleaved({src, len * C}, C, clip, factor, states.data());
        }
        // The mirror of the pairing above.
        for (std::size_t j = stages; j > 0;) {
            // Same grouping as joint_down_cascade: a lone last stage first if the count is odd,
            // then pairs.
            if (j % 2 == 1 && j == stages) {
                downsample_run<N, C>(down[j - 1], src, len / 2, dst);
                len /= 2;
                j -= 1;
            } else {
                downsample_pair_run<N, C>(down[j - 1], down[j - 2], src, len / 4, dst);
                len /= 4;
                j -= 2;
            }
            std::swap(src, dst);
        }
        // Writes every stage's advanced state back so the next chunk or sub-block continues from
        // it.
        for (std::size_t j = 0; j < stages; ++j) {
            scatter<N, C>(bank, j, first_channel, true, up[j]);
            scatter<N, C>(bank, j, first_channel, false, down[j]);
        }
        // After the down stages, src holds m interleaved base-rate frames.
        for (std::size_t i = 0; i < m; ++i) {
            for (std::size_t ch = 0; ch < C; ++ch) {
                out[ch][i] = src[i * C + ch];
            }
        }
    }

    // Renders frames of C channels (channel `first_channel` on, C = 2 means
    // both) with the given settings, without fade gains, in passes of
    // kChunkSamples oversampled values.
    template <std::size_t C>
    void render(std::size_t first_channel, const Settings& s,
                std::array<std::span<const float>, C> in, std::array<std::span<float>, C> out,
                const std::optional<ClipArgs>& clip) {
        // Callers pass in and out spans of equal length; n comes from the first input.
        const std::size_t n = in[0].size();
        // Factor 1 has no filter stages: the input is sanitised and clipped at the base rate with
        // factor 1.
        if (s.factor == 1) {
            for (std::size_t ch = 0; ch < C; ++ch) {
                for (std::size_t i = 0; i < n; ++i) {
                    out[ch][i] = sanitize(in[ch][i]);
                }
                clip_block(out[ch].first(n), clip, 1, adaa[first_channel + ch]);
            }
            return;
        }
        // For example factor 8 gives stages = 3.
        const auto stages = static_cast<std::size_t>(std::countr_zero(s.factor));
        const std::size_t chunk = kChunkSamples / (s.factor * C);
        // Processes in chunks that fit the work buffers, the last chunk possibly shorter.
        for (std::size_t pos = 0; pos < n; pos += chunk) {
            const std::size_t m = std::min(chunk, n - pos);
            for (std::size_t i = 0; i < m; ++i) {
                for (std::size_t ch = 0; ch < C; ++ch) {
                    work_a[i * C + ch] = sanitize(in[ch][pos + i]);
                }
            }
            std::optional<ClipArgs> part;
            if (clip) {
                part = ClipArgs{clip->use_adaa, clip->curves.subspan(pos, m)};
            }
            std::array<float*, C> dest{};
            for (std::size_t ch = 0; ch < C; ++ch) {
                dest[ch] = out[ch].data() + pos;
            }
            switch (s.order) {
                case 6:
                    cascade<6, C>(bank6, first_channel, stages, m, part, s.factor, dest);
                    break;
                case 10:
                    cascade<10, C>(bank10, first_channel, stages, m, part, s.factor, dest);
                    break;
                case 12:
                    cascade<12, C>(bank12, first_channel, stages, m, part, s.factor, dest);
                    break;
                default:
                    cascade<8, C>(bank8, first_channel, stages, m, part, s.factor, dest);
                    break;
            }
        }
    }
};

// Invalid factor or order fall back silently; target and before start equal to in_force, so no
// fade is pending.
Oversampler::Oversampler(std::uint64_t max_frames, double sample_rate, std::uint32_t factor,
                         std::uint32_t order, bool adaa)
    : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.in_force = Settings{sanitize_factor(factor), sanitize_order(order), adaa};
    s.target = s.in_force;
    s.before = s.in_force;
    s.max_frames = max_frames;
    // Both work buffers are sized once here, so processing allocates nothing.
    s.work_a.assign(kChunkSamples, 0.0f);
    s.work_b.assign(kChunkSamples, 0.0f);
    // The ramp starts all ones, and ones_filled records that every entry holds 1.
    s.ramp.assign(max_frames, 1.0f);
    s.ones_filled = static_cast<std::size_t>(max_frames);
    // Held to a sane range like the processor's other lengths: an absurd or
    // infinite rate must not overflow the conversion.
    const double length = std::round(0.01 * sample_rate);
    // For example 48000 Hz gives 480 frames per fade half and 44100 Hz gives 441; a rate of 0, a
    // negative rate or NaN gives 1, and an infinite rate gives 2^32.
    s.crossfade_length =
        length >= 1.0 ? static_cast<std::uint64_t>(std::min(length, kMaxCrossfadeLength)) : 1;
}

Oversampler::~Oversampler() = default;
Oversampler::Oversampler(Oversampler&&) noexcept = default;
Oversampler& Oversampler::operator=(Oversampler&&) noexcept = default;

// Prepares one sub-block of `frames` frames: records the requested settings, advances the
// crossfade and writes the ramp entries 0..frames-1 that the following process calls multiply into
// their output.
std::expected<void, std::string_view> Oversampler::update_settings(std::uint64_t frames,
                                                                   std::uint32_t factor,
                                                                   std::uint32_t order, bool adaa) {
    Impl& s = *impl_;
    // Rejected before any state changes, so the ramp is never written past max_frames.
    if (frames > s.max_frames) {
        return std::unexpected(err::kBlockTooLong);
    }
    // A channel that was not processed across the last commit still holds
    // states of the old settings.
    for (std::size_t c = 0; c < kChannels; ++c) {
        if (s.pending_clear[c]) {
            s.clear_channel(c);
        }
    }
    // No commit has happened in this sub-block yet; before records the settings that frames before
    // a commit would use.
    s.split = 0;
    s.before = s.in_force;

    // Invalid values are replaced, so the request always names a supported setting.
    const Settings request{sanitize_factor(factor), sanitize_order(order), adaa};
    if (request != s.target) {
        s.target = request;
    }
    // A fade starts only from Idle; a request arriving during a fade changes target, and the
    // commit uses whatever target holds at that moment.
    if (s.fade == Fade::Idle && s.target != s.in_force) {
        s.fade = Fade::FadingOut;
        s.countdown = s.crossfade_length;
    }

    // Without a fade every gain is 1, so only entries not yet known to hold 1 are refilled.
    s.steady = s.fade == Fade::Idle;
    if (s.steady) {
        const auto n = static_cast<std::size_t>(frames);
        // For example ones_filled = 64 and frames = 128 refills entries 64..127 only.
        if (s.ones_filled < n) {
            std::fill(s.ramp.begin() + static_cast<std::ptrdiff_t>(s.ones_filled),
                      s.ramp.begin() + static_cast<std::ptrdiff_t>(n), 1.0f);
            s.ones_filled = n;
        }
        return {};
    }
    // Fade gains overwrite the ramp, so none of it can be assumed to hold 1 afterwards.
    s.ones_filled = 0;
    const auto length = static_cast<float>(s.crossfade_length);
    // With crossfade_length 4, fading out gives 1, 0.75, 0.5, 0.25 and commits at the fourth frame
    // (split = 4); fading in then gives 0, 0.25, 0.5, 0.75 and returns to Idle. FadingOut is
    // entered only before this loop, so a call commits at most once.
    for (std::uint64_t i = 0; i < frames; ++i) {
        const std::uint64_t o = s.countdown;
        float g = 1.0f;
        switch (s.fade) {
            case Fade::Idle:
                break;
            case Fade::FadingOut:
                s.countdown = o > 0 ? o - 1 : 0;
                // o counts down from crossfade_length, so the first frame of the fade-out still
                // has gain 1.
                g = static_cast<float>(o) / length;
                if (o <= 1) {
                    s.in_force = s.target;
                    // The frame at index i is the last one rendered with the old settings; the
                    // states of both channels are cleared when each channel crosses it.
                    s.split = i + 1;
                    s.pending_clear = {true, true};
                    s.fade = Fade::FadingIn;
                    s.countdown = s.crossfade_length;
                }
                break;
            case Fade::FadingIn:
                s.countdown = o > 0 ? o - 1 : 0;
                // The max guards against a negative gain from rounding.
                g = std::max(1.0f - static_cast<float>(o) / length, 0.0f);
                if (o <= 1) {
                    s.fade = Fade::Idle;
                }
                break;
        }
        // The min keeps every stored gain at or below 1.
        s.ramp[i] = std::min(g, 1.0f);
    }
    return {};
}

// Renders one channel of the current sub-block: frames before a commit use the old settings, then
// the states are cleared and the remaining frames use the new ones, and finally the ramp is
// applied.
std::expected<void, std::string_view> Oversampler::process(std::size_t channel,
                                                           std::span<const float> input,
                                                           std::span<float> output,
                                                           const std::optional<ClipArgs>& clip) {
    Impl& s = *impl_;
    if (channel >= kChannels) {
        return std::unexpected(err::kChannel);
    }
    // Mismatched spans are cut to the shorter one; any longer tail of output is not written.
    const std::size_t n = std::min(input.size(), output.size());
    if (n > s.max_frames) {
        return std::unexpected(err::kBlockTooLong);
    }
    // An empty block returns before the curve check and leaves pending_clear set, so the next
    // update_settings clears the channel.
    if (n == 0) {
        return {};
    }
    if (clip && clip->curves.size() < n) {
        return std::unexpected(err::kCurvesTooShort);
    }

    std::size_t done = 0;
    if (s.pending_clear[channel]) {
        // For example split = 4 and n = 64: frames 0-3 render with before, frames 4-63 with
        // in_force; a block shorter than split renders everything with before.
        const std::size_t pre = std::min<std::size_t>(s.split, n);
        std::optional<ClipArgs> before_clip;
        if (clip) {
            // Frames before the commit take their ADAA flag from the settings that were in force
            // before it.
            before_clip = ClipArgs{s.before.adaa, clip->curves.first(pre)};
        }
        s.render<1>(channel, s.before, {input.first(pre)}, {output.first(pre)}, before_clip);
        s.clear_channel(channel);
        done = pre;
    }
    std::optional<ClipArgs> after_clip;
    if (clip) {
        // The curves after the split start at frame done, so each frame keeps its own curve.
        after_clip = ClipArgs{clip->use_adaa, clip->curves.subspan(done)};
    }
    s.render<1>(channel, s.in_force, {input.subspan(done, n - done)},
                {output.subspan(done, n - done)}, after_clip);
    if (!s.steady) {  // gains of 1 change nothing
        for (std::size_t i = 0; i < n; ++i) {
            output[i] *= s.ramp[i];
        }
    }
    return {};
}

// Two-channel counterpart of process; all four spans are cut to the shortest of them.
std::expected<void, std::string_view> Oversampler::process_stereo(
    std::span<const float> left_in, std::span<const float> right_in, std::span<float> left_out,
    std::span<float> right_out, const std::optional<ClipArgs>& clip) {
    Impl& s = *impl_;
    const std::size_t n =
        std::min({left_in.size(), right_in.size(), left_out.size(), right_out.size()});
    if (n > s.max_frames) {
        return std::unexpected(err::kBlockTooLong);
    }
    if (clip && clip->curves.size() < n) {
        return std::unexpected(err::kCurvesTooShort);
    }
    if (s.pending_clear[0] || s.pending_clear[1]) {
        // A commit in this sub-block: the channels split their renders one by one.
        auto left = process(0, left_in.first(n), left_out.first(n), clip);
        if (!left) {
            return left;
        }
        return process(1, right_in.first(n), right_out.first(n), clip);
    }
    if (n == 0) {
        return {};
    }
    // Both channels share one pass with first_channel 0, their samples interleaved in the work
    // buffers.
    s.render<2>(0, s.in_force, {left_in.first(n), right_in.first(n)},
                {left_out.first(n), right_out.first(n)}, clip);
    if (!s.steady) {
        for (std::size_t i = 0; i < n; ++i) {
            left_out[i] *= s.ramp[i];
            right_out[i] *= s.ramp[i];
        }
    }
    return {};
}

// Runs a main and a dry oversampler over the same frames; on the joint path their filters share
// vector lanes and the clip applies to the main path only.
std::expected<void, std::string_view> Oversampler::process_together(
    Oversampler& main, const std::optional<ClipArgs>& clip, Oversampler& dry,
    std::size_t first_channel, std::size_t channels, const PathBlocks& main_io,
    const PathBlocks& dry_io) {
    // The fallback: each path through its own process call, the dry path never clipped.
    const auto separate = [&]() -> std::expected<void, std::string_view> {
        if (channels == 2) {
            if (auto ok = main.process_stereo(main_io.in[0], main_io.in[1], main_io.out[0],
                                              main_io.out[1], clip);
                !ok) {
                return ok;
            }
            return dry.process_stereo(dry_io.in[0], dry_io.in[1], dry_io.out[0], dry_io.out[1]);
        }
        if (auto ok = main.process(first_channel, main_io.in[0], main_io.out[0], clip); !ok) {
            return ok;
        }
        return dry.process(first_channel, dry_io.in[0], dry_io.out[0]);
    };
    // Checked first, so frames_of below never indexes past two channels.
    if (channels != 1 && channels != 2) {
        return std::unexpected(err::kChannel);
    }
    Impl& w = *main.impl_;
    Impl& d = *dry.impl_;
    // Shortest of the in and out spans over the used channels, SIZE_MAX when no channel is used.
    const auto frames_of = [channels](const PathBlocks& io) {
        std::size_t frames = SIZE_MAX;
        for (std::size_t ch = 0; ch < channels; ++ch) {
            frames = std::min({frames, io.in[ch].size(), io.out[ch].size()});
        }
        return frames;
    };
    const std::size_t n = frames_of(main_io);
    // adaa is not compared: only the main path is clipped here, with the flag given in clip.
    const bool same_settings =
        w.in_force.factor == d.in_force.factor && w.in_force.order == d.in_force.order;
    const bool no_commit = !w.pending_clear[0] && !w.pending_clear[1] && !d.pending_clear[0] &&
                           !d.pending_clear[1];
    // Anything else (errors, the base rate, a commit in this sub-block, an
    // ADAA-only change that commits the main path alone) runs separately.
    if (!same_settings || !no_commit || w.in_force.factor == 1 || first_channel + channels > 2 ||
        n != frames_of(dry_io) || n == 0 || n > w.max_frames || n > d.max_frames || (clip && clip->curves.size() < n)) {
        return separate();
    }
    // Two channels always start at channel 0.
    if (channels == 2) {
        Impl::joint_render<2>(w, d, 0, main_io, dry_io, n, clip);
    } else {
        Impl::joint_render<1>(w, d, first_channel, main_io, dry_io, n, clip);
    }
    // Each path applies its own ramp, since the two fades can differ.
    for (const auto& [impl, io] : {std::pair{&w, &main_io}, std::pair{&d, &dry_io}}) {
        if (!impl->steady) {
            for (std::size_t ch = 0; ch < channels; ++ch) {
                for (std::size_t i = 0; i < n; ++i) {
                    io->out[ch][i] *= impl->ramp[i];
                }
            }
        }
    }
    return {};
}

// The getters without `target_` report the settings now rendering; those with it report the last
// request, which a commit makes current.
std::uint32_t Oversampler::factor() const {
    return impl_->in_force.factor;
}
std::uint32_t Oversampler::order() const {
    return impl_->in_force.order;
}
bool Oversampler::adaa() const {
    return impl_->in_force.adaa;
}
std::uint32_t Oversampler::target_factor() const {
    return impl_->target.factor;
}
std::uint32_t Oversampler::target_order() const {
    return impl_->target.order;
}
bool Oversampler::target_adaa() const {
    return impl_->target.adaa;
}
// Fade phase and countdown as left after the last update_settings.
Oversampler::Fade Oversampler::fade() const {
    return impl_->fade;
}
std::uint64_t Oversampler::countdown() const {
    return impl_->countdown;
}
std::uint64_t Oversampler::crossfade_length() const {
    return impl_->crossfade_length;
}
std::uint64_t Oversampler::max_frames() const {
    return impl_->max_frames;
}
// The whole ramp of max_frames entries; only the first `frames` of the last update_settings call
// belong to the current sub-block.
std::span<const float> Oversampler::ramp() const {
    return impl_->ramp;
}
// Clip state of a channel, or 0 for a channel index out of range.
float Oversampler::previous(std::size_t channel) const {
    return channel < kChannels ? impl_->adaa[channel].previous() : 0.0f;
}
// Sum of both work buffers, 2 * kChunkSamples after construction.
std::size_t Oversampler::work_buffer_samples() const {
    return impl_->work_a.size() + impl_->work_b.size();
}

// Direct access to one stage's filter pair of a given order; any unsupported order, stage or
// channel gives nullptr.
StageFilterPair* Oversampler::stage(std::uint32_t order, std::size_t index, std::size_t channel) {
    if (index >= kStages || channel >= kChannels) {
        return nullptr;
    }
    switch (order) {
        case 6:
            return &impl_->bank6.at(index, channel);
        case 8:
            return &impl_->bank8.at(index, channel);
        case 10:
            return &impl_->bank10.at(index, channel);
        case 12:
            return &impl_->bank12.at(index, channel);
        default:
            return nullptr;
    }
}

}  // namespace kestrane

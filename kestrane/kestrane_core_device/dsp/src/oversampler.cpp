#include "kestrane_dsp/oversampler.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestrane {

namespace {

namespace err = oversampler_error;

constexpr std::size_t kStages = 8;
constexpr std::size_t kChannels = 2;

// Non-finite input enters the filters as 0 and finite input is limited far
// above any audio level, so no sample can overflow the allpass states into
// infinities or NaNs that would stay there until the next commit.
constexpr float kInputLimit = 1e30f;

// The longest fade in frames (2^32, the processor's limit for its lengths).
constexpr double kMaxCrossfadeLength = 4294967296.0;

float sanitize(float v) {
    if (!std::isfinite(v)) {
        return 0.0f;
    }
    return std::clamp(v, -kInputLimit, kInputLimit);
}

bool supported_factor(std::uint32_t factor) {
    return factor >= 1 && factor <= Oversampler::kMaxFactor && std::has_single_bit(factor);
}

bool supported_order(std::uint32_t order) {
    return order == 6 || order == 8 || order == 10 || order == 12;
}

std::uint32_t sanitize_factor(std::uint32_t factor) {
    return supported_factor(factor) ? factor : Oversampler::kFallbackFactor;
}

std::uint32_t sanitize_order(std::uint32_t order) {
    return supported_order(order) ? order : Oversampler::kFallbackOrder;
}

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
    OrderBank() {
        const auto coefficients = half_band_coefficients(N);
        if (!coefficients) {
            // The four fixed designs always succeed; reaching this is a build defect.
            std::fprintf(stderr, "half-band design failed: %.*s\n",
                         static_cast<int>(coefficients.error().size()),
                         coefficients.error().data());
            std::abort();
        }
        const std::span<const float, N> c(coefficients->data(), N);
        pairs_.reserve(kStages * kChannels);
        for (std::size_t i = 0; i < kStages * kChannels; ++i) {
            pairs_.emplace_back(c);
        }
    }

    HalfBandFilterPair<N>& at(std::size_t stage, std::size_t channel) {
        return pairs_[stage * kChannels + channel];
    }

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
    AllpassSections<N> s = sections;
    for (std::size_t i = 0; i < frames; ++i) {
        if constexpr (C == 1) {
            const float v = in[i];
            const FloatLanes o = s.step(FloatLanes{v, v, 0.0f, 0.0f});
            out[2 * i] = o[0];
            out[2 * i + 1] = o[1];
        } else {
            const float v0 = in[2 * i];
            const float v1 = in[2 * i + 1];
            const FloatLanes o = s.step(FloatLanes{v0, v0, v1, v1});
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
            const FloatLanes o = s.step(FloatLanes{in[2 * i + 1], in[2 * i], 0.0f, 0.0f});
            out[i] = (o[1] + o[0]) * 0.5f;
        } else {
            const float* p = in + 4 * i;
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
    const FloatLanes zero{};
    for (std::size_t i = 0; i < frames; ++i) {
        if constexpr (C == 1) {
            const float v = in[i];
            const FloatLanes o = a.step(FloatLanes{v, v, 0.0f, 0.0f});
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
            const FloatLanes p = b.step(__builtin_shufflevector(o, o, 0, 0, 2, 2));
            const FloatLanes q = b.step(__builtin_shufflevector(o, o, 1, 1, 3, 3));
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
            h0 = mean(high.step(FloatLanes{p[1], p[0], 0.0f, 0.0f}));
            h1 = mean(high.step(FloatLanes{p[3], p[2], 0.0f, 0.0f}));
        } else {
            const float* p = in + 8 * i;
            h0 = mean(high.step(FloatLanes{p[2], p[0], p[3], p[1]}));
            h1 = mean(high.step(FloatLanes{p[6], p[4], p[7], p[5]}));
        }
        // The later sample in path 0.
        const FloatLanes o = low.step(__builtin_shufflevector(h1, h0, 0, 4, 2, 6));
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
    AllpassSections<N> m = a;
    m.x = FloatLanes{a.x[0], a.x[1], b.x[0], b.x[1]};
    for (std::size_t k = 0; k < N / 2; ++k) {
        m.y[k] = FloatLanes{a.y[k][0], a.y[k][1], b.y[k][0], b.y[k][1]};
    }
    return m;
}

template <std::size_t N>
void split_lanes(const AllpassSections<N>& m, AllpassSections<N>& a, AllpassSections<N>& b) {
    a.x = FloatLanes{m.x[0], m.x[1], 0.0f, 0.0f};
    b.x = FloatLanes{m.x[2], m.x[3], 0.0f, 0.0f};
    for (std::size_t k = 0; k < N / 2; ++k) {
        a.y[k] = FloatLanes{m.y[k][0], m.y[k][1], 0.0f, 0.0f};
        b.y[k] = FloatLanes{m.y[k][2], m.y[k][3], 0.0f, 0.0f};
    }
}

}  // namespace

struct Oversampler::Impl {
    OrderBank<6> bank6;
    OrderBank<8> bank8;
    OrderBank<10> bank10;
    OrderBank<12> bank12;
    std::vector<float> work_a;
    std::vector<float> work_b;
    std::vector<float> ramp;
    // While nothing fades the gains are all 1: `steady` says the last
    // sub-block was such, and the leading entries known to hold 1 need no
    // refill.
    bool steady = true;
    std::size_t ones_filled = 0;
    std::uint64_t max_frames = 0;
    std::uint64_t crossfade_length = 1;
    std::uint64_t countdown = 0;
    std::array<AdaaState, kChannels> adaa{};
    Settings in_force;
    Settings target;
    Fade fade = Fade::Idle;

    // A commit inside the current sub-block: frames before `split` render with
    // `before`, and each channel clears its states when it crosses the split.
    std::uint64_t split = 0;
    Settings before;
    std::array<bool, kChannels> pending_clear{};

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

    // One pass of m frames of C channels, whose sanitised input is
    // interleaved in work_a, through the stages, the clip and back.
    template <std::size_t N, std::size_t C>
    void cascade(OrderBank<N>& bank, std::size_t first_channel, std::size_t stages, std::size_t m,
                 const std::optional<ClipArgs>& clip, std::size_t factor,
                 std::array<float*, C> out) {
        float* src = work_a.data();
        float* dst = work_b.data();
        std::size_t len = m;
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
        if (clip) {
            std::array<AdaaState*, C> states{};
            for (std::size_t ch = 0; ch < C; ++ch) {
                states[ch] = &adaa[first_channel + ch];
            }
            detail::clip_interleaved({src, len * C}, C, clip, factor, states.data());
        }
        // The mirror of the pairing above.
        for (std::size_t j = stages; j > 0;) {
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
        for (std::size_t j = 0; j < stages; ++j) {
            scatter<N, C>(bank, j, first_channel, true, up[j]);
            scatter<N, C>(bank, j, first_channel, false, down[j]);
        }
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
        const std::size_t n = in[0].size();
        if (s.factor == 1) {
            for (std::size_t ch = 0; ch < C; ++ch) {
                for (std::size_t i = 0; i < n; ++i) {
                    out[ch][i] = sanitize(in[ch][i]);
                }
                clip_block(out[ch].first(n), clip, 1, adaa[first_channel + ch]);
            }
            return;
        }
        const auto stages = static_cast<std::size_t>(std::countr_zero(s.factor));
        const std::size_t chunk = kChunkSamples / (s.factor * C);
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

Oversampler::Oversampler(std::uint64_t max_frames, double sample_rate, std::uint32_t factor,
                         std::uint32_t order, bool adaa)
    : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.in_force = Settings{sanitize_factor(factor), sanitize_order(order), adaa};
    s.target = s.in_force;
    s.before = s.in_force;
    s.max_frames = max_frames;
    s.work_a.assign(kChunkSamples, 0.0f);
    s.work_b.assign(kChunkSamples, 0.0f);
    s.ramp.assign(max_frames, 1.0f);
    s.ones_filled = static_cast<std::size_t>(max_frames);
    // Held to a sane range like the processor's other lengths: an absurd or
    // infinite rate must not overflow the conversion.
    const double length = std::round(0.01 * sample_rate);
    s.crossfade_length =
        length >= 1.0 ? static_cast<std::uint64_t>(std::min(length, kMaxCrossfadeLength)) : 1;
}

Oversampler::~Oversampler() = default;
Oversampler::Oversampler(Oversampler&&) noexcept = default;
Oversampler& Oversampler::operator=(Oversampler&&) noexcept = default;

std::expected<void, std::string_view> Oversampler::update_settings(std::uint64_t frames,
                                                                   std::uint32_t factor,
                                                                   std::uint32_t order, bool adaa) {
    Impl& s = *impl_;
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
    s.split = 0;
    s.before = s.in_force;

    const Settings request{sanitize_factor(factor), sanitize_order(order), adaa};
    if (request != s.target) {
        s.target = request;
    }
    if (s.fade == Fade::Idle && s.target != s.in_force) {
        s.fade = Fade::FadingOut;
        s.countdown = s.crossfade_length;
    }

    s.steady = s.fade == Fade::Idle;
    if (s.steady) {
        const auto n = static_cast<std::size_t>(frames);
        if (s.ones_filled < n) {
            std::fill(s.ramp.begin() + static_cast<std::ptrdiff_t>(s.ones_filled),
                      s.ramp.begin() + static_cast<std::ptrdiff_t>(n), 1.0f);
            s.ones_filled = n;
        }
        return {};
    }
    s.ones_filled = 0;
    const auto length = static_cast<float>(s.crossfade_length);
    for (std::uint64_t i = 0; i < frames; ++i) {
        const std::uint64_t o = s.countdown;
        float g = 1.0f;
        switch (s.fade) {
            case Fade::Idle:
                break;
            case Fade::FadingOut:
                s.countdown = o > 0 ? o - 1 : 0;
                g = static_cast<float>(o) / length;
                if (o <= 1) {
                    s.in_force = s.target;
                    s.split = i + 1;
                    s.pending_clear = {true, true};
                    s.fade = Fade::FadingIn;
                    s.countdown = s.crossfade_length;
                }
                break;
            case Fade::FadingIn:
                s.countdown = o > 0 ? o - 1 : 0;
                g = std::max(1.0f - static_cast<float>(o) / length, 0.0f);
                if (o <= 1) {
                    s.fade = Fade::Idle;
                }
                break;
        }
        s.ramp[i] = std::min(g, 1.0f);
    }
    return {};
}

std::expected<void, std::string_view> Oversampler::process(std::size_t channel,
                                                           std::span<const float> input,
                                                           std::span<float> output,
                                                           const std::optional<ClipArgs>& clip) {
    Impl& s = *impl_;
    if (channel >= kChannels) {
        return std::unexpected(err::kChannel);
    }
    const std::size_t n = std::min(input.size(), output.size());
    if (n > s.max_frames) {
        return std::unexpected(err::kBlockTooLong);
    }
    if (n == 0) {
        return {};
    }
    if (clip && clip->curves.size() < n) {
        return std::unexpected(err::kCurvesTooShort);
    }

    std::size_t done = 0;
    if (s.pending_clear[channel]) {
        const std::size_t pre = std::min<std::size_t>(s.split, n);
        std::optional<ClipArgs> before_clip;
        if (clip) {
            before_clip = ClipArgs{s.before.adaa, clip->curves.first(pre)};
        }
        s.render<1>(channel, s.before, {input.first(pre)}, {output.first(pre)}, before_clip);
        s.clear_channel(channel);
        done = pre;
    }
    std::optional<ClipArgs> after_clip;
    if (clip) {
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
std::span<const float> Oversampler::ramp() const {
    return impl_->ramp;
}
float Oversampler::previous(std::size_t channel) const {
    return channel < kChannels ? impl_->adaa[channel].previous() : 0.0f;
}
std::size_t Oversampler::work_buffer_samples() const {
    return impl_->work_a.size() + impl_->work_b.size();
}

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

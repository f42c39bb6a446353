/*
 * Oversamples two channels by a power of two through cascades of half-band filter pairs, clips at
 * the high rate, and filters back down. Filter banks for all four orders exist at once.
 * update_settings runs once per block before process: it advances a fade-out/fade-in state machine
 * and fills a per-frame gain ramp. On the frame where the fade-out ends, it commits the target
 * settings and records the split. process then renders frames before the split with the old
 * settings, clears that channel's filter and ADAA states, renders the rest with the committed
 * settings, and multiplies every frame by the ramp.
 */
#include "kestrane_core_device/oversampler.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestrane {

namespace {

namespace err = oversampler_error;

// One stage per doubling, so a channel's cascade can reach 2^8.
constexpr std::size_t kStages = 8;
constexpr std::size_t kChannels = 2;

// Non-finite input enters the filters as 0 and finite input is limited far
// above any audio level, so no sample can overflow the allpass states into
// infinities or NaNs that would stay there until the next commit.
constexpr float kInputLimit = 1e30f;

float sanitize(float v) {
    if (!std::isfinite(v)) {
        return 0.0f;
    }
    return std::clamp(v, -kInputLimit, kInputLimit);
}

// Factor 1 is valid and means no oversampling.
bool supported_factor(std::uint32_t factor) {
    return factor >= 1 && factor <= Oversampler::kMaxFactor && std::has_single_bit(factor);
}

bool supported_order(std::uint32_t order) {
    return order == 6 || order == 8 || order == 10 || order == 12;
}

// Unsupported values are replaced by fallbacks instead of being rejected, so a bad request still
// yields working settings.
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

    // Resets all eight stages, not just the ones the current factor uses, because a later commit
    // may use more stages.
    void reset_channel(std::size_t channel) {
        for (std::size_t stage = 0; stage < kStages; ++stage) {
            at(stage, channel).reset();
        }
    }

  private:
    std::vector<HalfBandFilterPair<N>> pairs_;
};

}  // namespace

// Pairs committed (in_force) and requested (target) settings with the fade state and a ramp of
// max_frames gains. It also holds two work buffers of kChunkSamples each that the cascade
// ping-pongs between.
struct Oversampler::Impl {
    OrderBank<6> bank6;
    OrderBank<8> bank8;
    OrderBank<10> bank10;
    OrderBank<12> bank12;
    std::vector<float> work_a;
    std::vector<float> work_b;
    std::vector<float> ramp;
    std::uint64_t max_frames = 0;
    std::uint64_t crossfade_length = 1;
    // Frames left in the current fade phase; it restarts at crossfade_length for each phase.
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

    // With factor 4 (stages = 2), m samples become 2m, then 4m, are clipped with 4 oversampled
    // samples per curve, and are filtered back down to m. Each swap moves the newest data into
    // src, which is why the result is read from src.
    template <std::size_t N>
    void cascade(OrderBank<N>& bank, std::size_t channel, std::size_t stages, std::size_t m,
                 const std::optional<ClipArgs>& clip, std::size_t factor, float* out) {
        float* src = work_a.data();
        float* dst = work_b.data();
        std::size_t len = m;
        for (std::size_t j = 0; j < stages; ++j) {
            (void)bank.at(j, channel).up.process({src, len}, {dst, 2 * len});
            std::swap(src, dst);
            len *= 2;
        }
        clip_block({src, len}, clip, factor, adaa[channel]);
        for (std::size_t j = stages; j-- > 0;) {
            (void)bank.at(j, channel).down.process({src, len}, {dst, len / 2});
            std::swap(src, dst);
            len /= 2;
        }
        std::copy_n(src, m, out);
    }

    // Renders frames with the given settings (no fade gains), in passes of
    // kChunkSamples oversampled samples.
    void render(std::size_t channel, const Settings& s, std::span<const float> in,
                std::span<float> out, const std::optional<ClipArgs>& clip) {
        const std::size_t n = in.size();
        // Without oversampling, the filters are bypassed and each frame takes its own curve.
        if (s.factor == 1) {
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = sanitize(in[i]);
            }
            clip_block(out.first(n), clip, 1, adaa[channel]);
            return;
        }
        const auto stages = static_cast<std::size_t>(std::countr_zero(s.factor));
        // The chunk is sized so that m * factor never exceeds kChunkSamples, the size of each work
        // buffer.
        const std::size_t chunk = kChunkSamples / s.factor;
        for (std::size_t pos = 0; pos < n; pos += chunk) {
            const std::size_t m = std::min(chunk, n - pos);
            for (std::size_t i = 0; i < m; ++i) {
                work_a[i] = sanitize(in[pos + i]);
            }
            std::optional<ClipArgs> part;
            if (clip) {
                // Curve i belongs to base-rate frame pos + i, so the curve span is sliced like the
                // input.
                part = ClipArgs{clip->use_adaa, clip->curves.subspan(pos, m)};
            }
            float* dest = out.data() + pos;
            switch (s.order) {
                case 6:
                    cascade(bank6, channel, stages, m, part, s.factor, dest);
                    break;
                case 10:
                    cascade(bank10, channel, stages, m, part, s.factor, dest);
                    break;
                case 12:
                    cascade(bank12, channel, stages, m, part, s.factor, dest);
                    break;
                // in_force is always sanitized, so this default case only serves order 8.
                default:
                    cascade(bank8, channel, stages, m, part, s.factor, dest);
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
    // The crossfade lasts 10 ms per phase, for example 480 frames at 48 kHz, and is never shorter
    // than one frame.
    const double length = std::round(0.01 * sample_rate);
    s.crossfade_length = length >= 1.0 ? static_cast<std::uint64_t>(length) : 1;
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
    // Without a commit in this block, split stays 0 and before equals in_force, so process renders
    // every frame in one pass.
    s.split = 0;
    s.before = s.in_force;

    const Settings request{sanitize_factor(factor), sanitize_order(order), adaa};
    // A new request replaces the target even during a fade. A fade-out commits whatever target is
    // current when it ends.
    if (request != s.target) {
        s.target = request;
    }
    // A fade starts only from Idle. A request made during fade-in waits for the next call after
    // the fade returns to Idle.
    if (s.fade == Fade::Idle && s.target != s.in_force) {
        s.fade = Fade::FadingOut;
        s.countdown = s.crossfade_length;
    }

    const auto length = static_cast<float>(s.crossfade_length);
    // With length 480, fade-out gains run 480/480 down to 1/480, and the frame with o = 1 commits,
    // so split is i + 1. That frame still renders with the old settings. Fade-in then runs 0 up to
    // 479/480, and Idle frames get 1.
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
                    // Each channel clears its states when it next crosses the split. If it skips
                    // this block, the next update_settings clears it.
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
    // The channel crosses this block's commit. Frames before the split render with the old
    // settings, and the states are then reset so the new settings start from silence while the
    // ramp is 0.
    if (s.pending_clear[channel]) {
        const std::size_t pre = std::min<std::size_t>(s.split, n);
        std::optional<ClipArgs> before_clip;
        if (clip) {
            // Frames before the commit take the ADAA flag of the old settings.
            before_clip = ClipArgs{s.before.adaa, clip->curves.first(pre)};
        }
        s.render(channel, s.before, input.first(pre), output.first(pre), before_clip);
        s.clear_channel(channel);
        done = pre;
    }
    std::optional<ClipArgs> after_clip;
    if (clip) {
        after_clip = ClipArgs{clip->use_adaa, clip->curves.subspan(done)};
    }
    s.render(channel, s.in_force, input.subspan(done, n - done), output.subspan(done, n - done),
             after_clip);
    // The ramp covers both renders, which hides the switch under the fade.
    for (std::size_t i = 0; i < n; ++i) {
        output[i] *= s.ramp[i];
    }
    return {};
}

// These report the committed settings, and the target_* accessors report the latest request.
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
// Returns the last input held by the channel's ADAA state, or 0 for an out-of-range channel.
float Oversampler::previous(std::size_t channel) const {
    return channel < kChannels ? impl_->adaa[channel].previous() : 0.0f;
}
std::size_t Oversampler::work_buffer_samples() const {
    return impl_->work_a.size() + impl_->work_b.size();
}

// Returns null for an unsupported order or an out-of-range stage or channel.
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

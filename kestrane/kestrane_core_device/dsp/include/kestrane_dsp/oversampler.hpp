#pragma once
// Runs one channel's block at a multiple of the base rate: cascaded 2x
// half-band interpolators, the clip curves at the high rate, and the matching
// decimators in reverse order. Every filter of every factor and order exists
// from construction, so factor, order and ADAA can change while audio runs
// without allocating; a change fades out over 10 ms, commits (clearing every
// filter state) and fades back in over 10 ms.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "kestrane_dsp/clip_curve.hpp"
#include "kestrane_dsp/half_band_filter.hpp"

namespace kestrane {

namespace oversampler_error {
inline constexpr std::string_view kBlockTooLong =
    "oversampling block exceeds the preallocated maximum size";
inline constexpr std::string_view kChannel = "unsupported channel count";
inline constexpr std::string_view kCurvesTooShort =
    "clip curve settings are shorter than the audio block";
inline constexpr std::string_view kFactor = "unsupported oversampling factor";
inline constexpr std::string_view kOrder = "unsupported oversampling filter order";
}  // namespace oversampler_error

class Oversampler {
  public:
    enum class Fade : std::uint8_t { Idle = 0, FadingOut = 1, FadingIn = 2 };

    static constexpr std::array<std::uint32_t, 9> kFactors = {1, 2, 4, 8, 16, 32, 64, 128, 256};
    static constexpr std::uint32_t kMaxFactor = 256;
    static constexpr std::uint32_t kFallbackFactor = 4;
    static constexpr std::uint32_t kFallbackOrder = 8;
    /// Oversampled samples per internal pass through the cascade: a block runs
    /// in passes of kChunkSamples / factor frames, so the work buffers stay
    /// this size whatever the maximum block (the output is the same).
    static constexpr std::size_t kChunkSamples = 4096;

    /// A factor outside 1, 2, 4, ..., 256 becomes 4; an order outside 6, 8,
    /// 10, 12 becomes 8. The crossfade length is max(round(0.01 * rate), 1)
    /// frames. Allocates everything processing uses.
    Oversampler(std::uint64_t max_frames, double sample_rate, std::uint32_t factor,
                std::uint32_t order, bool adaa);
    ~Oversampler();
    Oversampler(Oversampler&&) noexcept;
    Oversampler& operator=(Oversampler&&) noexcept;
    Oversampler(const Oversampler&) = delete;
    Oversampler& operator=(const Oversampler&) = delete;

    /// Called once per sub-block of n frames before `process` for each
    /// channel. Sanitises the request as the constructor does and makes it the
    /// target; a target that differs from the settings in force starts a
    /// fade-out when idle. Fills the fade gains of the n frames: a fade-out of
    /// L frames L/L .. 1/L, the last of which commits (the target comes into
    /// force, every filter state and ADAA memory is cleared), then a fade-in
    /// of L frames 0 .. (L-1)/L. A request during a fade-in waits for its end.
    /// When the commit falls inside the sub-block, `process` renders the
    /// frames up to and including the commit frame with the settings and
    /// states that were in force, and the frames after it with the new ones.
    /// Fails with kBlockTooLong (nothing changes) when n > max_frames.
    std::expected<void, std::string_view> update_settings(std::uint64_t frames,
                                                          std::uint32_t factor, std::uint32_t order,
                                                          bool adaa);

    /// Processes min(input, output) frames of channel 0 or 1: upsampling,
    /// clipping with `clip` when given (curve i for base-rate frame i;
    /// `clip->use_adaa` is meant to be `adaa()`; frames before a commit in this
    /// sub-block use the ADAA flag in force before it), downsampling, then the
    /// fade gains. Non-finite input samples enter the filters as 0, so they
    /// cannot poison the filter states. Fails (writing nothing, changing
    /// nothing) with kChannel, kBlockTooLong or kCurvesTooShort.
    std::expected<void, std::string_view> process(
        std::size_t channel, std::span<const float> input, std::span<float> output,
        const std::optional<ClipArgs>& clip = std::nullopt);

    /// `process` of channel 0 and channel 1 at once, with the same clip
    /// arguments; the output is that of the two single-channel calls, but both
    /// channels share the filter instructions (SIMD lanes side by side).
    std::expected<void, std::string_view> process_stereo(
        std::span<const float> left_in, std::span<const float> right_in, std::span<float> left_out,
        std::span<float> right_out, const std::optional<ClipArgs>& clip = std::nullopt);

    /// The input and output blocks of one path: channel 0 (or the one
    /// channel given) and channel 1.
    struct PathBlocks {
        std::array<std::span<const float>, 2> in;
        std::array<std::span<float>, 2> out;
    };

    /// `process` (one channel, `first_channel`) or `process_stereo` (two) of
    /// `main` with `clip`, then of `dry` without: the same outputs and errors.
    /// While both run the same factor and order and neither commits in this
    /// sub-block, their cascades run in one loop whose vector lanes hold both
    /// paths (AVX2 where the processor has it).
    static std::expected<void, std::string_view> process_together(
        Oversampler& main, const std::optional<ClipArgs>& clip, Oversampler& dry,
        std::size_t first_channel, std::size_t channels, const PathBlocks& main_io,
        const PathBlocks& dry_io);

    /// The clip stage on one oversampled block (see `clip_block`).
    static void clip_oversampled(std::span<float> block, const std::optional<ClipArgs>& args,
                                 std::size_t samples_per_curve, AdaaState& previous) {
        clip_block(block, args, samples_per_curve, previous);
    }

    /// Settings in force.
    std::uint32_t factor() const;
    std::uint32_t order() const;
    bool adaa() const;
    /// Settings last requested.
    std::uint32_t target_factor() const;
    std::uint32_t target_order() const;
    bool target_adaa() const;

    Fade fade() const;
    std::uint64_t countdown() const;
    std::uint64_t crossfade_length() const;
    std::uint64_t max_frames() const;
    /// The fade gains of the last sub-block (max_frames entries).
    std::span<const float> ramp() const;
    /// The ADAA previous sample of a channel.
    float previous(std::size_t channel) const;
    /// Single-precision samples held by the cascade's work buffers.
    std::size_t work_buffer_samples() const;
    /// The filters of one channel (0, 1) in stage `index` (0..7) of an order.
    /// nullptr for an unsupported order or an index out of range.
    StageFilterPair* stage(std::uint32_t order, std::size_t index, std::size_t channel);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrane

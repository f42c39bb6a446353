/*
 * Collects per-block level meters and a per-channel clip trace on a timeline cut into buckets of
 * about 1/120 s. begin_block moves the position past the previous block and clears only the slots
 * this block will fill. close_buckets folds each filled slot into a per-channel pending bucket.
 * That pending bucket carries over between calls, and it is emitted as a completed entry once the
 * block end passes the bucket's last frame. All storage is sized in the constructor, and the
 * per-block methods only index into it.
 */
#include "kestrane_processor/clip_trace_accumulator.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kestrane {

namespace {

// max(round(sample_rate / 120), 1), halves away from zero; absurd rates are
// held to a sane range rather than overflowing the conversion.
std::uint64_t bucket_length_for(double sample_rate) {
    // At 48000 Hz this gives 400 frames. A NaN rate, or any rate below 60 Hz, fails the test below
    // and gives 1.
    const double length = std::round(sample_rate / 120.0);
    if (!(length >= 1.0))
        return 1;
    return static_cast<std::uint64_t>(std::min(length, 4294967296.0));
}

}  // namespace

// Zero, negative values and anything up to 1e-6 (that is -120 dB) go straight to the floor, so
// log10 never sees them.
float level_db(float x) {
    if (x <= 0.000001f)
        return kLevelFloorDb;
    return max_ignoring_nan(kLevelFloorDb, 20.0f * std::log10(x));
}

ClipTraceAccumulator::ClipTraceAccumulator(double sample_rate, std::size_t max_frames)
    : sample_rate_(sample_rate), bucket_length_(bucket_length_for(sample_rate)) {
    // A call of up to max(max_frames, 1) frames touches at most this many
    // buckets, and completes no more than that.
    const std::uint64_t frames = std::max<std::size_t>(max_frames, 1);
    // Example: 512 frames with 400-frame buckets gives ceil(512/400) + 1 = 3 slots; the extra slot
    // covers a block that starts mid-bucket. completed then gets max(512/400 + 3, 3) = 4 entries.
    const std::size_t slots =
        static_cast<std::size_t>((frames + bucket_length_ - 1) / bucket_length_ + 1);
    const std::size_t completed =
        std::max<std::size_t>(static_cast<std::size_t>(max_frames / bucket_length_ + 3), slots);
    for (std::size_t c = 0; c < kChannels; ++c) {
        slots_[c].resize(slots);
        completed_[c].resize(completed);
    }
}

// Runs before the slots are filled and before close_buckets. The previous call's frame count is
// added here, so position_ becomes the first frame of the current block.
void ClipTraceAccumulator::begin_block(std::size_t frames) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Saturating add: at the top of the 64-bit range the position sticks at the maximum instead of
    // wrapping back to bucket 0.
    position_ = block_frames_ > max - position_ ? max : position_ + block_frames_;
    // A zero-frame call still counts as one frame, so the bucket range below is never empty.
    block_frames_ = std::max<std::uint64_t>(frames, 1);
    first_bucket_ = position_ / bucket_length_;
    // Example: position 800, 512 frames, buckets of 400 gives first bucket 2 and last bucket (800
    // + 511) / 400 = 3, so two slots are used. The min keeps the sum from overflowing.
    const std::uint64_t last_bucket =
        (position_ + std::min(block_frames_ - 1, max - position_)) / bucket_length_;

    overall_input_ = {};
    overall_output_ = {};
    input_.fill({});
    output_.fill({});
    completed_count_.fill(0);
    // Capped by the slot storage, so a block longer than max_frames loses its later buckets
    // instead of writing past the arrays.
    slot_count_ = static_cast<std::size_t>(
        std::min<std::uint64_t>(last_bucket - first_bucket_ + 1, slots_[0].size()));
    for (auto& channel : slots_)
        std::fill_n(channel.begin(), slot_count_, Slot{});
}

// pending_ and pending_index_ persist between calls, so a bucket that straddles two blocks keeps
// its loudest slot from both. On equal rank, the later slot wins.
void ClipTraceAccumulator::close_buckets() {
    const std::uint64_t end = position_ + block_frames_;
    for (std::size_t c = 0; c < kChannels; ++c) {
        Slot& pending = pending_[c];
        std::uint64_t& pending_index = pending_index_[c];
        for (std::size_t n = 0; n < slot_count_; ++n) {
            const std::uint64_t e = first_bucket_ + n;
            // The pending entry belongs to an earlier bucket that was already emitted or never
            // completed, so it restarts for bucket e.
            if (pending_index < e) {
                pending = {};
                pending_index = e;
            }
            const Slot& slot = slots_[c][n];
            if (slot.set && (!pending.set || slot.rank >= pending.rank))
                pending = slot;
            // Example: a block at 800 of 512 frames ends at 1312. That completes bucket 2, which
            // ends at 1200, but leaves bucket 3, which ends at 1600, pending.
            if (end >= (e + 1) * bucket_length_) {
                // A bucket with no set slot is dropped, and so is any entry beyond the completed
                // array's capacity.
                if (pending.set && completed_count_[c] < completed_[c].size())
                    completed_[c][completed_count_[c]++] = {e, level_db(pending.level)};
                pending = {};
                pending_index = e + 1;
            }
        }
    }
}

// Returns the largest magnitude among the first n samples, or 0 when n is 0.
float ClipTraceAccumulator::largest_level(const float* v, std::size_t n) {
    using F4 = float __attribute__((vector_size(16)));
    using I4 = std::int32_t __attribute__((vector_size(16)));
    // Bitwise blend: lanes whose mask is all ones take a, the others take b. Vector comparisons
    // produce exactly such masks.
    const auto select = [](I4 mask, F4 a, F4 b) {
        return reinterpret_cast<F4>((reinterpret_cast<I4>(a) & mask) |
                                    (reinterpret_cast<I4>(b) & ~mask));
    };
    F4 best{};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        F4 w;
        // memcpy loads four floats without assuming v is 16-byte aligned.
        std::memcpy(&w, v + i, sizeof w);
        // Clearing the sign bit gives |x| without a branch.
        const F4 a = reinterpret_cast<F4>(reinterpret_cast<I4>(w) & (I4{} + 0x7fffffff));
        // NaN fails this comparison and infinity exceeds the largest finite float, so both of
        // those lanes become 0.
        const F4 level = select(a <= F4{} + 3.40282347e38f, a, F4{});
        best = select(level > best, level, best);
    }
    float m = std::max(std::max(best[0], best[1]), std::max(best[2], best[3]));
    for (; i < n; ++i) {
        const float level = meter_level(v[i]);
        m = level > m ? level : m;
    }
    return m;
}

}  // namespace kestrane

#pragma once
// A processor's meter state for one call: peaks, sums of squares and sample
// counts of the input and output, overall and per channel, and the clip
// trace: per channel the largest level entering the clipper in each bucket of
// sample_rate / 120 samples. Fed sample by sample on the audio thread, closed
// at the end of each call and published into the `TelemetryBlock`. Every list
// is sized at creation; nothing here allocates afterwards.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrane {

inline constexpr float kLevelFloorDb = -120.0f;

// dB of a linear level: -120 when x <= 1e-6, otherwise
// max(20 * log10(x), -120). A NaN level reads as the floor.
float level_db(float x);

// max(peak, v) where a NaN on either side yields the other one.
inline float max_ignoring_nan(float peak, float v) {
    return (v > peak || peak != peak) ? v : peak;
}

// |x| for a finite x, 0 for an infinity or a NaN: one bad sample must not pin
// a maximum or an RMS level until a reset, nor blank a trace bucket.
inline float meter_level(float x) {
    const float a = std::fabs(x);
    return a <= 3.40282347e38f ? a : 0.0f;
}

// One completed trace bucket.
struct TraceBucket {
    std::uint64_t bucket_index = 0;
    float original_db = kLevelFloorDb;

    bool operator==(const TraceBucket&) const = default;
};

class ClipTraceAccumulator {
  public:
    static constexpr std::size_t kChannels = 2;

    struct Meter {
        double sum_squares = 0.0;
        std::uint64_t count = 0;
        float peak = 0.0f;
    };

    ClipTraceAccumulator(double sample_rate, std::size_t max_frames);

    // Starts a call of `frames` frames (a call of 0 frames counts as one).
    void begin_block(std::size_t frames);

    // One frame of channel c without a trace level: x entering the processor
    // (before input gain), y leaving it.
    // A non-finite sample counts as a frame of level 0 (see meter_level).
    void add_frame(std::size_t c, float x, float y) {
        const float ax = meter_level(x), ay = meter_level(y);
        const double x2 = static_cast<double>(ax) * static_cast<double>(ax);
        const double y2 = static_cast<double>(ay) * static_cast<double>(ay);
        overall_input_.peak = max_ignoring_nan(overall_input_.peak, ax);
        overall_output_.peak = max_ignoring_nan(overall_output_.peak, ay);
        overall_input_.sum_squares += x2;
        overall_output_.sum_squares += y2;
        ++overall_input_.count;
        ++overall_output_.count;
        input_[c].peak = max_ignoring_nan(input_[c].peak, ax);
        input_[c].sum_squares += x2;
        ++input_[c].count;
        output_[c].peak = max_ignoring_nan(output_[c].peak, ay);
        output_[c].sum_squares += y2;
        ++output_[c].count;
    }

    // Offers level v (>= 0) of channel c at frame p of the call to its trace
    // bucket; a non-finite level is offered as 0.
    void offer_trace(std::size_t c, std::uint64_t p, float v) {
        const std::uint64_t s = (position_ % bucket_length_ + p) / bucket_length_;
        if (s < slot_count_)
            offer_to_slot(slots_[c][s], meter_level(v));
    }

    // Feeds frames p to p + n - 1 of the call on channel c: x[i] entering the
    // processor (before input gain) and y[i] leaving it go to the channel's
    // and the overall meters; |trace[i]|, the level entering the clipper, is
    // offered to its trace bucket, where the largest level wins and a later
    // equal one replaces an earlier one. Non-finite samples count as level 0.
    void add_frames(std::size_t c, std::uint64_t p, const float* x, const float* y,
                    const float* trace, std::size_t n) {
        // Local copies: the sample pointers could alias the members otherwise.
        Meter all_in = overall_input_, all_out = overall_output_;
        Meter in = input_[c], out = output_[c];
        Slot* slots = slots_[c].data();
        const std::uint64_t slot_count = slot_count_;
        const std::uint64_t at = position_ % bucket_length_ + p;
        std::uint64_t s = at / bucket_length_;
        std::uint64_t left = bucket_length_ - at % bucket_length_;  // frames to the next bucket
        // The sums in frame order; the maxima do not depend on the order.
        for (std::size_t i = 0; i < n; ++i) {
            const float ax = meter_level(x[i]), ay = meter_level(y[i]);
            const double x2 = static_cast<double>(ax) * static_cast<double>(ax);
            const double y2 = static_cast<double>(ay) * static_cast<double>(ay);
            all_in.sum_squares += x2;
            all_out.sum_squares += y2;
            in.sum_squares += x2;
            out.sum_squares += y2;
        }
        const float x_peak = largest_level(x, n);
        const float y_peak = largest_level(y, n);
        all_in.peak = x_peak > all_in.peak ? x_peak : all_in.peak;
        all_out.peak = y_peak > all_out.peak ? y_peak : all_out.peak;
        in.peak = x_peak > in.peak ? x_peak : in.peak;
        out.peak = y_peak > out.peak ? y_peak : out.peak;
        // Each bucket's part of the frames offers its largest level once.
        for (std::size_t i = 0; i < n;) {
            if (left == 0) {
                ++s;
                left = bucket_length_;
            }
            const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(left, n - i));
            if (s < slot_count)
                offer_to_slot(slots[s], largest_level(trace + i, part));
            left -= part;
            i += part;
        }
        all_in.count += n;
        all_out.count += n;
        in.count += n;
        out.count += n;
        overall_input_ = all_in;
        overall_output_ = all_out;
        input_[c] = in;
        output_[c] = out;
    }

    // Closes the buckets this call completed; a bucket the call did not
    // complete stays pending and merges with the next call's first one.
    void close_buckets();

    void set_curve_params(std::uint8_t clip_type, float saturation_db, float threshold_db) {
        clip_type_ = clip_type;
        saturation_db_ = saturation_db;
        threshold_db_ = threshold_db;
    }

    double sample_rate() const { return sample_rate_; }
    std::uint64_t bucket_length() const { return bucket_length_; }
    std::uint64_t position() const { return position_; }
    std::uint64_t block_frames() const { return block_frames_; }
    const Meter& overall_input() const { return overall_input_; }
    const Meter& overall_output() const { return overall_output_; }
    const Meter& input(std::size_t c) const { return input_[c]; }
    const Meter& output(std::size_t c) const { return output_[c]; }
    // The buckets the last `close_buckets` completed, in bucket order.
    const TraceBucket* completed_begin(std::size_t c) const { return completed_[c].data(); }
    std::size_t completed_count(std::size_t c) const { return completed_count_[c]; }
    std::uint8_t clip_type() const { return clip_type_; }
    float saturation_db() const { return saturation_db_; }
    float threshold_db() const { return threshold_db_; }

  private:
    struct Slot {
        float level = 0.0f;
        float rank = 0.0f;
        bool set = false;
    };

    // The largest meter_level of n > 0 values (0 for n = 0), four at a time.
    static float largest_level(const float* v, std::size_t n);

    static void offer_to_slot(Slot& slot, float v) {
        if (!slot.set || v >= slot.rank)
            slot = {v, v, true};
    }

    double sample_rate_;
    std::uint64_t bucket_length_;
    std::uint64_t position_ = 0;
    std::uint64_t block_frames_ = 0;
    std::uint64_t first_bucket_ = 0;
    Meter overall_input_;
    Meter overall_output_;
    std::array<Meter, kChannels> input_{};
    std::array<Meter, kChannels> output_{};
    std::size_t slot_count_ = 0;
    std::array<std::vector<Slot>, kChannels> slots_;
    std::array<Slot, kChannels> pending_{};
    std::array<std::uint64_t, kChannels> pending_index_{};
    std::array<std::vector<TraceBucket>, kChannels> completed_;
    std::array<std::size_t, kChannels> completed_count_{};
    std::uint8_t clip_type_ = 1;
    float saturation_db_ = 0.0f;
    float threshold_db_ = -3.0f;
};

}  // namespace kestrane

#pragma once
// The meter record shared by a device's processors (one writer, the audio
// thread) and its telemetry poll (one reader, the main thread). Levels are
// atomic cells raised with compare-and-swap, completed trace buckets pass
// through two lock-free circular buffers, and a sequence counter tells the
// poll that something new was published. Nobody ever waits.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrane_processor/clip_trace_accumulator.hpp"

namespace kestrane {

inline constexpr std::size_t kTraceBufferSlots = 4096;

// One meter group: a channel, or all channels.
struct LevelGroup {
    std::atomic<float> peak_db{kLevelFloorDb};      // largest block peak since the last take
    std::atomic<float> rms_db{kLevelFloorDb};       // smoothed RMS, also the smoothing state
    std::atomic<float> max_peak_db{kLevelFloorDb};  // since creation or the last reset
    std::atomic<float> max_rms_db{kLevelFloorDb};
    std::atomic<bool> over{false};  // a block peak above 0 dBFS since the last take
};

struct LevelSnapshot {
    float peak_db = kLevelFloorDb;
    float rms_db = kLevelFloorDb;
    float max_peak_db = kLevelFloorDb;
    float max_rms_db = kLevelFloorDb;
    bool over = false;

    bool operator==(const LevelSnapshot&) const = default;
};

// What the poll takes from the block.
struct TelemetryLevels {
    LevelSnapshot input_overall;
    LevelSnapshot output_overall;
    LevelSnapshot input_left;
    LevelSnapshot input_right;
    LevelSnapshot output_left;
    LevelSnapshot output_right;
    double sample_rate = 0.0;
    std::uint32_t clip_type = 1;
    float saturation_db = 0.0f;
    float threshold_db = -3.0f;
    float curve_marker_db = kLevelFloorDb;  // last published call's overall input peak
};

// A single-writer, single-reader ring of completed trace buckets. Each slot
// carries the write count it was written at, stamped after its payload, so
// the reader can tell a slot that was rewritten while it read it.
class TraceBuffer {
  public:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

    explicit TraceBuffer(std::size_t slots);

    void write(const TraceBucket& bucket);
    // Every bucket written since the last drain, or the newest `slot_count`
    // of them when more were written; slots rewritten meanwhile are skipped.
    std::vector<TraceBucket> drain();
    std::size_t slot_count() const { return slot_count_; }

  private:
    struct Slot {
        std::atomic<std::uint64_t> sequence{kEmpty};
        std::atomic<std::uint64_t> bucket_index{0};
        std::atomic<float> level{kLevelFloorDb};
    };

    std::unique_ptr<Slot[]> slots_;
    std::size_t slot_count_;
    std::atomic<std::uint64_t> read_position_{0};  // the reader's
    std::atomic<std::uint64_t> write_count_{0};    // the writer's
};

std::unique_ptr<TraceBuffer> new_trace_buffer(std::size_t slots);

class TelemetryBlock {
  public:
    TelemetryBlock(std::unique_ptr<TraceBuffer> left, std::unique_ptr<TraceBuffer> right);

    // Audio thread: publishes one call's meters and completed buckets.
    void publish(const ClipTraceAccumulator& meters);

    // Main thread (the poll): takes the peaks and over flags (leaving -120 dB
    // and false) and reads everything else.
    TelemetryLevels take_levels();
    std::vector<TraceBucket> drain_left_trace() { return left_->drain(); }
    std::vector<TraceBucket> drain_right_trace() { return right_->drain(); }
    // Sets all running maxima back to -120 dB; `seq` is unchanged.
    void reset_maxima();

    std::uint64_t sequence() const { return seq_.load(std::memory_order_acquire); }
    void increment_sequence() { seq_.fetch_add(1, std::memory_order_acq_rel); }
    double sample_rate() const { return sample_rate_.load(std::memory_order_relaxed); }
    void set_sample_rate(double rate) { sample_rate_.store(rate, std::memory_order_relaxed); }
    // Used only by the poll.
    std::uint64_t last_polled_sequence() const {
        return last_polled_seq_.load(std::memory_order_relaxed);
    }
    void set_last_polled_sequence(std::uint64_t seq) {
        last_polled_seq_.store(seq, std::memory_order_relaxed);
    }

  private:
    std::unique_ptr<TraceBuffer> left_;
    std::unique_ptr<TraceBuffer> right_;
    std::atomic<std::uint64_t> seq_{1};
    std::atomic<std::uint64_t> last_polled_seq_{0};
    std::atomic<double> sample_rate_{0.0};
    LevelGroup input_left_;
    LevelGroup input_right_;
    LevelGroup output_left_;
    LevelGroup output_right_;
    LevelGroup input_overall_;
    LevelGroup output_overall_;
    std::atomic<std::uint32_t> clip_type_{1};
    std::atomic<float> saturation_db_{0.0f};
    std::atomic<float> threshold_db_{-3.0f};
    std::atomic<float> curve_marker_db_{kLevelFloorDb};
};

// A block in its initial state with two trace buffers of `trace_slots` each.
std::shared_ptr<TelemetryBlock> make_telemetry_block(std::size_t trace_slots = kTraceBufferSlots);

}  // namespace kestrane

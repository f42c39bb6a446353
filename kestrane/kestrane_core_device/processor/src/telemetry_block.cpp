/*
 * Turns each processing call's meters into atomics another thread can poll, and passes completed
 * clip-trace buckets through two fixed-size rings. publish smooths and folds six level groups,
 * writes the left and right completed buckets and stores the curve settings, then increments seq_
 * last. take_levels resets the running peaks and over flags as it reads them, but leaves the RMS
 * and the maxima in place; reset_maxima lowers the maxima to the floor. write is called from
 * publish, and drain returns everything written since the previous drain that was not overwritten.
 */
#include "kestrane_processor/telemetry_block.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kestrane {

namespace {

// Raises `cell` to `value` unless it already holds at least as much.
void raise_to(std::atomic<float>& cell, float value) {
    // On a failed exchange current is reloaded, so the loop stops once the cell holds at least
    // value. A NaN value never compares greater, so it is never stored.
    float current = cell.load(std::memory_order_relaxed);
    while (current < value &&
           !cell.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}

// Folds one call's meter into a group. The RMS is smoothed with factor h:
// rms' = sqrt((r^2 - q) * h + q) with q the previous power.
void publish_group(LevelGroup& group, const ClipTraceAccumulator::Meter& meter, float h) {
    // An empty meter gives an RMS of 0 instead of 0/0.
    const float peak_db = level_db(meter.peak);
    const float r =
        meter.count == 0
            ? 0.0f
            : static_cast<float>(std::sqrt(meter.sum_squares / static_cast<double>(meter.count)));
    const float previous_db = group.rms_db.load(std::memory_order_relaxed);
    // q is the power behind the previous smoothed dB value, or 0 at the floor. Example: previous
    // -20 dB gives q = 0.01; with r = 0.5 and h = 0.5, rms = sqrt(0.24 * 0.5 + 0.01) ≈ 0.361.
    const float q = previous_db <= kLevelFloorDb ? 0.0f : std::pow(10.0f, previous_db / 10.0f);
    float rms = std::sqrt((r * r - q) * h + q);
    if (!std::isfinite(rms)) {
        // Levels far above full scale overflow the powers in single
        // precision; an infinite RMS would stick in the smoothing state and
        // the maximum.
        const double qd = previous_db <= kLevelFloorDb ? 0.0 : std::pow(10.0, previous_db / 10.0);
        const double rd = r;
        rms = static_cast<float>(
            std::min(std::sqrt((rd * rd - qd) * h + qd), static_cast<double>(FLT_MAX)));
    }
    const float rms_db = level_db(rms);

    // The running peak and both maxima only ever rise here. The smoothed RMS is overwritten
    // because it is already a running average.
    raise_to(group.peak_db, peak_db);
    group.rms_db.store(rms_db, std::memory_order_relaxed);
    raise_to(group.max_peak_db, peak_db);
    raise_to(group.max_rms_db, rms_db);
    // over stays set until take_group clears it.
    if (meter.peak > 1.0f)
        group.over.store(true, std::memory_order_relaxed);
}

LevelSnapshot take_group(LevelGroup& group) {
    // Exchanging the peak with the floor means each take sees the highest peak since the previous
    // take. The RMS and the maxima are only read.
    return {group.peak_db.exchange(kLevelFloorDb, std::memory_order_relaxed),
            group.rms_db.load(std::memory_order_relaxed),
            group.max_peak_db.load(std::memory_order_relaxed),
            group.max_rms_db.load(std::memory_order_relaxed),
            group.over.exchange(false, std::memory_order_relaxed)};
}

}  // namespace

TraceBuffer::TraceBuffer(std::size_t slots)
    : slots_(std::make_unique<Slot[]>(slots)), slot_count_(slots) {}

void TraceBuffer::write(const TraceBucket& bucket) {
    // With no slots, writes are dropped and drain returns nothing.
    if (slot_count_ == 0)
        return;
    const std::uint64_t w = write_count_.load(std::memory_order_relaxed);
    // Once the ring wraps, a slot is reused. Example: with 4 slots, write 6 lands in slot 2 over
    // write 2.
    Slot& slot = slots_[w % slot_count_];
    // Release stores keep the "being written" mark ahead of the payload for
    // any reader that sees the new payload.
    slot.sequence.store(kEmpty, std::memory_order_relaxed);
    slot.bucket_index.store(bucket.bucket_index, std::memory_order_release);
    slot.level.store(bucket.original_db, std::memory_order_release);
    slot.sequence.store(w, std::memory_order_release);
    // The count is published last, so drain treats every index below it as written.
    write_count_.store(w + 1, std::memory_order_release);
}

std::vector<TraceBucket> TraceBuffer::drain() {
    const std::uint64_t end = write_count_.load(std::memory_order_acquire);
    if (slot_count_ == 0)
        return {};
    const std::uint64_t read = read_position_.load(std::memory_order_relaxed);
    // If the writer got more than a full ring ahead, the oldest surviving write is end -
    // slot_count_. Example: 4 slots, read 2, end 9 gives start 5, so writes 2 to 4 are lost.
    const std::uint64_t start = end - read > slot_count_ ? end - slot_count_ : read;
    std::vector<TraceBucket> buckets;
    buckets.reserve(static_cast<std::size_t>(end - start));
    for (std::uint64_t i = start; i < end; ++i) {
        const Slot& slot = slots_[i % slot_count_];
        // A stamp other than i means the slot is mid-write or already holds a newer write, so the
        // entry is skipped.
        if (slot.sequence.load(std::memory_order_acquire) != i)
            continue;
        // Acquire loads: a payload from a newer write makes its "being
        // written" mark (or a later stamp) visible to the second check.
        const TraceBucket bucket{slot.bucket_index.load(std::memory_order_acquire),
                                 slot.level.load(std::memory_order_acquire)};
        // Checking the stamp again after copying the payload rejects a copy that the writer
        // overwrote in between.
        if (slot.sequence.load(std::memory_order_relaxed) == i)
            buckets.push_back(bucket);
    }
    // Everything up to end counts as read, including skipped entries.
    read_position_.store(end, std::memory_order_relaxed);
    return buckets;
}

std::unique_ptr<TraceBuffer> new_trace_buffer(std::size_t slots) {
    return std::make_unique<TraceBuffer>(slots);
}

TelemetryBlock::TelemetryBlock(std::unique_ptr<TraceBuffer> left,
                               std::unique_ptr<TraceBuffer> right)
    : left_(std::move(left)), right_(std::move(right)) {}

void TelemetryBlock::publish(const ClipTraceAccumulator& meters) {
    // Smoothing over a 100 ms time constant per block.
    const double t =
        static_cast<double>(meters.block_frames()) / std::max(meters.sample_rate(), 1.0);
    // Example: 512 frames at 48000 Hz gives t ≈ 0.0107 s and h = 1 - exp(-0.107) ≈ 0.101. A t of 0
    // or less gives h = 1, so the RMS jumps straight to the new value.
    const float h =
        t <= 0.0 ? 1.0f : std::clamp(static_cast<float>(1.0 - std::exp(-t / 0.1)), 0.0f, 1.0f);

    // A mono signal shows on both sides.
    const std::size_t k = meters.input(1).count == 0 && meters.input(0).count != 0 ? 0 : 1;

    // k is 0 when channel 1 saw no samples but channel 0 did, so the right-hand groups and the
    // right trace repeat the left channel.
    publish_group(input_overall_, meters.overall_input(), h);
    publish_group(output_overall_, meters.overall_output(), h);
    publish_group(input_left_, meters.input(0), h);
    publish_group(input_right_, meters.input(k), h);
    publish_group(output_left_, meters.output(0), h);
    publish_group(output_right_, meters.output(k), h);

    // A ring smaller than the batch keeps only the newest of these entries for drain.
    for (std::size_t i = 0; i < meters.completed_count(0); ++i)
        left_->write(meters.completed_begin(0)[i]);
    for (std::size_t i = 0; i < meters.completed_count(k); ++i)
        right_->write(meters.completed_begin(k)[i]);

    clip_type_.store(meters.clip_type(), std::memory_order_relaxed);
    saturation_db_.store(meters.saturation_db(), std::memory_order_relaxed);
    threshold_db_.store(meters.threshold_db(), std::memory_order_relaxed);
    curve_marker_db_.store(level_db(meters.overall_input().peak), std::memory_order_relaxed);
    // The release increment follows every store above, so a reader that acquires the new sequence
    // sees this call's values.
    seq_.fetch_add(1, std::memory_order_release);
}

TelemetryLevels TelemetryBlock::take_levels() {
    TelemetryLevels levels;
    levels.input_overall = take_group(input_overall_);
    levels.output_overall = take_group(output_overall_);
    levels.input_left = take_group(input_left_);
    levels.input_right = take_group(input_right_);
    levels.output_left = take_group(output_left_);
    levels.output_right = take_group(output_right_);
    levels.sample_rate = sample_rate_.load(std::memory_order_relaxed);
    levels.clip_type = clip_type_.load(std::memory_order_relaxed);
    levels.saturation_db = saturation_db_.load(std::memory_order_relaxed);
    levels.threshold_db = threshold_db_.load(std::memory_order_relaxed);
    levels.curve_marker_db = curve_marker_db_.load(std::memory_order_relaxed);
    return levels;
}

void TelemetryBlock::reset_maxima() {
    for (LevelGroup* group : {&input_overall_, &output_overall_, &input_left_, &input_right_,
                              &output_left_, &output_right_}) {
        // Only the maxima return to the floor; the next publish raises them again from the current
        // levels.
        group->max_peak_db.store(kLevelFloorDb, std::memory_order_relaxed);
        group->max_rms_db.store(kLevelFloorDb, std::memory_order_relaxed);
    }
}

std::shared_ptr<TelemetryBlock> make_telemetry_block(std::size_t trace_slots) {
    // Both rings get the same number of slots.
    return std::make_shared<TelemetryBlock>(new_trace_buffer(trace_slots),
                                            new_trace_buffer(trace_slots));
}

}  // namespace kestrane

/*
 * Polls a shared telemetry block on a repeating schedule, turns each new sequence number into a
 * TelemetryEvent for the notifier, and serializes such events to JSON. schedule_telemetry_poll
 * hands poll_telemetry to the state's scheduler with kTelemetryPollInterval. poll_telemetry checks
 * the alive flag, emits an event only when the block's sequence has moved since the last poll, and
 * then schedules itself again, so it stops rescheduling only when alive reads false. The helpers
 * copy level snapshots into meter structs and write meters, trace buckets and curve values as
 * JSON, with non-finite levels written as null.
 */
#include "kestrane_device/telemetry_poll.hpp"

#include <cmath>
#include <utility>

namespace kestrane {
namespace {

using Json = nlohmann::json;

// The 32-bit value widened exactly; a non-finite one has no JSON number.
Json level_json(float value) {
    if (!std::isfinite(value)) {
        return Json(nullptr);
    }
    return Json(static_cast<double>(value));
}

// Copies the overall levels into the top-level fields and builds the two channel entries left
// first, so channels[0] is named "L" and channels[1] is named "R".
MeterSnapshot snapshot(const LevelSnapshot& overall, const LevelSnapshot& left,
                       const LevelSnapshot& right) {
    auto channel = [](std::string name, const LevelSnapshot& s) {
        return ChannelMeter{std::move(name), s.peak_db,    s.rms_db,
                            s.max_peak_db,   s.max_rms_db, s.over};
    };
    return MeterSnapshot{overall.peak_db,     overall.rms_db,
                         overall.max_peak_db, overall.max_rms_db,
                         overall.over,        {channel("L", left), channel("R", right)}};
}

// Writes the same level fields that meters_json writes at top level, plus the channel name. The
// over flag is written as is, while each level goes through level_json, so NaN or infinity becomes
// null.
Json channel_json(const ChannelMeter& c) {
    Json j = Json::object();
    j["name"] = c.name;
    j["peak_db"] = level_json(c.peak_db);
    j["rms_db"] = level_json(c.rms_db);
    j["max_peak_db"] = level_json(c.max_peak_db);
    j["max_rms_db"] = level_json(c.max_rms_db);
    j["over_dbfs"] = c.over_dbfs;
    return j;
}

Json meters_json(const MeterSnapshot& m) {
    Json j = Json::object();
    j["peak_db"] = level_json(m.peak_db);
    j["rms_db"] = level_json(m.rms_db);
    j["max_peak_db"] = level_json(m.max_peak_db);
    j["max_rms_db"] = level_json(m.max_rms_db);
    j["over_dbfs"] = m.over_dbfs;
    // Writes exactly the first two channels, the pair that snapshot fills as L and R.
    j["channels"] = Json::array({channel_json(m.channels[0]), channel_json(m.channels[1])});
    return j;
}

// Keeps the buckets in their order; an empty vector gives an empty JSON array, not null.
Json buckets_json(const std::vector<TraceBucket>& buckets) {
    Json j = Json::array();
    for (const auto& b : buckets) {
        Json bucket = Json::object();
        bucket["bucket_index"] = b.bucket_index;
        bucket["original_db"] = level_json(b.original_db);
        j.push_back(std::move(bucket));
    }
    return j;
}

}  // namespace

void schedule_telemetry_poll(TelemetryPollState state) {
    // The scheduler is copied out first because the lambda below moves state, which would leave
    // state.schedule empty before the call reads it.
    auto schedule = state.schedule;
    schedule(kTelemetryPollInterval,
             [state = std::move(state)]() mutable { poll_telemetry(std::move(state)); });
}

void poll_telemetry(TelemetryPollState state) {
    if (!state.alive->load()) {
        return;  // the device is gone: no event, no further poll
    }
    TelemetryBlock& block = *state.block;
    // The block's sequence is compared with the value stored at the previous poll; if they match,
    // only the reschedule at the end runs. For example, if 41 was stored and the block now reports
    // 43, one event with seq 43 is sent and 42 gets no event of its own.
    const std::uint64_t seq = block.sequence();
    if (seq != block.last_polled_sequence()) {
        // The sequence is stored before the data is taken, so the next poll compares against this
        // sequence.
        block.set_last_polled_sequence(seq);
        const TelemetryLevels levels = block.take_levels();
        TelemetryEvent event;
        event.seq = seq;
        event.sample_rate = levels.sample_rate;
        event.input = snapshot(levels.input_overall, levels.input_left, levels.input_right);
        event.output = snapshot(levels.output_overall, levels.output_left, levels.output_right);
        // The left trace goes to channels[0] and the right trace to channels[1]. bucket_hz is not
        // set here and keeps whatever value TelemetryEvent gives it.
        event.clip_trace.channels[0] = block.drain_left_trace();
        event.clip_trace.channels[1] = block.drain_right_trace();
        // Only the low 8 bits of clip_type are kept; for example, 0x103 becomes 3.
        event.curve_params.clip_type = static_cast<std::uint8_t>(levels.clip_type & 0xFF);
        event.curve_params.saturation_db = levels.saturation_db;
        event.curve_params.threshold_db = levels.threshold_db;
        event.curve_marker.input_peak_db = levels.curve_marker_db;
        // With no notifier, the event is built and dropped, but the sequence still counts as
        // polled.
        if (state.notifier) {
            (*state.notifier)(DeviceCustomEvent::make<TelemetryEvent>(std::move(event)));
        }
    }
    // This runs whether or not an event was sent, so polling goes on while alive reads true.
    schedule_telemetry_poll(std::move(state));
}

Json serialize_telemetry_event(const TelemetryEvent& event) {
    // nlohmann's default object is a map ordered by key bytes.
    Json j = Json::object();
    j["seq"] = event.seq;
    // sample_rate is handled inline with the same null-for-non-finite rule that level_json
    // applies.
    j["sample_rate"] = std::isfinite(event.sample_rate) ? Json(event.sample_rate) : Json(nullptr);
    j["input"] = meters_json(event.input);
    j["output"] = meters_json(event.output);
    Json trace = Json::object();
    trace["bucket_hz"] = event.clip_trace.bucket_hz;
    // Two bucket arrays in channel order, left then right, matching how poll_telemetry filled
    // them.
    trace["channels"] = Json::array(
        {buckets_json(event.clip_trace.channels[0]), buckets_json(event.clip_trace.channels[1])});
    j["clip_trace"] = std::move(trace);
    Json curve = Json::object();
    curve["clip_type"] = event.curve_params.clip_type;
    curve["saturation_db"] = level_json(event.curve_params.saturation_db);
    curve["threshold_db"] = level_json(event.curve_params.threshold_db);
    j["curve_params"] = std::move(curve);
    // A single-key object, built from an initializer list that nlohmann reads as key/value pairs.
    j["curve_marker"] = Json{{"input_peak_db", level_json(event.curve_marker.input_peak_db)}};
    return j;
}

}  // namespace kestrane

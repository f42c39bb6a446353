/*
 * Tests the device's telemetry poll, driven by the harness's fake timers, and the JSON form of a
 * TelemetryEvent. Creating the device arms one 33 ms timer. The first tick sends the initial
 * state, and later ticks send an event only after the sequence has moved. Each tick re-arms the
 * timer until the device is dropped. Notifications collect in the harness, and take() hands over
 * what has arrived since the last call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device_harness.hpp"

namespace kestrane {
namespace {

using testing::DeviceHarness;

// Returns the telemetry event a notification carries, or null for other notification kinds and for
// custom events of another type.
const TelemetryEvent* telemetry_of(const DeviceNotification& n) {
    const auto* handle = std::get_if<DeviceCustomEventHandle>(&n);
    return handle != nullptr ? (*handle)->downcast<TelemetryEvent>() : nullptr;
}

// Meter JSON of a device that has seen no audio: every level sits at the -120 dB floor and there
// are no overs, for both L and R.
const std::string kFreshMeters =
    R"({"channels":[{"max_peak_db":-120.0,"max_rms_db":-120.0,"name":"L","over_dbfs":false,"peak_db":-120.0,"rms_db":-120.0},)"
    R"({"max_peak_db":-120.0,"max_rms_db":-120.0,"name":"R","over_dbfs":false,"peak_db":-120.0,"rms_db":-120.0}],)"
    R"("max_peak_db":-120.0,"max_rms_db":-120.0,"over_dbfs":false,"peak_db":-120.0,"rms_db":-120.0})";

TEST(TelemetryPoll, FreshDeviceSendsOneInitialEventThenNothing) {
    DeviceHarness h;
    auto device = h.make(false);
    // Creating the device arms exactly one poll timer.
    ASSERT_EQ(h.timers->pending.size(), 1u);
    EXPECT_EQ(h.timers->pending[0].delay, std::chrono::milliseconds(33));

    // fire returns how many timers ran. The first tick sends seq 1 even though nothing was
    // published.
    EXPECT_EQ(h.timers->fire(), 1u);
    auto notes = h.notes->take();
    ASSERT_EQ(notes.size(), 1u);
    const TelemetryEvent* event = telemetry_of(notes[0]);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(serialize_telemetry_event(*event).dump(),
              R"({"clip_trace":{"bucket_hz":120.0,"channels":[[],[]]},)"
              R"("curve_marker":{"input_peak_db":-120.0},)"
              R"("curve_params":{"clip_type":1,"saturation_db":0.0,"threshold_db":-3.0},)"
              R"("input":)" +
                  kFreshMeters + R"(,"output":)" + kFreshMeters + R"(,"sample_rate":0.0,"seq":1})");

    // Re-armed, but nothing new was published.
    for (int i = 0; i < 3; ++i) {
        // Each tick re-arms one timer, so fire returns 1. The sequence is still 1, so no event
        // follows.
        ASSERT_EQ(h.timers->fire(), 1u);
    }
    EXPECT_TRUE(h.notes->take().empty());

    // Something new (a processor creation counts) is sent once.
    device->telemetry()->set_sample_rate(48000.0);
    // Moving the sequence from 1 to 2 is what makes the next tick send. The sample rate set just
    // before rides along in that event.
    device->telemetry()->increment_sequence();
    h.timers->fire();
    notes = h.notes->take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(telemetry_of(notes[0])->seq, 2u);
    EXPECT_EQ(telemetry_of(notes[0])->sample_rate, 48000.0);
}

TEST(TelemetryPoll, DroppedDeviceStopsWithinOnePoll) {
    DeviceHarness h;
    auto device = h.make(true);
    device->telemetry()->increment_sequence();
    // The sequence was bumped, but the device is gone before the armed tick runs.
    device.reset();
    EXPECT_EQ(h.timers->fire(), 1u);  // the tick already armed runs ...
    EXPECT_TRUE(h.notes->take().empty());
    EXPECT_TRUE(h.timers->pending.empty());  // ... and does not re-arm
}

TEST(TelemetryPoll, ResetMaximaCommandClearsOnlyTheMaxima) {
    DeviceHarness h;
    auto device = h.make(false);
    // Two channels of 64 frames at amplitudes 0.5 and 0.25. A 0.5 peak is about -6.02 dBFS
    // (20·log10 0.5), hence the input check against -7 below.
    ClipTraceAccumulator meters(48000.0, 64);
    meters.begin_block(64);
    const std::vector<float> x(64, 0.5f);
    const std::vector<float> y(64, 0.25f);
    for (std::size_t c = 0; c < 2; ++c) {
        meters.add_frames(c, 0, x.data(), y.data(), x.data(), x.size());
    }
    meters.close_buckets();
    device->telemetry()->publish(meters);
    // The reset command replies with JSON null. It only returns the running maxima to -120.
    auto reply = testing::run_command(*device, {{"type", "kestrane.reset_telemetry_maxima"}});
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->is_null());
    h.timers->fire();
    auto notes = h.notes->take();
    ASSERT_EQ(notes.size(), 1u);
    const TelemetryEvent& e = *telemetry_of(notes[0]);
    EXPECT_EQ(e.input.max_peak_db, -120.0f);
    EXPECT_EQ(e.output.channels[1].max_rms_db, -120.0f);
    EXPECT_GT(e.input.peak_db, -7.0f);  // the period's own peak is untouched
}

TEST(TelemetryEventJson, WidensFloatsExactlyAndNullsNonFinite) {
    TelemetryEvent e;
    e.seq = 1734;
    e.sample_rate = 48000.0;
    e.curve_params.threshold_db = -3.1f;
    e.curve_marker.input_peak_db = std::numeric_limits<float>::infinity();
    e.input.channels[0].peak_db = std::numeric_limits<float>::quiet_NaN();
    e.clip_trace.channels[0] = {{812, -6.5f}};
    const auto j = serialize_telemetry_event(e);
    // -3.1f is not exact in binary; widening it to double gives -3.0999999046325684 rather than a
    // rounded -3.1. Infinity and NaN become JSON null.
    EXPECT_EQ(j["curve_params"]["threshold_db"].dump(), "-3.0999999046325684");
    EXPECT_TRUE(j["curve_marker"]["input_peak_db"].is_null());
    EXPECT_TRUE(j["input"]["channels"][0]["peak_db"].is_null());
    // Each clip-trace channel is a list of bucket_index/original_db pairs, and the second channel
    // stays an empty array.
    EXPECT_EQ(j["clip_trace"].dump(),
              R"({"bucket_hz":120.0,"channels":[[{"bucket_index":812,"original_db":-6.5}],[]]})");
    EXPECT_EQ(j["seq"].dump(), "1734");
    // A double sample rate is written with ".0" rather than as an integer.
    EXPECT_EQ(j["sample_rate"].dump(), "48000.0");
}

}  // namespace
}  // namespace kestrane

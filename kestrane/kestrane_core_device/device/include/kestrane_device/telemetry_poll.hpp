#pragma once
// The 33 ms telemetry poll: a one-shot timer on the main thread that, when
// the processor published something since the last poll, takes the meters
// and trace buckets from the `TelemetryBlock` and sends them to the host
// notifier as a `TelemetryEvent`; then it re-arms itself while the device
// lives.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core_device_interface/device_notification.hpp"
#include "kestrane_processor/telemetry_block.hpp"

namespace kestrane {

inline constexpr std::chrono::nanoseconds kTelemetryPollInterval{33'000'000};

struct ChannelMeter {
    std::string name;  // "L" or "R"
    float peak_db = kLevelFloorDb;
    float rms_db = kLevelFloorDb;
    float max_peak_db = kLevelFloorDb;
    float max_rms_db = kLevelFloorDb;
    bool over_dbfs = false;
};

struct MeterSnapshot {
    float peak_db = kLevelFloorDb;
    float rms_db = kLevelFloorDb;
    float max_peak_db = kLevelFloorDb;
    float max_rms_db = kLevelFloorDb;
    bool over_dbfs = false;
    std::array<ChannelMeter, 2> channels;  // left, right
};

struct ClipTrace {
    double bucket_hz = 120.0;
    std::array<std::vector<TraceBucket>, 2> channels;  // left, right
};

struct CurveParams {
    std::uint8_t clip_type = 1;  // 0 Hard Clip, 1 Soft Knee, 2 Curve, 3 Linear Slope
    float saturation_db = 0.0f;
    float threshold_db = -3.0f;
};

struct CurveMarker {
    float input_peak_db = kLevelFloorDb;
};

// The meter record sent to the editor ("kestrane.telemetry.v1").
struct TelemetryEvent {
    std::uint64_t seq = 0;
    double sample_rate = 0.0;
    MeterSnapshot input;
    MeterSnapshot output;
    ClipTrace clip_trace;
    CurveParams curve_params;
    CurveMarker curve_marker;
};

// Arms a one-shot timer: (delay, callback). The product uses the main-thread
// run loop's timers with the handle detached.
using OneShotTimerScheduler =
    std::function<void(std::chrono::nanoseconds, std::move_only_function<void()>)>;

// The poll's closure state.
struct TelemetryPollState {
    std::shared_ptr<std::atomic<bool>> alive;
    std::shared_ptr<TelemetryBlock> block;
    HostNotifierHandle notifier;
    OneShotTimerScheduler schedule;
};

// Arms `poll_telemetry` 33 ms from now.
void schedule_telemetry_poll(TelemetryPollState state);

// One tick: exits when the device is gone; sends an event when the block's
// sequence moved since the last poll; re-arms.
void poll_telemetry(TelemetryPollState state);

// JSON of an event: every object's keys in ascending byte order, 32-bit
// floats widened exactly to 64 bits, non-finite floats as null. The
// converter adds "type".
nlohmann::json serialize_telemetry_event(const TelemetryEvent& event);

}  // namespace kestrane

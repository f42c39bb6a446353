/*
 * Checks how the custom event converter turns device custom events into JSON and how it applies
 * diagnostic settings to a crash-reporting consent. ConsentRecorder supplies that consent as two
 * lambdas: a setter that records each value and reports an off-to-on change, and a counter of test
 * events. Each test builds the converter from recorder.consent() and feeds it events made by
 * settings_event or DeviceCustomEvent::make. It then compares the JSON text or the recorder's
 * state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kestrane_device/diagnostic_settings_event.hpp"
#include "kestrane_device/telemetry_poll.hpp"
#include "kestrane_plugin/kestrane_custom_event_converter.hpp"

namespace kestrane {
namespace {

// The crash-report service's consent as a flag: set reports an off-to-on change.
struct ConsentRecorder {
    bool on = false;
    std::vector<std::optional<bool>> set_calls;
    int test_events = 0;

    CrashReportingConsent consent() {
        // Both lambdas capture this, so the recorder must outlive the converter; each test
        // declares it first, so it is destroyed last.
        return {[this](std::optional<bool> value) {
                    set_calls.push_back(value);
                    const bool was = on;
                    // An absent value counts as off, so nullopt turns reporting off.
                    on = value.value_or(false);
                    // Returns true only on off-to-on: a second true finds was already set and
                    // returns false.
                    return !was && on;
                },
                [this] { ++test_events; }};
    }
};

DeviceCustomEventHandle settings_event(std::optional<bool> consent) {
    return DeviceCustomEvent::make<DiagnosticSettingsEvent>(DiagnosticSettingsEvent{consent});
}

TEST(CustomEventConverter, DiagnosticSettingsConvertToTheirConsent) {
    ConsentRecorder recorder;
    const KestraneCustomEventConverter converter(recorder.consent());
    const std::pair<std::optional<bool>, const char*> cases[] = {
        {true, R"({"crash_reporting_consent":true,"type":"kestrane.diagnostic_settings.v1"})"},
        {false, R"({"crash_reporting_consent":false,"type":"kestrane.diagnostic_settings.v1"})"},
        {std::nullopt,
         R"({"crash_reporting_consent":null,"type":"kestrane.diagnostic_settings.v1"})"},
    };
    // dump() gives compact text with keys sorted, so each expected string lists
    // crash_reporting_consent before type.
    for (const auto& [consent, text] : cases)
        EXPECT_EQ(converter.convert(*settings_event(consent)).dump(), text);
    // Converting has no effect on the consent.
    EXPECT_TRUE(recorder.set_calls.empty());
}

TEST(CustomEventConverter, ConsentIsAppliedEveryTimeAndTestedOnlyWhenTurnedOn) {
    ConsentRecorder recorder;
    const KestraneCustomEventConverter converter(recorder.consent());
    converter.apply(*settings_event(true));
    converter.apply(*settings_event(true));
    // Two true settings give one test event, because the second set call returns false.
    EXPECT_EQ(recorder.test_events, 1);
    converter.apply(*settings_event(std::nullopt));  // absent turns reporting off
    EXPECT_FALSE(recorder.on);
    converter.apply(*settings_event(true));
    EXPECT_EQ(recorder.test_events, 2);
    EXPECT_EQ(recorder.set_calls,
              (std::vector<std::optional<bool>>{true, true, std::nullopt, true}));

    // Other events leave the consent alone.
    converter.apply(*DeviceCustomEvent::make<TelemetryEvent>());
    // An int payload matches no known event type and must not reach the setter.
    converter.apply(*DeviceCustomEvent::make<int>(3));
    EXPECT_EQ(recorder.set_calls.size(), 4u);
}

TEST(CustomEventConverter, TelemetryGetsItsTypeAndOtherEventsAMismatchObject) {
    ConsentRecorder recorder;
    const KestraneCustomEventConverter converter(recorder.consent());
    TelemetryEvent telemetry;
    telemetry.seq = 42;
    telemetry.sample_rate = 48000.0;
    const nlohmann::json json =
        converter.convert(*DeviceCustomEvent::make<TelemetryEvent>(telemetry));
    nlohmann::json expected = serialize_telemetry_event(telemetry);
    expected["type"] = "kestrane.telemetry.v1";
    EXPECT_EQ(json, expected);
    EXPECT_EQ(json["seq"], 42);
    // Keys in byte order: "type" is the last one.
    const std::string text = json.dump();
    EXPECT_GT(text.find("\"type\""), text.find("\"seq\""));
    EXPECT_EQ(std::prev(json.end()).key(), "type");

    // An unknown payload yields an error object rather than failing the call.
    EXPECT_EQ(converter.convert(*DeviceCustomEvent::make<int>(3)).dump(),
              R"({"message":"Kestrane custom event converter received an unsupported )"
              R"(DeviceCustomEvent type.","severity":"error",)"
              R"("type":"kestrane.custom_event_type_mismatch.v1"})");
}

}  // namespace
}  // namespace kestrane

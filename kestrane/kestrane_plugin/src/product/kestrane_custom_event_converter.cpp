/*
 * Turns the device's custom events into JSON messages and applies diagnostic-settings events to
 * crash-reporting consent. Each event is matched by downcast, first as diagnostic settings and
 * then as telemetry. Anything else becomes an error object with its own type string, so the
 * receiver can tell the cases apart.
 */
#include "kestrane_plugin/kestrane_custom_event_converter.hpp"

#include "kestrane_device/diagnostic_settings_event.hpp"
#include "kestrane_device/telemetry_poll.hpp"

namespace kestrane {
namespace {

nlohmann::json error_object(const char* type, const char* message) {
    return nlohmann::json{{"message", message}, {"severity", "error"}, {"type", type}};
}

}  // namespace

KestraneCustomEventConverter::KestraneCustomEventConverter(CrashReportingConsent consent)
    : consent_(std::move(consent)) {}

void KestraneCustomEventConverter::apply(const DeviceCustomEvent& event) const {
    const auto* settings = event.downcast<DiagnosticSettingsEvent>();
    // Without a setter, nothing is applied; the test event is sent only when set returns true and
    // a sender exists.
    if (settings == nullptr || !consent_.set)
        return;
    if (consent_.set(settings->crash_reporting_consent) && consent_.send_test_event)
        consent_.send_test_event();
}

nlohmann::json KestraneCustomEventConverter::convert(const DeviceCustomEvent& event) const {
    if (const auto* settings = event.downcast<DiagnosticSettingsEvent>()) {
        // An unset consent is sent as JSON null rather than left out.
        nlohmann::json consent = nullptr;
        if (settings->crash_reporting_consent)
            consent = *settings->crash_reporting_consent;
        return nlohmann::json{{"crash_reporting_consent", std::move(consent)},
                              {"type", "kestrane.diagnostic_settings.v1"}};
    }
    if (const auto* telemetry = event.downcast<TelemetryEvent>()) {
        nlohmann::json value;
        // A throwing serializer becomes an error object instead of letting the exception escape
        // the converter.
        try {
            value = serialize_telemetry_event(*telemetry);
        } catch (...) {
            return error_object("kestrane.telemetry_serialize_failed.v1",
                                "Failed to serialize Kestrane telemetry event.");
        }
        // A non-object result is returned as it is, without a type field.
        if (value.is_object())
            value["type"] = "kestrane.telemetry.v1";
        return value;
    }
    return error_object(
        "kestrane.custom_event_type_mismatch.v1",
        "Kestrane custom event converter received an unsupported DeviceCustomEvent type.");
}

}  // namespace kestrane

#pragma once
// The clipper device's custom events as the editor page receives them, and
// the one effect such an event has on the process: a diagnostic-settings
// event applies its crash-reporting consent.

#include <functional>
#include <optional>

#include "clap_device_adapter/custom_event_converter.hpp"

namespace kestrane {

// The crash-report service as the converter uses it.
struct CrashReportingConsent {
    // Stores the consent (absent counts as off); true exactly when it went
    // from off to on.
    std::function<bool(std::optional<bool>)> set;
    // Sends the consent test event; failures stay inside.
    std::function<void()> send_test_event;
};

class KestraneCustomEventConverter final : public CustomEventConverter {
  public:
    explicit KestraneCustomEventConverter(CrashReportingConsent consent);

    // A diagnostic-settings event sets the consent every time and sends the
    // test event when the consent went from off to on. Other events have no
    // effect.
    void apply(const DeviceCustomEvent& event) const override;

    // Members sorted by key:
    //   diagnostic settings: {"crash_reporting_consent": true|false|null,
    //                         "type": "kestrane.diagnostic_settings.v1"}
    //   telemetry: the event's object with "type": "kestrane.telemetry.v1"
    //     (a serialisation that is not an object is passed on unchanged; one
    //     that fails gives "kestrane.telemetry_serialize_failed.v1")
    //   anything else: "kestrane.custom_event_type_mismatch.v1"
    // The two failure objects carry "message" and "severity": "error".
    nlohmann::json convert(const DeviceCustomEvent& event) const override;

  private:
    CrashReportingConsent consent_;
};

}  // namespace kestrane

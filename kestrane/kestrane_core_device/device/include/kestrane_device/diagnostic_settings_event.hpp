#pragma once
// Sent to the host notifier by the diagnostic-settings commands; the adapter
// applies the consent to crash reporting and forwards it to the editor as
// "kestrane.diagnostic_settings.v1".

#include <optional>

namespace kestrane {

struct DiagnosticSettingsEvent {
    std::optional<bool> crash_reporting_consent;  // absent: not answered yet

    bool operator==(const DiagnosticSettingsEvent&) const = default;
};

}  // namespace kestrane

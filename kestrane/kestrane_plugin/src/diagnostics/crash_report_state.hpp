#pragma once
// The process-wide crash-report state shared by the consent operations and
// the diagnostics reporter.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kestrane_plugin/sentry_client.hpp"

namespace kestrane::diagnostics {

struct CrashReportState {
    std::shared_ptr<sentry::SentryClient> client;  // present while reporting is on
    std::uint64_t instance_count = 0;
    bool consent = false;
};

// Runs `operation` with the state lock held. A poisoned state logs
// "Kestrane Sentry state mutex poisoned" and returns false without running it;
// a failure inside marks the state poisoned (it is never repaired), is
// logged, and returns false.
bool with_crash_report_state(const std::function<void(CrashReportState&)>& operation) noexcept;

// Starts or stops the client to match consent and instance count. Called
// with the state lock held.
void reconfigure_crash_reporting(CrashReportState& state);

}  // namespace kestrane::diagnostics

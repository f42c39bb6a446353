#pragma once
// Crash reporting with the user's consent. The crash-report client runs only
// while consent is given and at least one plug-in instance is attached (see
// DiagnosticsReporter), and never when KESTRANE_SENTRY is "0". The endpoint
// (DSN) is built into the library from the KESTRANE_SENTRY_DSN build setting;
// a build without one sends nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrane_plugin/sentry_client.hpp"
#include "kestrane_plugin/sentry_event.hpp"

namespace kestrane::diagnostics {

inline constexpr const char* kDiagnosticsTarget = "kestrane_plugin::diagnostics";
inline constexpr std::string_view kRelease = "kestrane@1.0.5";
inline constexpr std::chrono::milliseconds kClientShutdownTimeout{200};
inline constexpr std::chrono::milliseconds kTestEventFlushTimeout{500};

// Stores the consent (absent counts as false), starts or stops the client
// accordingly, and returns true exactly when consent went from false to true
// in this call. A poisoned state logs and returns false.
bool set_crash_reporting_consent(std::optional<bool> consent) noexcept;

// "kx-" and the milliseconds since 1970-01-01 UTC, made once per process.
const std::string& diagnostic_session_id();
// The session id form for a given time; "kx-0" before 1970.
std::string make_session_id(std::chrono::system_clock::time_point now);

// At Info, when Info records are let through:
//   "Kestrane diagnostic_session_id={id}"
//   "Kestrane session_header product=kestrane stack=duvu plugin_version=1.0.5
//    target_os={os} target_arch={arch} os_version=unknown"
void log_session_header() noexcept;

// Sets the scope tags product, stack and diagnostic_session_id when the client is active.
void set_diagnostic_scope_tags();

// The before-send hook: removes the server name and the "device" context's
// name, the fields that can carry the computer's name. Never drops an event.
sentry::SentryEvent scrub_event(sentry::SentryEvent event);

// The options the client is started with for a parsed endpoint.
sentry::SentryOptions crash_report_client_options(const sentry::SentryDsn& dsn);

// Captures the consent test event and flushes it (500 ms) on a short-lived
// thread; failures are only logged.
void send_consent_enabled_test_event() noexcept;

// The endpoint built into this library ("" when the build set none).
std::string_view builtin_sentry_dsn();

// Hooks for tests.
namespace testing {
// Replaces the built-in endpoint (nullopt restores it).
void set_sentry_dsn(std::optional<std::string> dsn);
// Closes any client, unbinds it and clears consent, count and poisoning.
void reset_crash_reporting();
// Marks the state as if an operation had failed while holding its lock.
void poison_crash_report_state();
void set_instance_count(std::uint64_t count);

struct CrashReportSnapshot {
    bool consent = false;
    std::uint64_t instance_count = 0;
    bool client_present = false;
    bool poisoned = false;
};
CrashReportSnapshot crash_report_snapshot();
}  // namespace testing

}  // namespace kestrane::diagnostics

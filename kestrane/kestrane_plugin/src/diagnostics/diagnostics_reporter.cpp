/*
 * Turns the plug-in's diagnostic reports into breadcrumbs and messages on the process-wide Sentry
 * hub. attach and detach count instances in the shared crash-report state and let it start or stop
 * the client. The report calls do nothing while the hub has no active client. Every entry point is
 * noexcept and swallows failures, so reporting never disturbs its caller.
 */
#include "kestrane_plugin/diagnostics_reporter.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "diagnostics/crash_report_state.hpp"
#include "kelvra_log/log.hpp"
#include "kestrane_plugin/crash_reporting.hpp"
#include "kestrane_plugin/sentry_client.hpp"

namespace kestrane::diagnostics {

namespace {

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

// A value outside the three listed cases falls through to Error.
sentry::SentryLevel level_of(DiagnosticSeverity severity) {
    switch (severity) {
        case DiagnosticSeverity::Info:
            return sentry::SentryLevel::Info;
        case DiagnosticSeverity::Warning:
            return sentry::SentryLevel::Warning;
        case DiagnosticSeverity::Error:
            return sentry::SentryLevel::Error;
    }
    return sentry::SentryLevel::Error;
}

}  // namespace

// Flattens a thread-violation report into string pairs, used both as breadcrumb data and as event
// extras. Booleans become "true" or "false", and a missing OS-main-thread answer becomes
// "unknown".
std::vector<std::pair<std::string, std::string>> thread_identity_extras(
    const ThreadViolationReport& report) {
    return {
        {"code", report.code},
        {"api", report.api},
        {"current_runtime_thread_id", report.current_runtime_thread_id},
        {"current_platform_thread_id", report.current_platform_thread_id},
        {"recorded_clap_main_runtime_thread_id", report.recorded_clap_main_runtime_thread_id},
        {"recorded_clap_main_platform_thread_id", report.recorded_clap_main_platform_thread_id},
        {"recorded_run_loop_runtime_thread_id", report.recorded_run_loop_runtime_thread_id},
        {"recorded_run_loop_platform_thread_id", report.recorded_run_loop_platform_thread_id},
        {"is_clap_main_thread", bool_text(report.is_clap_main_thread)},
        {"is_run_loop_thread", bool_text(report.is_run_loop_thread)},
        {"is_os_main_thread",
         report.is_os_main_thread ? bool_text(*report.is_os_main_thread) : "unknown"},
    };
}

// Non-finite values get fixed spellings first. Fixed notation never uses an exponent, so 1.5 gives
// "1.5", 800.0 gives "800" and 1e300 is written out in all its digits.
std::string format_report_number(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits in fixed notation: at most ~330 characters.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // If the buffer is too small, the result falls back to "0" rather than a partial number.
    if (result.ec != std::errc{})
        return "0";
    return std::string(buffer, result.ptr);
}

void DiagnosticsReporter::attach() noexcept {
    with_crash_report_state([](CrashReportState& state) {
        // Saturates at the maximum instead of wrapping to zero, which would turn reporting off.
        if (state.instance_count < std::numeric_limits<std::uint64_t>::max())
            ++state.instance_count;
        reconfigure_crash_reporting(state);
    });
}

void DiagnosticsReporter::detach() noexcept {
    with_crash_report_state([](CrashReportState& state) {
        // More detaches than attaches are logged, and the count stays at zero without a
        // reconfigure.
        if (state.instance_count == 0) {
            KLOG_ERROR(kDiagnosticsTarget, "Kestrane Sentry diagnostics instance count underflow");
            return;
        }
        --state.instance_count;
        reconfigure_crash_reporting(state);
    });
}

void DiagnosticsReporter::add_breadcrumb(DiagnosticBreadcrumb breadcrumb) noexcept {
    try {
        auto& hub = sentry::SentryHub::main();
        if (!hub.is_active())
            return;
        // Every diagnostic breadcrumb is Info, and a repeated key in the data keeps its last
        // value.
        sentry::SentryBreadcrumb crumb;
        crumb.level = sentry::SentryLevel::Info;
        crumb.category = std::move(breadcrumb.category);
        crumb.message = std::move(breadcrumb.message);
        for (auto& [key, value] : breadcrumb.data)
            crumb.data[std::move(key)] = std::move(value);
        hub.add_breadcrumb(std::move(crumb));
    } catch (...) {
    }
}

void DiagnosticsReporter::report_event(ThreadViolationReport report) noexcept {
    try {
        auto extras = thread_identity_extras(report);
        // Recorded before the capture, so the copy of the scope that the event uses already
        // carries this breadcrumb. It is dropped when no client is active.
        add_breadcrumb({"clap.thread", report.message, extras});
        auto& hub = sentry::SentryHub::main();
        if (!hub.is_active())
            return;
        // code and api are also set as tags, while the full thread identity goes into the extras.
        hub.capture_message_in_scope(
            [&](sentry::SentryScope& scope) {
                scope.set_tag("code", report.code);
                scope.set_tag("api", report.api);
                for (const auto& [key, value] : extras)
                    scope.set_extra(key, value);
            },
            std::move(report.message), level_of(report.severity));
    } catch (...) {
    }
}

void DiagnosticsReporter::report_gui_failure(GuiFailureReport report) noexcept {
    try {
        auto& hub = sentry::SentryHub::main();
        if (!hub.is_active())
            return;
        hub.capture_message_in_scope(
            [&](sentry::SentryScope& scope) {
                // A fixed fingerprint groups every webview build failure as one issue, whatever
                // its message says.
                scope.set_fingerprint({"kestrane", "gui", "webview-build-failed"});
                scope.set_tag("code", "gui.webview_build_failed");
                scope.set_tag("gui_phase", report.gui_phase);
                scope.set_extra("plugin_display_name", report.plugin_display_name);
                scope.set_extra("error_debug", report.error_debug);
                scope.set_extra("logical_width", format_report_number(report.logical_width));
                scope.set_extra("logical_height", format_report_number(report.logical_height));
                scope.set_extra("scale_factor", format_report_number(report.scale_factor));
            },
            std::move(report.message), sentry::SentryLevel::Error);
    } catch (...) {
    }
}

}  // namespace kestrane::diagnostics

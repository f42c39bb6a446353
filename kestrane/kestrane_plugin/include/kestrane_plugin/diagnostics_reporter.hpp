#pragma once
// The one object through which the CLAP adapter and the editor tell the
// crash-report side about instances, lifecycle steps, host thread violations
// and editor failures. It hides whether reporting is on: every call is safe
// from any thread and never fails towards its caller. All state lives in the
// process-wide crash-report state, so the object itself is empty; the
// operations are virtual so that callers' tests can observe them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::diagnostics {

enum class DiagnosticSeverity : std::uint8_t { Info, Warning, Error };

struct DiagnosticBreadcrumb {
    std::string category;
    std::string message;
    std::vector<std::pair<std::string, std::string>>
        data;  // in order; a repeated key keeps its last value
};

// A host thread violation, fields in the order the adapter fills them. Thread
// identities are texts ("ThreadId(7)", "SystemThreadId(5120)").
struct ThreadViolationReport {
    std::string message;
    std::string current_runtime_thread_id;
    std::string current_platform_thread_id;
    std::string recorded_clap_main_runtime_thread_id;
    std::string recorded_clap_main_platform_thread_id;
    std::string recorded_run_loop_runtime_thread_id;
    std::string recorded_run_loop_platform_thread_id;
    std::string code;  // "clap.main_thread_violation"
    std::string api;   // "plugin.init", "gui.set_parent", ...
    bool is_clap_main_thread = false;
    bool is_run_loop_thread = false;
    DiagnosticSeverity severity = DiagnosticSeverity::Warning;
    std::optional<bool> is_os_main_thread;  // absent: the platform gave no answer
};
using DiagnosticEvent = ThreadViolationReport;

struct GuiFailureReport {
    std::string message;
    std::string error_debug;
    std::string plugin_display_name;
    std::string gui_phase;
    double logical_width = 0.0;
    double logical_height = 0.0;
    double scale_factor = 1.0;
};

// The eleven key/value pairs recorded for a thread violation, in order: code,
// api, the six thread identities, is_clap_main_thread, is_run_loop_thread and
// is_os_main_thread ("true", "false", or "unknown" when absent).
std::vector<std::pair<std::string, std::string>> thread_identity_extras(
    const ThreadViolationReport& report);

// The shortest decimal text that reads back as the same value, with no
// exponent and whole numbers without a fraction: 960, 1.25.
std::string format_report_number(double value);

class DiagnosticsReporter {
  public:
    virtual ~DiagnosticsReporter() = default;

    // An instance exists: count + 1 (saturating), reconfigure reporting.
    virtual void attach() noexcept;
    // An instance is gone: count - 1, reconfigure; at 0 logs an underflow line only.
    virtual void detach() noexcept;
    // Records a breadcrumb (level info) for later events; dropped while reporting is off.
    virtual void add_breadcrumb(DiagnosticBreadcrumb breadcrumb) noexcept;
    // A "clap.thread" breadcrumb with the thread identities, then one event at
    // the report's severity tagged with its code and api.
    virtual void report_event(ThreadViolationReport report) noexcept;
    // One error event for an editor that failed to build, grouped under one fingerprint.
    virtual void report_gui_failure(GuiFailureReport report) noexcept;
};

}  // namespace kestrane::diagnostics

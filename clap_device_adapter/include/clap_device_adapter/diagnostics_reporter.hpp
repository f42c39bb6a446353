#pragma once
// What the adapter asks of the diagnostics subsystem: instance counting for
// crash reporting, breadcrumbs and thread-violation events and editor failures. Shared by every
// instance; callable from any thread and never failing towards the caller.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::adapter {

enum class ViolationSeverity { Warning, Error };

// A host call that arrived on the wrong thread, as the crash-report service
// receives it.
struct ThreadViolationReport {
    std::string message;
    std::string current_thread;         // "ThreadId(7)"
    std::string current_system_thread;  // "SystemThreadId(5120)"
    std::string clap_main_thread;
    std::string clap_main_system_thread;
    std::string run_loop_thread;
    std::string run_loop_system_thread;
    std::string code;  // "clap.main_thread_violation"
    std::string api;
    bool is_clap_main_thread = false;
    bool is_run_loop_thread = false;
    ViolationSeverity severity = ViolationSeverity::Warning;
    std::optional<bool> is_os_main_thread;  // the adapter leaves it empty
};

// An editor whose web view could not be built.
struct GuiFailureReport {
    std::string message;
    std::string error_debug;
    std::string plugin_display_name;
    std::string gui_phase;  // "gui.set_parent.build_as_child"
    double logical_width = 0.0;
    double logical_height = 0.0;
    double scale_factor = 1.0;
};

class DiagnosticsReporter {
  public:
    virtual ~DiagnosticsReporter() = default;
    // A plug-in instance now exists / is gone.
    virtual void attach() = 0;
    virtual void detach() = 0;
    virtual void add_breadcrumb(std::string category, std::string message,
                                std::vector<std::pair<std::string, std::string>> data) = 0;
    virtual void report_event(ThreadViolationReport report) = 0;
    virtual void report_gui_failure(GuiFailureReport report) = 0;
};

using DiagnosticsReporterHandle = std::shared_ptr<DiagnosticsReporter>;

}  // namespace kestrane::adapter

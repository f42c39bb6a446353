/*
 * Bridges the adapter's reporter interface to a diagnostics reporter. Each call is forwarded to
 * the wrapped DiagnosticsReporter, and the adapter's report types are copied field by field into
 * their diagnostics counterparts. The wrapped reporter must be non-null, since every method
 * dereferences it directly.
 */
#include "kestrane_plugin/crash_report_reporter.hpp"

namespace kestrane {

CrashReportReporter::CrashReportReporter(std::shared_ptr<diagnostics::DiagnosticsReporter> reporter)
    : reporter_(std::move(reporter)) {}

void CrashReportReporter::attach() {
    reporter_->attach();
}

void CrashReportReporter::detach() {
    reporter_->detach();
}

void CrashReportReporter::add_breadcrumb(std::string category, std::string message,
                                         std::vector<std::pair<std::string, std::string>> data) {
    // The category, message and key-value data are moved into a single diagnostics breadcrumb.
    reporter_->add_breadcrumb({std::move(category), std::move(message), std::move(data)});
}

// The fields are passed by position, so their order must match the diagnostics GuiFailureReport:
// message, error_debug, display name, phase, width, height, scale.
void CrashReportReporter::report_gui_failure(adapter::GuiFailureReport report) {
    reporter_->report_gui_failure(diagnostics::GuiFailureReport{
        std::move(report.message), std::move(report.error_debug),
        std::move(report.plugin_display_name), std::move(report.gui_phase), report.logical_width,
        report.logical_height, report.scale_factor});
}

void CrashReportReporter::report_event(adapter::ThreadViolationReport report) {
    reporter_->report_event(to_diagnostics_report(std::move(report)));
}

// The thread IDs are renamed but keep their meaning: current_thread and current_system_thread
// become the runtime and platform IDs, and the recorded CLAP-main and run-loop IDs map the same
// way.
diagnostics::ThreadViolationReport to_diagnostics_report(adapter::ThreadViolationReport report) {
    diagnostics::ThreadViolationReport out;
    out.message = std::move(report.message);
    out.current_runtime_thread_id = std::move(report.current_thread);
    out.current_platform_thread_id = std::move(report.current_system_thread);
    out.recorded_clap_main_runtime_thread_id = std::move(report.clap_main_thread);
    out.recorded_clap_main_platform_thread_id = std::move(report.clap_main_system_thread);
    out.recorded_run_loop_runtime_thread_id = std::move(report.run_loop_thread);
    out.recorded_run_loop_platform_thread_id = std::move(report.run_loop_system_thread);
    out.code = std::move(report.code);
    out.api = std::move(report.api);
    out.is_clap_main_thread = report.is_clap_main_thread;
    out.is_run_loop_thread = report.is_run_loop_thread;
    // Every severity other than Error maps to Warning.
    out.severity = report.severity == adapter::ViolationSeverity::Error
                       ? diagnostics::DiagnosticSeverity::Error
                       : diagnostics::DiagnosticSeverity::Warning;
    out.is_os_main_thread = report.is_os_main_thread;
    return out;
}

}  // namespace kestrane

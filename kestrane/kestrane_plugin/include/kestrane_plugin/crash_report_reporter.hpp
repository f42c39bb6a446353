#pragma once
// The adapter's diagnostics reporter over the crash-report side's: the same
// calls, with the adapter's violation report turned into theirs field by
// field.

#include <memory>

#include "clap_device_adapter/diagnostics_reporter.hpp"
#include "kestrane_plugin/diagnostics_reporter.hpp"

namespace kestrane {

class CrashReportReporter final : public adapter::DiagnosticsReporter {
  public:
    explicit CrashReportReporter(std::shared_ptr<diagnostics::DiagnosticsReporter> reporter);

    void attach() override;
    void detach() override;
    void add_breadcrumb(std::string category, std::string message,
                        std::vector<std::pair<std::string, std::string>> data) override;
    void report_event(adapter::ThreadViolationReport report) override;
    void report_gui_failure(adapter::GuiFailureReport report) override;

  private:
    std::shared_ptr<diagnostics::DiagnosticsReporter> reporter_;
};

diagnostics::ThreadViolationReport to_diagnostics_report(adapter::ThreadViolationReport report);

}  // namespace kestrane

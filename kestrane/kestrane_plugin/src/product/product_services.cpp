/*
 * Fills the entry's EntryServices with the product's logging, crash-reporting consent, device
 * factory, specification, event converter, reporter and run loop. Each member is a hook that
 * build_plugin_entry calls while building the entry, so nothing here runs before then. The editor
 * host and command handlers are not set in this file.
 */
#include "kestrane_plugin/product_services.hpp"

#include "kelvra_log/log_files.hpp"
#include "kestrane_device/device_services.hpp"
#include "kestrane_device/global_settings.hpp"
#include "kestrane_plugin/crash_report_reporter.hpp"
#include "kestrane_plugin/crash_reporting.hpp"
#include "kestrane_plugin/entry_device_factory.hpp"
#include "kestrane_plugin/kestrane_custom_event_converter.hpp"
#include "kestrane_plugin/run_loop_main_thread.hpp"

namespace kestrane {
namespace {

// The diagnostics subsystem as the entry uses it, kept to these few calls.
void start_logging() {
    log::init_logging("Kestrane");
}
void write_session_header() {
    diagnostics::log_session_header();
}
bool apply_crash_reporting_consent(std::optional<bool> consent) {
    return diagnostics::set_crash_reporting_consent(consent);
}
void send_consent_test_event() {
    diagnostics::send_consent_enabled_test_event();
}
adapter::DiagnosticsReporterHandle make_diagnostics_reporter() {
    return std::make_shared<CrashReportReporter>(
        std::make_shared<diagnostics::DiagnosticsReporter>());
}

}  // namespace

DeviceServices product_device_services() {
    DeviceServices services = system_device_services();
    // Device timers are routed through the run loop, replacing whatever timer scheduler the system
    // services carry.
    services.schedule_timer = run_loop_timer_scheduler();
    return services;
}

EntryServices product_services() {
    EntryServices services;
    services.init_logging = start_logging;
    services.log_session_header = write_session_header;
    services.load_crash_reporting_consent = [] { return load_crash_reporting_consent(); };
    // The bool result of applying consent is dropped here; the converter uses it to decide whether
    // to send a test event.
    services.set_crash_reporting_consent = [](std::optional<bool> consent) {
        apply_crash_reporting_consent(consent);
    };
    services.make_device_factory = [](std::shared_ptr<const PluginPath> path) {
        // Each device factory gets new device services, built at this call.
        return std::make_shared<EntryDeviceFactory>(std::move(path), product_device_services());
    };
    services.specifications = [] {
        return std::vector<PluginSpecification>{kestrane_plugin_specification()};
    };
    services.make_converter = [] {
        return std::make_shared<const KestraneCustomEventConverter>(
            CrashReportingConsent{apply_crash_reporting_consent, send_consent_test_event});
    };
    services.make_reporter = make_diagnostics_reporter;
    services.run_loop = [] { return std::make_shared<RunLoopMainThread>(); };
    return services;
}

}  // namespace kestrane

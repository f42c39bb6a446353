/*
 * Keeps the process-wide crash-report state behind one lock and starts or stops the Sentry client
 * so that it runs only while consent is given and at least one instance is attached. Consent
 * changes and reporter attach/detach both go through with_crash_report_state, which runs
 * reconfigure_crash_reporting under the lock; a failure there poisons the state until the testing
 * reset clears it. The file also builds the session id and session header, the client's scope tags
 * and its before-send scrubbing. It also sends a one-off test event whose flush runs on a detached
 * thread. The testing functions reach the same guarded state directly.
 */
#include "kestrane_plugin/crash_reporting.hpp"

#include <limits>
#include <thread>
#include <utility>

#include "diagnostics/crash_report_state.hpp"
#include "diagnostics/platform.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane::diagnostics {

namespace {

#if defined(_WIN32)
// Reported as target_os in the session header and chosen at compile time; any other system reports
// unknown.
constexpr const char* kTargetOs = "windows";
#elif defined(__linux__)
constexpr const char* kTargetOs = "linux";
#else
constexpr const char* kTargetOs = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
// Same for target_arch; any other architecture reports unknown.
constexpr const char* kTargetArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kTargetArch = "aarch64";
#else
constexpr const char* kTargetArch = "unknown";
#endif

// The shared state, its lock and the poisoned flag. Once poisoned is set, only
// testing::reset_crash_reporting clears it.
struct GuardedState {
    std::mutex mutex;
    bool poisoned = false;
    CrashReportState state;
    std::optional<std::string> dsn_override;  // tests only
};

GuardedState& guarded_state() {
    // Allocated and never freed, so calls made while statics are being destroyed, or from detached
    // threads late in the process, still find a live object.
    static auto* state = new GuardedState();  // never torn down
    return *state;
}

// Does not lock, so it can be called under the state lock. endpoint_available takes that lock
// itself and must not be called from there, since std::mutex is not recursive.
std::string effective_dsn() {
    auto& guarded = guarded_state();
    // Called with the state lock held.
    if (guarded.dsn_override)
        return *guarded.dsn_override;
    return std::string(builtin_sentry_dsn());
}

// A build without an endpoint has no crash reporting at all; that is not an
// error, and the consent is still kept.
bool endpoint_available() {
    auto& guarded = guarded_state();
    std::lock_guard lock(guarded.mutex);
    return !effective_dsn().empty();
}

// KESTRANE_SENTRY set, valid Unicode and exactly "0".
bool disabled_by_environment() {
    // Any other value, or a value that is not valid Unicode, leaves reporting allowed.
    const auto value = platform::read_env("KESTRANE_SENTRY");
    return value && value->valid_unicode && value->utf8 == "0";
}

void flush_test_event(const std::shared_ptr<sentry::SentryClient>& client,
                      const std::string& event_id) {
    // Blocks for up to kTestEventFlushTimeout, which is why its caller runs it on its own thread.
    const bool flushed = client->flush(kTestEventFlushTimeout);
    KLOG_INFO(kDiagnosticsTarget,
              "Kestrane Sentry diagnostics test event captured event_id={} flushed={}", event_id,
              flushed);
}

}  // namespace

// An exception from the operation poisons the state, so later operations refuse to run on a state
// that may be half changed. The outer catch covers the lock itself throwing.
bool with_crash_report_state(const std::function<void(CrashReportState&)>& operation) noexcept {
    try {
        auto& guarded = guarded_state();
        std::lock_guard lock(guarded.mutex);
        if (guarded.poisoned) {
            KLOG_ERROR(kDiagnosticsTarget, "Kestrane Sentry state mutex poisoned");
            return false;
        }
        try {
            operation(guarded.state);
            return true;
        } catch (const std::exception& error) {
            guarded.poisoned = true;
            KLOG_ERROR(kDiagnosticsTarget, "Kestrane Sentry state update failed: {}", error.what());
        } catch (...) {
            guarded.poisoned = true;
            KLOG_ERROR(kDiagnosticsTarget, "Kestrane Sentry state update failed");
        }
    } catch (...) {
        // Locking itself failed: nothing was changed.
    }
    return false;
}

void reconfigure_crash_reporting(CrashReportState& state) {
    // Reporting is wanted only when both hold. Consent true with instance_count 2 starts a client,
    // while consent true with count 0, or consent false, closes a client that exists.
    if (state.consent && state.instance_count > 0) {
        // A client already kept, even a disabled one, ends the call. A client whose thread failed
        // to start is therefore not retried until reporting is turned off and on again.
        if (state.client)
            return;
        // KESTRANE_SENTRY=0 keeps reporting off even with consent. It is read again on each start
        // rather than remembered.
        if (disabled_by_environment())
            return;
        const std::string endpoint = effective_dsn();
        if (endpoint.empty())
            return;  // said once at start (log_session_header)
        const auto dsn = sentry::parse_sentry_dsn(endpoint);
        if (!dsn) {
            // The DSN problem is written only at Debug level.
            KLOG_ERROR(kDiagnosticsTarget, "Kestrane Sentry DSN is invalid");
            KLOG_DEBUG(kDiagnosticsTarget, "Kestrane Sentry DSN problem: {}", dsn.error());
            return;
        }
        auto client = sentry::SentryClient::start(crash_report_client_options(*dsn));
        // The client is bound before the tags are set, since set_diagnostic_scope_tags does
        // nothing unless the hub is active.
        sentry::SentryHub::main().bind_client(client);
        if (client->is_enabled()) {
            set_diagnostic_scope_tags();
            KLOG_INFO(kDiagnosticsTarget, "Kestrane Sentry diagnostics enabled");
        }
        state.client = std::move(client);
    } else if (state.client) {
        // The closed client stays bound to the hub and sends nothing more.
        const auto client = std::exchange(state.client, nullptr);
        try {
            // Waits up to kClientShutdownTimeout while the state lock is still held.
            client->close(kClientShutdownTimeout);
        } catch (...) {
            KLOG_ERROR(kDiagnosticsTarget, "Kestrane Sentry diagnostics shutdown panicked");
        }
        KLOG_INFO(kDiagnosticsTarget, "Kestrane Sentry diagnostics disabled");
    }
}

// A missing consent counts as refused. Returns true only when consent went from false to true
// inside a state that is not poisoned.
bool set_crash_reporting_consent(std::optional<bool> consent) noexcept {
    bool turned_on = false;
    with_crash_report_state([&](CrashReportState& state) {
        const bool old = state.consent;
        state.consent = consent.value_or(false);
        reconfigure_crash_reporting(state);
        turned_on = state.consent && !old;
    });
    return turned_on;
}

// The milliseconds since the epoch follow a fixed prefix: 1234567 ms gives "kx-1234567", and a
// time before the epoch gives "kx-0".
std::string make_session_id(std::chrono::system_clock::time_point now) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return "kx-" + std::to_string(ms < 0 ? 0 : ms);
}

const std::string& diagnostic_session_id() {
    // Made once per process on first use, so every log line and tag carries the same id.
    static const std::string id = make_session_id(std::chrono::system_clock::now());
    return id;
}

void log_session_header() noexcept {
    // When Info lines would be dropped, nothing is done, and the session id is not computed here.
    if (!log::level_enabled(log::Level::Info))
        return;
    try {
        KLOG_INFO(kDiagnosticsTarget, "Kestrane diagnostic_session_id={}", diagnostic_session_id());
        // The plug-in version, product and stack are fixed text, and os_version is always written
        // as unknown.
        KLOG_INFO(kDiagnosticsTarget,
                  "Kestrane session_header product={} stack={} plugin_version=1.0.5 target_os={} "
                  "target_arch={} os_version={}",
                  "kestrane", "duvu", kTargetOs, kTargetArch, "unknown");
        // Takes the state lock, so this function must not run while that lock is held.
        if (!endpoint_available())
            KLOG_INFO(kDiagnosticsTarget,
                      "Kestrane crash reporting is not available in this build");
    } catch (...) {
    }
}

void set_diagnostic_scope_tags() {
    auto& hub = sentry::SentryHub::main();
    // Without an active client there is no scope to tag.
    if (!hub.is_active())
        return;
    const std::string& session_id = diagnostic_session_id();
    hub.configure_scope([&](sentry::SentryScope& scope) {
        scope.set_tag("product", "kestrane");
        scope.set_tag("stack", "duvu");
        scope.set_tag("diagnostic_session_id", session_id);
    });
}

// Takes and returns the event by value to match before_send. It removes the host name, and removes
// the name member only from a device context whose type is "device"; other contexts are left as
// they are.
sentry::SentryEvent scrub_event(sentry::SentryEvent event) {
    event.server_name.reset();
    if (auto device = event.contexts.find("device"); device != event.contexts.end()) {
        auto& context = device->second;
        if (context.is_object() && context.contains("type") && context["type"] == "device") {
            context.erase("name");
        }
    }
    return event;
}

// A sample_rate of 1.0 keeps every event, and before_send makes scrub_event the last step applied
// to each event that is sent.
sentry::SentryOptions crash_report_client_options(const sentry::SentryDsn& dsn) {
    sentry::SentryOptions options;
    options.dsn = dsn;
    options.release = std::string(kRelease);
    options.sample_rate = 1.0;
    options.max_breadcrumbs = 100;
    options.before_send = scrub_event;
    options.shutdown_timeout = kClientShutdownTimeout;
    return options;
}

void send_consent_enabled_test_event() noexcept {
    try {
        auto& hub = sentry::SentryHub::main();
        auto client = hub.client();
        // With no client, a build without an endpoint stays silent; any other case is logged as an
        // error.
        if (!client) {
            if (!endpoint_available())
                return;
            KLOG_ERROR(
                kDiagnosticsTarget,
                "Kestrane Sentry diagnostics test event skipped because client is unavailable");
            return;
        }
        constexpr const char* kMessage = "Kestrane diagnostic consent enabled test";
        std::string event_id;
        // Only an enabled client gets the tagged scope. A disabled one gets the plain capture,
        // which sends nothing and yields kNilEventId.
        if (client->is_enabled()) {
            event_id = hub.capture_message_in_scope(
                [](sentry::SentryScope& scope) {
                    scope.set_tag("kestrane.diagnostic_event", "consent_enabled_test");
                    scope.set_extra("reason", "user_enabled_crash_reporting_consent");
                },
                kMessage, sentry::SentryLevel::Info);
        } else {
            event_id = hub.capture_message(kMessage, sentry::SentryLevel::Info);
        }
        // The flush can wait up to its timeout, so it runs on a detached thread. That thread holds
        // its own reference to the client and drops it at the end; if that was the last reference,
        // the client's destructor closes it there.
        const bool started = platform::start_detached_thread(
            [client = std::move(client), event_id = std::move(event_id)]() mutable {
                platform::set_current_thread_name("kestrane-sentry-beta-test");
                try {
                    flush_test_event(client, event_id);
                } catch (...) {
                }
                client.reset();
            });
        // The event was already handed to the client before this point; only the flush and its
        // Info line are skipped.
        if (!started) {
            KLOG_ERROR(kDiagnosticsTarget,
                       "Kestrane Sentry diagnostics test event flush thread spawn failed");
        }
    } catch (...) {
    }
}

namespace testing {

// Replaces the built-in DSN for later effective_dsn calls; nullopt goes back to
// builtin_sentry_dsn().
void set_sentry_dsn(std::optional<std::string> dsn) {
    auto& guarded = guarded_state();
    std::lock_guard lock(guarded.mutex);
    guarded.dsn_override = std::move(dsn);
}

// Clears the state and the poison under the lock, but closes the client only after releasing it,
// since close may wait up to kClientShutdownTimeout. The hub is reset last, which unbinds the
// closed client.
void reset_crash_reporting() {
    std::shared_ptr<sentry::SentryClient> client;
    {
        auto& guarded = guarded_state();
        std::lock_guard lock(guarded.mutex);
        client = std::exchange(guarded.state.client, nullptr);
        guarded.state = CrashReportState{};
        guarded.poisoned = false;
    }
    if (client)
        client->close(kClientShutdownTimeout);
    sentry::SentryHub::main().reset();
}

// Makes every later with_crash_report_state call refuse, just as after a failed operation.
void poison_crash_report_state() {
    auto& guarded = guarded_state();
    std::lock_guard lock(guarded.mutex);
    guarded.poisoned = true;
}

// Sets the count without reconfiguring, so no client starts or stops.
void set_instance_count(std::uint64_t count) {
    auto& guarded = guarded_state();
    std::lock_guard lock(guarded.mutex);
    guarded.state.instance_count = count;
}

// All four values are read under one lock hold, so they describe the same moment.
CrashReportSnapshot crash_report_snapshot() {
    auto& guarded = guarded_state();
    std::lock_guard lock(guarded.mutex);
    return {guarded.state.consent, guarded.state.instance_count, guarded.state.client != nullptr,
            guarded.poisoned};
}

}  // namespace testing

}  // namespace kestrane::diagnostics

/*
 * Tests crash reporting through its public calls and test hooks. Consent, attached instances, the
 * KESTRANE_SENTRY variable and the endpoint together decide whether a client exists, and sent
 * events reach a loopback HTTP server whose requests are parsed back into JSON. Each fixture test
 * resets the shared state in SetUp and TearDown, so consent, instance count and client never carry
 * over between tests. Results are checked three ways: through crash_report_snapshot, through
 * counted lines in a Capture, and through the events the server received. The free tests at the
 * end check number formatting, session ids, the session header and scrubbing of computer names.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

#include "kelvra_log/log.hpp"
#include "kestrane_plugin/crash_reporting.hpp"
#include "kestrane_plugin/diagnostics_reporter.hpp"
#include "loopback_http_server.hpp"

namespace kestrane::diagnostics {
namespace {

using namespace std::chrono_literals;
using kestrane::log::Capture;
using kestrane::log::Level;
using kestrane::testing::LoopbackHttpServer;
using kestrane::testing::parse_envelope;
using nlohmann::json;

// Name of the variable whose exact value "0" keeps reporting off at the next start; the Windows
// branch of set_env spells the name again as a wide literal, so both must change together.
constexpr const char* kEnvName = "KESTRANE_SENTRY";

// Sets the variable or, given nullopt, removes it; on Windows each byte is widened to one wide
// character, so callers pass ASCII values like the ones these tests use.
void set_env(std::optional<std::string> value) {
#ifdef _WIN32
    const std::wstring wide = value ? std::wstring(value->begin(), value->end()) : std::wstring();
    // A null value pointer deletes the variable, matching unsetenv on the other branch.
    SetEnvironmentVariableW(L"KESTRANE_SENTRY", value ? wide.c_str() : nullptr);
#else
    if (value) {
        // The last argument 1 overwrites any value left by an earlier case.
        setenv(kEnvName, value->c_str(), 1);
    } else {
        unsetenv(kEnvName);
    }
#endif
}

// A value that is not valid Unicode (an unpaired surrogate, or a byte that
// cannot start UTF-8).
void set_env_invalid_unicode() {
#ifdef _WIN32
    const wchar_t value[] = {0xD800, L'0', 0};
    SetEnvironmentVariableW(L"KESTRANE_SENTRY", value);
#else
    setenv(kEnvName, "\xff", 1);
#endif
}

// Counts captured lines whose level and whole message both match exactly, so a longer message with
// the same start is not counted; tests use it to prove a line was logged once and not again.
int count_lines(const Capture& capture, Level level, std::string_view text) {
    int count = 0;
    for (const auto& line : capture.lines()) {
        if (line.level == level && line.message == text)
            ++count;
    }
    return count;
}

// Builds a thread-violation report with fixed thread identities, so an event's tags, extras and
// breadcrumb data can be compared field by field; only the API name and severity vary.
ThreadViolationReport violation(std::string api, DiagnosticSeverity severity) {
    ThreadViolationReport report;
    report.message =
        "Host is misbehaving: CLAP main-thread API '" + api + "' was called from a non-main thread";
    report.current_runtime_thread_id = "ThreadId(9)";
    report.current_platform_thread_id = "SystemThreadId(77)";
    report.recorded_clap_main_runtime_thread_id = "ThreadId(1)";
    report.recorded_clap_main_platform_thread_id = "SystemThreadId(11)";
    report.recorded_run_loop_runtime_thread_id = "ThreadId(1)";
    report.recorded_run_loop_platform_thread_id = "SystemThreadId(11)";
    report.code = "clap.main_thread_violation";
    // Moved only after the message has been built from it, because a moved-from string has
    // unspecified contents.
    report.api = std::move(api);
    report.severity = severity;
    return report;
}

// Every test starts with no consent, no instance and no client, with the
// endpoint pointing at its own loopback server.
class CrashReporting : public ::testing::Test {
  protected:
    // Reset comes first so the endpoint and environment apply to a fresh state; the capture is
    // cleared last so only lines logged by the test body are counted.
    void SetUp() override {
        testing::reset_crash_reporting();
        // Each test has its own server, so the requests that events() reads come only from this
        // test.
        testing::set_sentry_dsn(server.dsn());
        set_env(std::nullopt);
        capture.clear();
    }
    void TearDown() override {
        // Mirrors SetUp and also removes the endpoint override, so nothing set here reaches the
        // next test or suite.
        testing::reset_crash_reporting();
        testing::set_sentry_dsn(std::nullopt);
        set_env(std::nullopt);
    }

    // Turns reporting on: consent, then one attached instance.
    void start_reporting() {
        set_crash_reporting_consent(true);
        reporter.attach();
        // A fatal assertion inside a void helper returns only from the helper, so the calling test
        // continues after a failure.
        ASSERT_TRUE(testing::crash_report_snapshot().client_present);
    }

    // Waits for `count` requests and returns their events, in arrival order.
    std::vector<json> events(std::size_t count) {
        // A timeout only records a failure; every request received so far is still returned, so a
        // caller indexing with at() fails with an exception instead of reading out of range.
        EXPECT_TRUE(server.wait_for_requests(count, 20s)) << "expected " << count << " envelopes";
        std::vector<json> out;
        for (const auto& request : server.requests())
            out.push_back(parse_envelope(request.body).event);
        return out;
    }

    // Sends a marker event with reporting on and returns every event that
    // arrived up to it: proves that nothing else was sent before.
    std::vector<json> events_through_marker() {
        // Starts reporting only when no client exists, so a test that already started it does not
        // add another instance.
        if (!testing::crash_report_snapshot().client_present)
            start_reporting();
        // Tests find this event by its api tag; a list that ends with it and holds nothing else
        // shows that no other event was sent earlier in the test.
        reporter.report_event(violation("marker", DiagnosticSeverity::Info));
        // The server records a request before answering it, so after the
        // flush every request sent so far is recorded.
        EXPECT_TRUE(sentry::SentryHub::main().client()->flush(20s));
        std::vector<json> out;
        for (const auto& request : server.requests())
            out.push_back(parse_envelope(request.body).event);
        return out;
    }

    // Declared first, so it is constructed before the server and reporter and destroyed after
    // them, and exists for their whole lifetime.
    Capture capture;
    LoopbackHttpServer server;
    // Its attach and detach move the shared instance count that, with consent, decides whether a
    // client runs.
    DiagnosticsReporter reporter;
};

// Consent only records the wish: the client and the enabled line appear at the first attach, which
// moves the instance count from 0 to 1.
TEST_F(CrashReporting, ConsentAloneStartsNothingAndTheFirstAttachStartsTheClient) {
    EXPECT_TRUE(set_crash_reporting_consent(true));
    EXPECT_FALSE(set_crash_reporting_consent(true));  // no change: false
    EXPECT_FALSE(testing::crash_report_snapshot().client_present);
    EXPECT_EQ(count_lines(capture, Level::Info, "Kestrane Sentry diagnostics enabled"), 0);

    reporter.attach();
    const auto snapshot = testing::crash_report_snapshot();
    EXPECT_TRUE(snapshot.client_present);
    EXPECT_EQ(snapshot.instance_count, 1u);
    EXPECT_EQ(count_lines(capture, Level::Info, "Kestrane Sentry diagnostics enabled"), 1);

    // Scope tags from the start: the same session id the header writes.
    log_session_header();
    reporter.report_event(violation("params.count", DiagnosticSeverity::Error));
    const auto event = events(1).at(0);
    EXPECT_EQ(event["tags"]["product"], "kestrane");
    EXPECT_EQ(event["tags"]["stack"], "duvu");
    EXPECT_EQ(event["tags"]["diagnostic_session_id"], diagnostic_session_id());
    EXPECT_EQ(event["release"], "kestrane@1.0.5");
    // The header logs the session id line exactly once, with the same id the event's tag carries.
    EXPECT_EQ(count_lines(capture, Level::Info,
                          "Kestrane diagnostic_session_id=" + diagnostic_session_id()),
              1);
}

// One sequence of calls; each step's result depends on the value stored by the step before, so the
// order of steps is part of the test.
TEST_F(CrashReporting, ConsentReturnsTrueOnlyWhenItTurnsOn) {
    struct Step {
        std::optional<bool> consent;
        bool returns;
        bool stored;
    };
    // Trace: nullopt and false leave it off (false); the first true turns it on (true); a second
    // true changes nothing (false); nullopt clears it like false; true turns it on again (true);
    // false turns it off (false).
    const Step steps[] = {
        {std::nullopt, false, false}, {false, false, false},        {true, true, true},
        {true, false, true},          {std::nullopt, false, false}, {true, true, true},
        {false, false, false},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(set_crash_reporting_consent(step.consent), step.returns);
        EXPECT_EQ(testing::crash_report_snapshot().consent, step.stored);
    }
}

TEST_F(CrashReporting, RevokingClosesOnceAndStopsSending) {
    start_reporting();
    // Turning off returns false, since only turning on returns true, yet it closes the client and
    // logs the disabled line once; the repeated false and nullopt below log nothing more.
    EXPECT_FALSE(set_crash_reporting_consent(false));
    EXPECT_FALSE(testing::crash_report_snapshot().client_present);
    EXPECT_EQ(count_lines(capture, Level::Info, "Kestrane Sentry diagnostics disabled"), 1);
    set_crash_reporting_consent(false);
    set_crash_reporting_consent(std::nullopt);
    EXPECT_EQ(count_lines(capture, Level::Info, "Kestrane Sentry diagnostics disabled"), 1);

    // While revoked nothing leaves, even with the instance still attached.
    reporter.add_breadcrumb({"clap.lifecycle", "while revoked", {}});
    reporter.report_event(violation("while.revoked", DiagnosticSeverity::Error));
    reporter.report_gui_failure(
        {"Failed to build WebView for Kestrane GUI", "e", "Kestrane", "p", 1, 1, 1});

    // Consent again with the instance attached starts a new client.
    EXPECT_TRUE(set_crash_reporting_consent(true));
    EXPECT_TRUE(testing::crash_report_snapshot().client_present);
    // Only the marker arrives and none of its breadcrumbs is the one added while revoked, so that
    // breadcrumb was dropped rather than kept for the next client.
    const auto all = events_through_marker();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["tags"]["api"], "marker");
    for (const auto& crumb : all[0]["breadcrumbs"]["values"])
        EXPECT_NE(crumb["message"], "while revoked");
}

TEST_F(CrashReporting, ReportingRunsWhileAnyInstanceIsAttached) {
    set_crash_reporting_consent(true);
    reporter.attach();
    DiagnosticsReporter second;  // the object is empty: every copy shares the state
    second.attach();
    EXPECT_EQ(testing::crash_report_snapshot().instance_count, 2u);
    // The count goes from 2 to 1; the client stays until the count reaches 0.
    reporter.detach();
    EXPECT_TRUE(testing::crash_report_snapshot().client_present);
    EXPECT_EQ(count_lines(capture, Level::Info, "Kestrane Sentry diagnostics disabled"), 0);
    second.detach();
    EXPECT_FALSE(testing::crash_report_snapshot().client_present);
    EXPECT_EQ(count_lines(capture, Level::Info, "Kestrane Sentry diagnostics disabled"), 1);
    // Two attaches started the client once, so the enabled line appears once.
    EXPECT_EQ(count_lines(capture, Level::Info, "Kestrane Sentry diagnostics enabled"), 1);

    // Events after the last detach are dropped.
    reporter.report_event(violation("after.detach", DiagnosticSeverity::Error));
    const auto all = events_through_marker();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["tags"]["api"], "marker");
}

// Detaching at count 0 logs the underflow error and leaves the count at 0, and nothing starts even
// though consent is on.
TEST_F(CrashReporting, DetachWithoutAttachOnlyLogsAndAttachSaturates) {
    set_crash_reporting_consent(true);
    reporter.detach();
    EXPECT_EQ(
        count_lines(capture, Level::Error, "Kestrane Sentry diagnostics instance count underflow"),
        1);
    const auto snapshot = testing::crash_report_snapshot();
    EXPECT_EQ(snapshot.instance_count, 0u);
    EXPECT_FALSE(snapshot.client_present);
    EXPECT_EQ(count_lines(capture, Level::Info, "Kestrane Sentry diagnostics enabled"), 0);

    // Attaching at the largest count keeps it there instead of wrapping to 0, which would read as
    // no instances at all.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    testing::set_instance_count(kMax);
    reporter.attach();
    EXPECT_EQ(testing::crash_report_snapshot().instance_count, kMax);
}

TEST_F(CrashReporting, EnvironmentZeroKeepsReportingOff) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool invalid_unicode;
        bool starts;
    };
    // Only the exact value "0" keeps the client off; "00", "false", empty, unset and a value that
    // is not Unicode all still start it, and none is logged as an invalid endpoint.
    const Case cases[] = {
        {"zero", "0", false, false},          {"double zero", "00", false, true},
        {"false", "false", false, true},      {"empty", "", false, true},
        {"unset", std::nullopt, false, true}, {"not Unicode", std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets the shared state, because the previous case left consent on and an
        // instance attached.
        testing::reset_crash_reporting();
        capture.clear();
        if (c.invalid_unicode) {
            set_env_invalid_unicode();
        } else {
            set_env(c.value);
        }
        set_crash_reporting_consent(true);
        reporter.attach();
        EXPECT_EQ(testing::crash_report_snapshot().client_present, c.starts);
        EXPECT_EQ(count_lines(capture, Level::Info, "Kestrane Sentry diagnostics enabled"),
                  c.starts ? 1 : 0);
        EXPECT_EQ(count_lines(capture, Level::Error, "Kestrane Sentry DSN is invalid"), 0);
    }
    // Removes the last case's value before the part below, which expects the client to start.
    set_env(std::nullopt);

    // "0" set while reporting runs takes effect at the next start only.
    testing::reset_crash_reporting();
    start_reporting();
    set_env("0");
    // A second attach while the client runs does not stop it, even with "0" now set.
    reporter.attach();
    EXPECT_TRUE(testing::crash_report_snapshot().client_present);
}

// An endpoint that fails to parse leaves the client absent and logs the error at each start
// attempt: two attaches give two lines.
TEST_F(CrashReporting, InvalidEndpointLogsAndTriesAgainAtTheNextStart) {
    testing::set_sentry_dsn("ftp://nope");
    set_crash_reporting_consent(true);
    reporter.attach();
    EXPECT_FALSE(testing::crash_report_snapshot().client_present);
    EXPECT_EQ(count_lines(capture, Level::Error, "Kestrane Sentry DSN is invalid"), 1);
    reporter.attach();
    EXPECT_EQ(count_lines(capture, Level::Error, "Kestrane Sentry DSN is invalid"), 2);

    // Nothing was ever started, so the consent test event is skipped.
    send_consent_enabled_test_event();
    EXPECT_EQ(
        count_lines(capture, Level::Error,
                    "Kestrane Sentry diagnostics test event skipped because client is unavailable"),
        1);

    // Consent is still on, so after a valid endpoint is restored the next attach starts the
    // client.
    testing::set_sentry_dsn(server.dsn());
    reporter.attach();
    EXPECT_TRUE(testing::crash_report_snapshot().client_present);
}

// No endpoint built in: reporting is not available, which is said once at
// start and is no error; the consent is still kept.
TEST_F(CrashReporting, BuildWithoutEndpointNeverSendsAndReportsNoError) {
    testing::set_sentry_dsn("");
    log_session_header();
    EXPECT_TRUE(set_crash_reporting_consent(true));
    reporter.attach();
    reporter.attach();
    send_consent_enabled_test_event();
    reporter.detach();
    reporter.detach();
    const auto snapshot = testing::crash_report_snapshot();
    EXPECT_FALSE(snapshot.client_present);
    EXPECT_TRUE(snapshot.consent);
    // Every captured line is checked, so any error from the calls above fails the test and prints
    // its message.
    for (const auto& line : capture.lines())
        EXPECT_NE(line.level, Level::Error) << line.message;
    // The header and the two attaches together produce the not-available line only once.
    EXPECT_EQ(count_lines(capture, Level::Info,
                          "Kestrane crash reporting is not available in this build"),
              1);
}

// Each of the three calls logs the poisoned-mutex error once and changes nothing, so the snapshot
// still shows the reset state.
TEST_F(CrashReporting, PoisonedStateRefusesEveryChange) {
    testing::poison_crash_report_state();
    EXPECT_FALSE(set_crash_reporting_consent(true));
    reporter.attach();
    reporter.detach();
    EXPECT_EQ(count_lines(capture, Level::Error, "Kestrane Sentry state mutex poisoned"), 3);
    const auto snapshot = testing::crash_report_snapshot();
    EXPECT_FALSE(snapshot.consent);
    EXPECT_EQ(snapshot.instance_count, 0u);
    EXPECT_FALSE(snapshot.client_present);
}

// Waits (bounded) for the test event's flush line and returns it.
std::optional<std::string> wait_for_flush_line(const Capture& capture) {
    // Polls every 10 ms for up to 20 s, rescanning the whole capture each round and returning the
    // first matching line.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& line : capture.lines()) {
            if (line.message.starts_with("Kestrane Sentry diagnostics test event captured"))
                return line.message;
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST_F(CrashReporting, ConsentTestEventIsSentAndFlushed) {
    // Attaching before consent means turning consent on starts the client at once, which is why it
    // returns true here.
    reporter.attach();
    ASSERT_TRUE(set_crash_reporting_consent(true));
    // The flush has 500 ms. The client's first request also sets up the HTTP
    // session, which under a loaded Wine can take longer than that, so one
    // event goes first and the test event measures a send only.
    reporter.report_event(violation("warm-up", DiagnosticSeverity::Info));
    ASSERT_EQ(events(1).size(), 1u);
    send_consent_enabled_test_event();
    const auto line = wait_for_flush_line(capture);
    ASSERT_TRUE(line.has_value());

    // The test event is the second request, after the warm-up.
    const auto event = events(2).at(1);
    EXPECT_EQ(event["message"], "Kestrane diagnostic consent enabled test");
    EXPECT_EQ(event["level"], "info");
    EXPECT_EQ(event["tags"]["kestrane.diagnostic_event"], "consent_enabled_test");
    EXPECT_EQ(event["extra"]["reason"], "user_enabled_crash_reporting_consent");
    // The logged id must equal the id in the received event, and flushed=true shows the flush
    // finished within its time.
    EXPECT_EQ(*line, "Kestrane Sentry diagnostics test event captured event_id=" +
                         event["event_id"].get<std::string>() + " flushed=true");

    // The temporary scope ended with the capture.
    const auto all = events_through_marker();
    // Warm-up, test event and marker make three events; the marker, sent after the test event,
    // carries neither its tag nor its reason extra.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_FALSE(all[2]["tags"].contains("kestrane.diagnostic_event"));
    EXPECT_FALSE(all[2].contains("extra") && all[2]["extra"].contains("reason"));
}

TEST_F(CrashReporting, ConsentTestEventAfterRevocationSendsNothing) {
    start_reporting();
    // After revocation the client still accepts the capture but sends nothing: the line shows the
    // nil event id with flushed=true, and only the marker reaches the server.
    set_crash_reporting_consent(false);  // the closed client stays bound
    send_consent_enabled_test_event();
    const auto line = wait_for_flush_line(capture);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "Kestrane Sentry diagnostics test event captured event_id=" +
                         std::string(sentry::kNilEventId) + " flushed=true");
    const auto all = events_through_marker();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["tags"]["api"], "marker");
}

TEST_F(CrashReporting, ThreadViolationsCarryTheirThreadIdentities) {
    start_reporting();
    reporter.add_breadcrumb({"clap.lifecycle",
                             "create_plugin",
                             {{"plugin_id", "com.merro-wind.kestrane"},
                              {"host_name", "first"},
                              {"host_vendor", "v"},
                              {"host_version", "1"},
                              {"host_name", "last"}}});
    reporter.report_event(violation("audio_ports.get", DiagnosticSeverity::Warning));
    reporter.report_event(violation("params.count", DiagnosticSeverity::Error));
    const auto all = events(2);

    // Each identity and flag goes both into the event's extra and into a clap.thread breadcrumb
    // with the same pairs; the is_* flags are strings, and is_os_main_thread is "unknown".
    const json expected_pairs = {
        {"code", "clap.main_thread_violation"},
        {"api", "audio_ports.get"},
        {"current_runtime_thread_id", "ThreadId(9)"},
        {"current_platform_thread_id", "SystemThreadId(77)"},
        {"recorded_clap_main_runtime_thread_id", "ThreadId(1)"},
        {"recorded_clap_main_platform_thread_id", "SystemThreadId(11)"},
        {"recorded_run_loop_runtime_thread_id", "ThreadId(1)"},
        {"recorded_run_loop_platform_thread_id", "SystemThreadId(11)"},
        {"is_clap_main_thread", "false"},
        {"is_run_loop_thread", "false"},
        {"is_os_main_thread", "unknown"},
    };
    const auto& tolerated = all[0];
    EXPECT_EQ(tolerated["level"], "warning");
    EXPECT_EQ(tolerated["message"],
              "Host is misbehaving: CLAP main-thread API 'audio_ports.get' was called from a "
              "non-main thread");
    EXPECT_EQ(tolerated["tags"]["code"], "clap.main_thread_violation");
    EXPECT_EQ(tolerated["tags"]["api"], "audio_ports.get");
    EXPECT_EQ(tolerated["extra"], expected_pairs);
    const auto& crumbs = tolerated["breadcrumbs"]["values"];
    // The lifecycle crumb plus the crumb this violation added.
    ASSERT_EQ(crumbs.size(), 2u);
    EXPECT_EQ(crumbs[0]["category"], "clap.lifecycle");
    EXPECT_EQ(crumbs[0]["message"], "create_plugin");
    EXPECT_EQ(crumbs[0]["data"]["host_name"], "last");  // a repeated key keeps its last value
    EXPECT_EQ(crumbs[1]["category"], "clap.thread");
    EXPECT_EQ(crumbs[1]["level"], "info");
    EXPECT_EQ(crumbs[1]["data"], expected_pairs);

    const auto& refused = all[1];
    EXPECT_EQ(refused["level"], "error");
    EXPECT_EQ(refused["tags"]["api"], "params.count");
    // The second violation sees three crumbs, the lifecycle one and one per violation, so crumbs
    // accumulate across events.
    EXPECT_EQ(refused["breadcrumbs"]["values"].size(), 3u);
    // No sent event carries the computer name, either as server_name or as the device context's
    // name.
    for (const auto& event : all) {
        EXPECT_FALSE(event.contains("server_name"));
        EXPECT_FALSE(event.contains("contexts") && event["contexts"].contains("device") &&
                     event["contexts"]["device"].contains("name"));
    }
}

// Failures with different messages, names and errors share one fixed fingerprint, so they group
// together; only the message and extras differ.
TEST_F(CrashReporting, GuiFailuresGroupUnderOneFingerprint) {
    start_reporting();
    reporter.report_gui_failure({"Failed to build WebView for Kestrane GUI",
                                 "WebView2 error: 0x80004005", "Kestrane",
                                 "gui.set_parent.build_as_child", 960.0, 540.0, 1.5});
    reporter.report_gui_failure({"Failed to build WebView for Kestrane Pro GUI", "other",
                                 "Kestrane Pro", "gui.set_parent.build_as_child", 1200.5, 700.0,
                                 1.25});
    const auto all = events(2);
    for (const auto& event : all) {
        EXPECT_EQ(event["level"], "error");
        EXPECT_EQ(event["fingerprint"], json::array({"kestrane", "gui", "webview-build-failed"}));
        EXPECT_EQ(event["tags"]["code"], "gui.webview_build_failed");
        EXPECT_EQ(event["tags"]["gui_phase"], "gui.set_parent.build_as_child");
    }
    EXPECT_EQ(all[0]["message"], "Failed to build WebView for Kestrane GUI");
    EXPECT_EQ(all[0]["extra"]["plugin_display_name"], "Kestrane");
    EXPECT_EQ(all[0]["extra"]["error_debug"], "WebView2 error: 0x80004005");
    // Sizes and scale are sent as text in the same format as format_report_number: 960.0 becomes
    // "960", while 1200.5 stays "1200.5".
    EXPECT_EQ(all[0]["extra"]["logical_width"], "960");
    EXPECT_EQ(all[0]["extra"]["logical_height"], "540");
    EXPECT_EQ(all[0]["extra"]["scale_factor"], "1.5");
    EXPECT_EQ(all[1]["extra"]["logical_width"], "1200.5");
    EXPECT_EQ(all[1]["extra"]["scale_factor"], "1.25");
}

// Whole numbers drop the fraction and large ones are written out digit by digit with no exponent,
// as 1e20 shows.
TEST(DiagnosticsText, NumbersAndSessionIds) {
    const std::pair<double, const char*> numbers[] = {
        {960.0, "960"}, {1.5, "1.5"}, {1.25, "1.25"},
        {0.1, "0.1"},   {0.0, "0"},   {1e20, "100000000000000000000"},
    };
    for (const auto& [value, text] : numbers)
        EXPECT_EQ(format_report_number(value), text) << value;

    using namespace std::chrono;
    // A session id is "kx-" plus milliseconds since the clock's epoch; a time before the epoch
    // gives 0, not a negative number.
    EXPECT_EQ(make_session_id(system_clock::time_point{} + 1234ms), "kx-1234");
    EXPECT_EQ(make_session_id(system_clock::time_point{} - 5s), "kx-0");
    EXPECT_TRUE(std::regex_match(diagnostic_session_id(), std::regex("kx-[0-9]+")));
    // Both calls return the same reference, so the id is made once and then kept in the same
    // storage.
    EXPECT_EQ(&diagnostic_session_id(), &diagnostic_session_id());
}

TEST(DiagnosticsText, SessionHeaderLines) {
    // A Capture made here, outside the fixture, receives the header's lines.
    Capture capture;
    log_session_header();
    const auto lines = capture.lines();
    // A build without an endpoint says so once, after the header.
    ASSERT_EQ(lines.size(), builtin_sentry_dsn().empty() ? 3u : 2u);
    EXPECT_EQ(lines[0].target, "kestrane_plugin::diagnostics");
    EXPECT_EQ(lines[0].message, "Kestrane diagnostic_session_id=" + diagnostic_session_id());
#ifdef _WIN32
    // On Windows the whole header line is fixed, os_version included; elsewhere only the part up
    // to target_os is checked.
    EXPECT_EQ(lines[1].message,
              "Kestrane session_header product=kestrane stack=duvu plugin_version=1.0.5 "
              "target_os=windows "
              "target_arch=x86_64 os_version=unknown");
#else
    EXPECT_TRUE(lines[1].message.starts_with(
        "Kestrane session_header product=kestrane stack=duvu plugin_version=1.0.5 target_os="));
#endif
}

TEST(DiagnosticsText, ScrubRemovesComputerNames) {
    sentry::SentryEvent event;
    event.server_name = "DESKTOP-1234";
    event.contexts["device"] = {{"type", "device"}, {"name", "DESKTOP-1234"}, {"arch", "x86_64"}};
    event.contexts["os"] = {{"type", "os"}, {"name", "Windows"}};
    // scrub_event returns the scrubbed event: server_name is removed and the device context loses
    // its name but keeps its other keys.
    auto scrubbed = scrub_event(event);
    EXPECT_FALSE(scrubbed.server_name.has_value());
    EXPECT_FALSE(scrubbed.contexts["device"].contains("name"));
    EXPECT_EQ(scrubbed.contexts["device"]["arch"], "x86_64");
    EXPECT_EQ(scrubbed.contexts["os"]["name"], "Windows");  // the os name is not a computer name

    // A "device" entry of another kind is left alone.
    event.contexts["device"] = {{"type", "other"}, {"name", "kept"}};
    EXPECT_EQ(scrub_event(event).contexts["device"]["name"], "kept");
}

}  // namespace
}  // namespace kestrane::diagnostics

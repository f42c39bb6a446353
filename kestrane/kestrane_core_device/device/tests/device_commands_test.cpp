/*
 * Tests the device's JSON command interface: each command goes into run_command as a
 * nlohmann::json value and comes back as either a JSON reply or a DeviceError with a code and
 * message. A table-driven test covers dispatch, oversampling, the active preset, global settings
 * and commands with empty replies. Each row gets a fresh device, with APPDATA pointed at its own
 * scratch folder. Further tests check which changes raise notifications, how the settings file is
 * written, kept or refused, that concurrent saves of different fields both land, how help, the
 * product page and the support folder are opened, and how a poisoned preset lock fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "device_harness.hpp"
#include "kestrane_device/diagnostic_settings_event.hpp"
#include "kestrane_device/global_settings.hpp"
#include "kestrane_device/platform.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DeviceHarness;
using testing::run_command;

// The full get_oversampling reply for a standard device in its default state. Keys appear sorted
// because the reply is compared through dump(), which writes a default nlohmann object in key
// order. The modes list has three entries here; a Pro device adds a fourth at index 3.
constexpr const char* kStandardOversampling =
    R"j({"metadata":{"custom_factors":[2,8,32,64,128,256],)j"
    R"j("default_state":{"adaa_enabled":true,"custom_factor":8,"effective_factor":4,)j"
    R"j("filter_order":8,"mode":"balanced"},"filter_orders":[6,8,10,12],)j"
    R"j("modes":[{"label":"OFF (1x)","value":"off"},{"label":"BALANCED (4x)","value":"balanced"},)j"
    R"j({"label":"QUALITY (16x)","value":"quality"}]},)j"
    R"j("state":{"adaa_enabled":true,"custom_factor":8,"effective_factor":4,"filter_order":8,)j"
    R"j("mode":"balanced"}})j";

// Builds the expected /state text for a row. Initializer order does not matter because dump()
// sorts keys, so state("off", 8, 1, 8, true) yields
// {"adaa_enabled":true,"custom_factor":8,"effective_factor":1,"filter_order":8,"mode":"off"}.
std::string state(const char* mode, int factor, int effective, int order, bool adaa) {
    return json{{"mode", mode},
                {"custom_factor", factor},
                {"effective_factor", effective},
                {"filter_order", order},
                {"adaa_enabled", adaa}}
        .dump();
}

// One table row. pro picks which device kind the harness makes, the setup commands run before
// command, and a null error marks a row that expects success.
struct Case {
    const char* name;
    bool pro;
    std::vector<const char*> setup;  // run first, results ignored
    const char* command;
    // The reply's JSON text, or under `pointer` only; or the error.
    const char* pointer;
    std::string reply;
    // Only failure rows read code; success rows leave it at this default, where it goes unused.
    DeviceStatusCode code = DeviceStatusCode::InvalidArgument;
    const char* error = nullptr;
};

// A success row: error stays null, so the loop compares the reply text.
Case ok(const char* name, bool pro, std::vector<const char*> setup, const char* command,
        const char* pointer, std::string reply) {
    return Case{name, pro, std::move(setup), command, pointer, std::move(reply)};
}
// A failure row. It has no setup, and the empty pointer and reply are never read because the loop
// checks error first.
Case fails(const char* name, bool pro, const char* command, const char* error,
           DeviceStatusCode code = DeviceStatusCode::InvalidArgument) {
    return Case{name, pro, {}, command, "", "", code, error};
}

// Marked maybe_unused because only the Windows-only block at the end of
// SetKeepsASettingsFileItCannotRead reads it.
[[maybe_unused]] constexpr const char* kValidConsentFile =
    R"({"schema_version":5,"preset_change_snap_adjust_enabled":true,"diagnostics":{"crash_reporting_consent":true}})";

const char* const kGet = R"({"type":"kestrane.get_oversampling"})";

TEST(DeviceCommands, JsonInJsonOut) {
    // The default oversampling state, expected wherever a command must leave the state untouched.
    const std::string balanced = state("balanced", 8, 4, 8, true);
    // Rules the rows pin down: a command that is not an object, or has a missing or non-string
    // type, reports "missing type". Type names and mode names are case-sensitive. get ignores
    // extra members. A mode is required, and eco gives effective factor 1. custom_factor and
    // filter_order are checked whatever the mode. A custom_factor that is not a non-negative
    // integer, or an adaa_enabled that is not a boolean, is ignored. 4294967304 is 2^32 + 8, so
    // keeping the low 32 bits stores 8.
    const std::vector<Case> cases = {
        // Dispatch.
        fails("empty object", false, "{}", "Unsupported Kestrane custom command: missing type"),
        fails("numeric type", false, R"({"type":5})",
              "Unsupported Kestrane custom command: missing type"),
        fails("array", false, R"(["kestrane.get_oversampling"])",
              "Unsupported Kestrane custom command: missing type"),
        fails("string", false, R"("kestrane.get_oversampling")",
              "Unsupported Kestrane custom command: missing type"),
        fails("null", false, "null", "Unsupported Kestrane custom command: missing type"),
        fails("letter case", false, R"({"type":"Kestrane.get_oversampling"})",
              "Unsupported Kestrane custom command: Kestrane.get_oversampling"),
        fails("unknown", true, R"({"type":"kestrane.unknown"})",
              "Unsupported Kestrane custom command: kestrane.unknown"),
        // Oversampling.
        ok("get standard", false, {}, kGet, "", kStandardOversampling),
        ok("get ignores members", false, {},
           R"({"type":"kestrane.get_oversampling","mode":"quality"})", "/state", balanced),
        ok("pro lists custom", true, {}, kGet, "/metadata/modes/3",
           R"({"label":"CUSTOM","value":"custom"})"),
        ok("eco is off", false, {}, R"({"type":"kestrane.set_oversampling","mode":"eco"})",
           "/state", state("off", 8, 1, 8, true)),
        ok("quality", false, {}, R"({"type":"kestrane.set_oversampling","mode":"quality"})",
           "/state", state("quality", 8, 16, 8, true)),
        ok("all members", true, {},
           R"({"type":"kestrane.set_oversampling","mode":"custom","custom_factor":64,"filter_order":12,"adaa_enabled":false})",
           "/state", state("custom", 64, 64, 12, false)),
        fails("mode letter case", false,
              R"({"type":"kestrane.set_oversampling","mode":"Balanced"})",
              "Unknown oversampling mode: Balanced"),
        fails("mode missing", false,
              R"({"type":"kestrane.set_oversampling","custom_factor":8,"filter_order":8})",
              "Oversampling mode is required"),
        fails("mode null", false, R"({"type":"kestrane.set_oversampling","mode":null})",
              "Oversampling mode is required"),
        fails("mode number", false, R"({"type":"kestrane.set_oversampling","mode":1})",
              "Oversampling mode is required"),
        fails("mode boolean", false, R"({"type":"kestrane.set_oversampling","mode":true})",
              "Oversampling mode is required"),
        fails("custom on standard", false,
              R"({"type":"kestrane.set_oversampling","mode":"custom"})",
              "CUSTOM oversampling is not available in Kestrane"),
        fails("factor checked whatever the mode", false,
              R"({"type":"kestrane.set_oversampling","mode":"balanced","custom_factor":3})",
              "Unknown custom oversampling factor: 3"),
        fails("filter order", true,
              R"({"type":"kestrane.set_oversampling","mode":"off","filter_order":7})",
              "Unknown IIR filter order: 7"),
        ok("failed set stores nothing", true,
           {R"({"type":"kestrane.set_oversampling","mode":"quality","custom_factor":3})"}, kGet,
           "/state", balanced),
        ok("factor 8.0 ignored", true,
           {R"({"type":"kestrane.set_oversampling","mode":"custom","custom_factor":32})"},
           R"({"type":"kestrane.set_oversampling","mode":"custom","custom_factor":8.0})", "/state",
           state("custom", 32, 32, 8, true)),
        ok("factor -2 ignored", true,
           {R"({"type":"kestrane.set_oversampling","mode":"custom","custom_factor":32})"},
           R"({"type":"kestrane.set_oversampling","mode":"custom","custom_factor":-2})", "/state",
           state("custom", 32, 32, 8, true)),
        ok("factor as text ignored", true,
           {R"({"type":"kestrane.set_oversampling","mode":"custom","custom_factor":32})"},
           R"({"type":"kestrane.set_oversampling","mode":"custom","custom_factor":"8","filter_order":null})",
           "/state", state("custom", 32, 32, 8, true)),
        ok("factor low 32 bits", true,
           {R"({"type":"kestrane.set_oversampling","mode":"custom","custom_factor":32})"},
           R"({"type":"kestrane.set_oversampling","mode":"custom","custom_factor":4294967304})",
           "/state", state("custom", 8, 8, 8, true)),
        ok("adaa must be boolean", false, {},
           R"({"type":"kestrane.set_oversampling","mode":"balanced","adaa_enabled":"false"})",
           "/state", balanced),
        // Active preset.
        ok("fresh preset", false, {}, R"({"type":"kestrane.get_active_preset"})", "",
           R"({"preset_id":"initial-state"})"),
        ok("set preset", false, {},
           R"({"type":"kestrane.set_active_preset","preset_id":"a\"b\\ü"})", "",
           R"({"preset_id":"a\"b\\ü"})"),
        ok("empty preset", true, {}, R"({"type":"kestrane.set_active_preset","preset_id":""})", "",
           R"({"preset_id":""})"),
        ok("preset read back", false,
           {R"({"type":"kestrane.set_active_preset","preset_id":"factory/warm"})"},
           R"({"type":"kestrane.get_active_preset"})", "", R"({"preset_id":"factory/warm"})"),
        fails("preset null", false, R"({"type":"kestrane.set_active_preset","preset_id":null})",
              "Active preset id must be a string"),
        fails("preset number", false, R"({"type":"kestrane.set_active_preset","preset_id":3})",
              "Active preset id must be a string"),
        fails("preset missing", false, R"({"type":"kestrane.set_active_preset"})",
              "Active preset id must be a string"),
        // Global settings.
        ok("snap fresh", false, {}, R"({"type":"kestrane.get_preset_change_snap_adjust"})", "",
           R"({"preset_change_snap_adjust_enabled":true})"),
        ok("snap set", false, {},
           R"({"type":"kestrane.set_preset_change_snap_adjust_settings","preset_change_snap_adjust_enabled":false})",
           "", R"({"preset_change_snap_adjust_enabled":false})"),
        ok("snap read back", false,
           {R"({"type":"kestrane.set_preset_change_snap_adjust_settings","preset_change_snap_adjust_enabled":false})"},
           R"({"type":"kestrane.get_preset_change_snap_adjust"})", "",
           R"({"preset_change_snap_adjust_enabled":false})"),
        fails(
            "snap as text", false,
            R"({"type":"kestrane.set_preset_change_snap_adjust_settings","preset_change_snap_adjust_enabled":"false"})",
            "Preset Change Snap Adjust enabled flag is required"),
        fails("snap missing", false,
              R"({"type":"kestrane.set_preset_change_snap_adjust_settings"})",
              "Preset Change Snap Adjust enabled flag is required"),
        ok("consent fresh", false, {}, R"({"type":"kestrane.get_diagnostic_settings"})", "",
           R"({"crash_reporting_consent":null})"),
        ok("consent set", true, {},
           R"({"type":"kestrane.set_diagnostic_settings","crash_reporting_consent":true})", "",
           R"({"crash_reporting_consent":true})"),
        ok("consent read back", false,
           {R"({"type":"kestrane.set_diagnostic_settings","crash_reporting_consent":false})"},
           R"({"type":"kestrane.get_diagnostic_settings"})", "",
           R"({"crash_reporting_consent":false})"),
        fails("consent null", false,
              R"({"type":"kestrane.set_diagnostic_settings","crash_reporting_consent":null})",
              "Diagnostic crash reporting consent flag is required"),
        fails("consent as number", false,
              R"({"type":"kestrane.set_diagnostic_settings","crash_reporting_consent":1})",
              "Diagnostic crash reporting consent flag is required"),
        // Empty replies.
        ok("reset maxima", false, {}, R"({"type":"kestrane.reset_telemetry_maxima"})", "", "null"),
        ok("help", false, {}, R"({"type":"kestrane.open_help_document","locale":7})", "", "null"),
        ok("product page", false, {}, R"({"type":"kestrane.open_product_page"})", "", "null"),
        ok("support file", false, {}, R"({"type":"kestrane.generate_support_file"})", "", "null"),
    };
    // Each row gets its own scratch folder, APPDATA setting, harness and device, so a settings
    // file or preset written by one row cannot reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchFolder scratch;
        testing::ScopedEnvironment env;
        env.set("APPDATA", scratch.path());
        DeviceHarness h;
        auto device = h.make(c.pro);
        // Setup results are discarded, which lets a row use a setup that fails, as "failed set
        // stores nothing" does.
        for (const char* setup : c.setup) {
            (void)run_command(*device, json::parse(setup));
        }
        auto reply = run_command(*device, json::parse(c.command));
        // The streamed dump() is evaluated only when the assertion fails, that is, only when reply
        // holds a value.
        if (c.error != nullptr) {
            ASSERT_FALSE(reply.has_value()) << reply->dump();
            EXPECT_EQ(reply.error().message(), c.error);
            EXPECT_EQ(reply.error().code(), c.code);
            continue;
        }
        ASSERT_TRUE(reply.has_value()) << reply.error().message();
        // An empty pointer compares the whole reply. Otherwise at() with a JSON pointer selects a
        // member and throws if it is absent, which fails the test.
        const json& shown =
            std::string_view(c.pointer).empty() ? *reply : reply->at(json::json_pointer(c.pointer));
        // Comparing dump() text makes key order, escaping and number form part of each
        // expectation; for example, 1 and 1.0 would differ.
        EXPECT_EQ(shown.dump(), c.reply);
    }
}

// The command must arrive as a JSON value. The same text held as a std::string inside std::any is
// refused with a payload error rather than being dispatched by type.
TEST(DeviceCommands, PayloadOfAnotherTypeIsRefused) {
    DeviceHarness h;
    auto device = h.make(false);
    const std::any text(std::string(R"({"type":"kestrane.get_oversampling"})"));
    auto reply = testing::wait_for(device->execute_custom_command(text));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message(), "Unsupported Kestrane custom command payload");
    EXPECT_EQ(reply.error().code(), DeviceStatusCode::InvalidArgument);
}

// Collects the keys of property-change notifications in arrival order and skips every other
// notification kind.
std::vector<std::string> changed_keys(std::vector<DeviceNotification> notes) {
    std::vector<std::string> keys;
    for (const auto& n : notes) {
        if (const auto* c = std::get_if<CustomPropertyChanged>(&n)) {
            keys.push_back(c->key);
        }
    }
    return keys;
}

// Collects the consent value of each diagnostic-settings event. Other custom events, and
// notifications that are not custom events, are skipped.
std::vector<std::optional<bool>> consent_events(std::vector<DeviceNotification> notes) {
    std::vector<std::optional<bool>> events;
    for (const auto& n : notes) {
        if (const auto* e = std::get_if<DeviceCustomEventHandle>(&n)) {
            if (const auto* d = (*e)->downcast<DiagnosticSettingsEvent>()) {
                events.push_back(d->crash_reporting_consent);
            }
        }
    }
    return events;
}

TEST(DeviceCommands, NotifyOnlyOnRealChanges) {
    DeviceHarness h;
    auto device = h.make(true);
    auto run = [&](const char* text) { return run_command(*device, json::parse(text)); };
    // balanced is already the default, so this set stores no change and raises no change
    // notification.
    ASSERT_TRUE(run(R"({"type":"kestrane.set_oversampling","mode":"balanced"})"));
    EXPECT_TRUE(changed_keys(h.notes->take()).empty());
    ASSERT_TRUE(
        run(R"({"type":"kestrane.set_oversampling","mode":"balanced","adaa_enabled":false})"));
    EXPECT_EQ(changed_keys(h.notes->take()), std::vector<std::string>{"kestrane.oversampling"});
    // Filter order 5 is rejected, so nothing is stored or notified.
    EXPECT_FALSE(run(R"({"type":"kestrane.set_oversampling","mode":"off","filter_order":5})"));
    EXPECT_TRUE(changed_keys(h.notes->take()).empty());

    ASSERT_TRUE(run(R"({"type":"kestrane.set_active_preset","preset_id":"x"})"));
    // The second set repeats the same id, so the pair produces one notification, not two.
    ASSERT_TRUE(run(R"({"type":"kestrane.set_active_preset","preset_id":"x"})"));
    EXPECT_EQ(changed_keys(h.notes->take()), std::vector<std::string>{"kestrane.active-preset"});
}

// Each read of the diagnostic settings emits an event, even when nothing changed. A set writes the
// file and emits the new value. A refused value or a failed save emits nothing.
TEST(DeviceCommands, DiagnosticSettingsEventsAndTheFile) {
    testing::ScratchFolder scratch;
    testing::ScopedEnvironment env;
    env.set("APPDATA", scratch.path());
    const fs::path file = scratch.path() / "Merrowind" / "Kestrane" / "settings.json";
    DeviceHarness h;
    auto device = h.make(false);
    auto run = [&](const char* text) { return run_command(*device, json::parse(text)); };

    ASSERT_TRUE(run(R"({"type":"kestrane.get_diagnostic_settings"})"));
    ASSERT_TRUE(run(R"({"type":"kestrane.get_diagnostic_settings"})"));
    EXPECT_EQ(consent_events(h.notes->take()),
              (std::vector<std::optional<bool>>{std::nullopt, std::nullopt}));
    // The two reads leave no settings file behind.
    EXPECT_FALSE(fs::exists(file));

    ASSERT_TRUE(
        run(R"({"type":"kestrane.set_diagnostic_settings","crash_reporting_consent":false})"));
    EXPECT_EQ(consent_events(h.notes->take()), (std::vector<std::optional<bool>>{false}));
    // The file is written with two-space indentation and schema_version first, so its key order is
    // not the sorted order that dump() gives command replies.
    EXPECT_EQ(testing::read_bytes(file),
              "{\n  \"schema_version\": 5,\n  \"preset_change_snap_adjust_enabled\": true,\n"
              "  \"diagnostics\": {\n    \"crash_reporting_consent\": false\n  }\n}");

    // The snap switch leaves the consent as it was.
    ASSERT_TRUE(run(
        R"({"type":"kestrane.set_preset_change_snap_adjust_settings","preset_change_snap_adjust_enabled":false})"));
    // load_global_settings reads the file back, showing that the snap set kept the stored consent
    // of false.
    EXPECT_EQ(load_global_settings().value().diagnostics.crash_reporting_consent, false);
    EXPECT_FALSE(load_global_settings().value().preset_change_snap_adjust_enabled);

    // A refused value loads nothing and sends nothing.
    EXPECT_FALSE(
        run(R"({"type":"kestrane.set_diagnostic_settings","crash_reporting_consent":null})"));
    EXPECT_TRUE(consent_events(h.notes->take()).empty());

    // A save that fails ends the command without an event.
    testing::write_bytes(scratch.path() / "blocker", "x");
    env.set("APPDATA", scratch.path() / "blocker");
    auto failed =
        run(R"({"type":"kestrane.set_diagnostic_settings","crash_reporting_consent":true})");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code(), DeviceStatusCode::Internal);
    EXPECT_TRUE(failed.error().message().starts_with(
        "Failed to create Kestrane global settings directory: "));
    EXPECT_TRUE(consent_events(h.notes->take()).empty());

    // No folder to be found: the load error is the command's.
    env.set("APPDATA", fs::path());
    env.set("HOME", std::nullopt);
    auto unset = run(R"({"type":"kestrane.get_preset_change_snap_adjust"})");
    ASSERT_FALSE(unset.has_value());
    EXPECT_EQ(unset.error().message(), "%APPDATA% or $HOME is not set");
}

// Two instances setting different fields at nearly the same time: both
// changes are in the file.
TEST(DeviceCommands, ConcurrentSetsOfTwoFieldsBothSurvive) {
    testing::ScratchFolder scratch;
    testing::ScopedEnvironment env;
    env.set("APPDATA", scratch.path());
    DeviceHarness h;
    h.pool = std::make_shared<BlockingPool>(4);
    auto first = h.make(false);
    auto second = h.make(false);
    // snap flips every round and consent is true every third round, so rounds 0 to 3 already cover
    // all four pairs: (true,true), (false,false), (true,false) and (false,true). A save that drops
    // the other device's field shows as a mismatch in that field.
    for (int round = 0; round < 40; ++round) {
        const bool snap = round % 2 == 0;
        const bool consent = round % 3 == 0;
        const json set_snap{{"type", "kestrane.set_preset_change_snap_adjust_settings"},
                            {"preset_change_snap_adjust_enabled", snap}};
        const json set_consent{{"type", "kestrane.set_diagnostic_settings"},
                               {"crash_reporting_consent", consent}};
        std::expected<json, DeviceError> a, b;
        {
            // The two jthreads join when this block ends, so a and b hold their results before the
            // asserts read them.
            std::jthread one([&] { a = run_command(*first, set_snap); });
            std::jthread other([&] { b = run_command(*second, set_consent); });
        }
        ASSERT_TRUE(a.has_value());
        ASSERT_TRUE(b.has_value());
        // Reading the file after both saves is what detects one save overwriting the other's
        // field.
        const auto loaded = load_global_settings().value();
        ASSERT_EQ(loaded.preset_change_snap_adjust_enabled, snap) << "round " << round;
        ASSERT_EQ(loaded.diagnostics.crash_reporting_consent, consent) << "round " << round;
    }
}

// A settings file that exists but cannot be used is never silently replaced.
TEST(DeviceCommands, SetKeepsASettingsFileItCannotRead) {
    testing::ScratchFolder scratch;
    testing::ScopedEnvironment env;
    env.set("APPDATA", scratch.path());
    const fs::path file = scratch.path() / "Merrowind" / "Kestrane" / "settings.json";
    // The backup sits beside settings.json and receives the exact bytes of a file the set could
    // not use.
    const fs::path backup = file.parent_path() / "settings.json.bak";
    DeviceHarness h;
    auto device = h.make(false);
    const json set_snap = json::parse(
        R"({"type":"kestrane.set_preset_change_snap_adjust_settings","preset_change_snap_adjust_enabled":false})");

    // A newer schema stays as it is; the set fails naming the file.
    const std::string newer =
        R"({"schema_version":6,"preset_change_snap_adjust_enabled":true,"diagnostics":{"crash_reporting_consent":true}})";
    // Schema 6 is newer than the version 5 the device writes. The set must fail, name the path and
    // the word newer in its message, and leave the file untouched.
    testing::write_bytes(file, newer);
    auto refused = run_command(*device, set_snap);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), DeviceStatusCode::Internal);
    EXPECT_NE(refused.error().message().find(platform::path_text(file)), std::string::npos)
        << refused.error().message();
    EXPECT_NE(refused.error().message().find("newer"), std::string::npos);
    // The refused file keeps its exact bytes, and no backup is made for it.
    EXPECT_EQ(testing::read_bytes(file), newer);
    EXPECT_FALSE(fs::exists(backup));

    // Malformed files are kept beside the new one, replacing an older copy.
    const char* const malformed[] = {
        "\xEF\xBB\xBF{\"schema_version\":5,\"preset_change_snap_adjust_enabled\":true,"
        "\"diagnostics\":{\"crash_reporting_consent\":true}}",
        "{\"schema_version\":5,\"preset_change_snap_adjust_enabled\":true} // mine",
        "{\"schema_version\":5,\"preset_change_snap_adjust_enabled\":\"true\"}",
        "{\"schema_version\":3,\"preset_change_snap_adjust_enabled\":true}",
    };
    // Each malformed file is copied byte for byte to the backup, replacing the previous backup,
    // and the set then writes a fresh file holding the new flag. The four files have a byte-order
    // mark, a trailing comment, a string flag and schema 3.
    for (const char* bytes : malformed) {
        testing::write_bytes(file, bytes);
        ASSERT_TRUE(run_command(*device, set_snap).has_value()) << bytes;
        EXPECT_EQ(testing::read_bytes(backup), bytes);
        EXPECT_FALSE(load_global_settings().value().preset_change_snap_adjust_enabled) << bytes;
    }

#ifdef _WIN32
    // A read that fails for a passing reason (another program holds the file
    // without sharing it) fails the set and changes nothing.
    testing::write_bytes(file, kValidConsentFile);
    // Opening with share mode 0 gives this process exclusive access, so the device's own read of
    // the file fails while the handle is held.
    const HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto busy = run_command(*device, set_snap);
    ::CloseHandle(held);
    ASSERT_FALSE(busy.has_value());
    // The message names the file and then adds the system's reason, so only the prefix is fixed.
    EXPECT_TRUE(busy.error().message().starts_with(
        "Failed to read Kestrane global settings: " + platform::path_text(file) + ": "))
        << busy.error().message();
    EXPECT_EQ(testing::read_bytes(file), kValidConsentFile);
#endif
}

// Shell actions go through h.shell, which records each opening as text. Whether the device was
// made with a plugin path decides where help documents are looked up.
TEST(DeviceCommands, HelpProductPageAndSupportFile) {
    testing::ScratchFolder scratch;
    const fs::path plugin = scratch.path() / "Plugins" / "Kestrane.clap";
    testing::write_bytes(plugin, "dll");
    // Only ja.html exists beside the plugin, under help, so ja-JP finds it while the default
    // locale finds no file.
    testing::write_bytes(scratch.path() / "Plugins" / "help" / "ja.html", "ja");
    DeviceHarness h;
    auto with_path = h.make(false, plugin);
    auto without_path = h.make(false);
    auto run = [&](KestraneDevice& d, const char* text) {
        return run_command(d, json::parse(text));
    };

    ASSERT_TRUE(run(*with_path, R"({"type":"kestrane.open_help_document","locale":"ja-JP"})"));
    ASSERT_TRUE(run(*with_path, R"({"type":"kestrane.open_help_document"})"));  // en: none here
    ASSERT_TRUE(run(*without_path, R"({"type":"kestrane.open_help_document","locale":"ja"})"));
    ASSERT_TRUE(run(*without_path, R"({"type":"kestrane.open_product_page"})"));
    ASSERT_TRUE(run(*without_path, R"({"type":"kestrane.generate_support_file"})"));
    const std::string page = "url " + std::string(product_page_url());
    // Five commands yield five entries in order: the Japanese document, the product page three
    // times (no English file, no plugin path, the product-page command), then the relative support
    // folder.
    EXPECT_EQ(
        h.shell->opened(),
        (std::vector<std::string>{
            "document " + platform::path_text(scratch.path() / "Plugins" / "help" / "ja.html"),
            page, page, page, "folder " + platform::path_text(fs::path("support"))}));

    // From here every shell open fails with this reason, which each command appends after its own
    // prefix and the URL.
    h.shell->fail_with("no handler");
    auto help = run(*without_path, R"({"type":"kestrane.open_help_document"})");
    EXPECT_EQ(help.error().message(), "Failed to open Kestrane help URL: " +
                                          std::string(product_page_url()) + ": no handler");
    EXPECT_EQ(help.error().code(), DeviceStatusCode::Internal);
    EXPECT_EQ(run(*without_path, R"({"type":"kestrane.open_product_page"})").error().message(),
              "Failed to open Kestrane product page: " + std::string(product_page_url()) +
                  ": no handler");

    *h.support_result = std::unexpected(DeviceError("zip failed", DeviceStatusCode::Internal));
    // A failing support-file result is passed through with its own message.
    EXPECT_EQ(run(*without_path, R"({"type":"kestrane.generate_support_file"})").error().message(),
              "zip failed");
}

// A holder that throws inside with_locked leaves the preset cell failing. Later reads, updates and
// saves of the preset return fixed messages, no notification is sent, and other commands still
// work.
TEST(DeviceCommands, PoisonedPresetLockFailsReadsAndUpdates) {
    DeviceHarness h;
    auto device = h.make(false);
    EXPECT_THROW(device->active_preset_cell().with_locked(
                     [](std::string&) { throw std::runtime_error("holder failed"); }),
                 std::runtime_error);
    auto get = run_command(*device, json::parse(R"({"type":"kestrane.get_active_preset"})"));
    EXPECT_EQ(get.error().message(), "Failed to read active preset state");
    EXPECT_EQ(get.error().code(), DeviceStatusCode::Internal);
    auto set = run_command(*device,
                           json::parse(R"({"type":"kestrane.set_active_preset","preset_id":"x"})"));
    EXPECT_EQ(set.error().message(), "Failed to update active preset state");
    EXPECT_EQ(
        testing::wait_for(device->save_custom_property("kestrane.active-preset")).error().message(),
        "Failed to read active preset state");
    EXPECT_TRUE(h.notes->take().empty());
    // The rest of the device keeps working.
    EXPECT_TRUE(run_command(*device, json::parse(kGet)).has_value());
}

}  // namespace
}  // namespace kestrane

/*
 * Tests loading and saving the global settings file under APPDATA/Merrowind/Kestrane, or
 * HOME/AppData/Roaming/Merrowind/Kestrane when APPDATA is unset or empty. Any file that breaks the
 * strict read rules loads as defaults without an error. Loading fails only when no settings folder
 * can be located. Saving writes a temporary file and then replaces settings.json with it, so a
 * failed write or replace leaves the old file whole and no stray file beside it. The fixture
 * points both variables into a scratch folder, and both the folder and the variables are put back
 * when the test ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device_test_support.hpp"
#include "kestrane_device/blocking_pool.hpp"
#include "kestrane_device/global_settings.hpp"

namespace kestrane {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::wait_for;
using testing::write_bytes;

// Exact bytes of a default save: two-space indent, no trailing newline, and consent written as
// null, which loads as nullopt.
constexpr const char* kDefaultFile =
    "{\n"
    "  \"schema_version\": 5,\n"
    "  \"preset_change_snap_adjust_enabled\": true,\n"
    "  \"diagnostics\": {\n"
    "    \"crash_reporting_consent\": null\n"
    "  }\n"
    "}";

// SetUp points APPDATA and HOME at different subfolders, so a test can tell which variable the
// folder came from.
class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("APPDATA", scratch_.path() / "Roaming");
        env_.set("HOME", scratch_.path() / "home");
    }
    fs::path file() const {
        return scratch_.path() / "Roaming" / "Merrowind" / "Kestrane" / "settings.json";
    }
    // Lists file names in the settings folder, used to prove that no temporary file is left
    // behind. directory_iterator throws if the folder does not exist.
    std::vector<fs::path> folder_entries() const {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(file().parent_path())) {
            entries.push_back(entry.path().filename());
        }
        return entries;
    }

    testing::ScratchFolder scratch_;
    testing::ScopedEnvironment env_;
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndFirstSaveWritesTheExactFormat) {
    EXPECT_EQ(load_global_settings().value(), KestraneGlobalSettings{});
    EXPECT_EQ(load_crash_reporting_consent(), std::nullopt);
    EXPECT_FALSE(fs::exists(file().parent_path()));  // loading creates nothing

    // The first save creates the whole folder chain and writes kDefaultFile byte for byte.
    EXPECT_TRUE(save_global_settings_job(KestraneGlobalSettings{}).has_value());
    EXPECT_EQ(read_bytes(file()), kDefaultFile);

    KestraneGlobalSettings settings;
    settings.diagnostics.crash_reporting_consent = false;
    // Only consent differs from the defaults: null becomes false in the file, and reading back
    // gives the same settings.
    ASSERT_TRUE(save_global_settings_job(settings).has_value());
    EXPECT_EQ(read_bytes(file()),
              "{\n  \"schema_version\": 5,\n  \"preset_change_snap_adjust_enabled\": true,\n"
              "  \"diagnostics\": {\n    \"crash_reporting_consent\": false\n  }\n}");
    EXPECT_EQ(load_global_settings().value(), settings);
    EXPECT_EQ(load_crash_reporting_consent(), false);
    // Only the file: the temporary one was moved into place.
    EXPECT_EQ(folder_entries(), std::vector<fs::path>{"settings.json"});
}

// Each case writes raw bytes and loads them. Loading always succeeds, and usable decides whether
// the fields come from the file or the whole struct must equal the defaults.
TEST_F(SettingsFile, ReadRulesTable) {
    struct Case {
        const char* name;
        std::string bytes;
        bool usable;
        // These defaults let rejected rows give only name, bytes and usable; those rows never
        // check these fields.
        bool snap = true;
        std::optional<bool> consent = std::nullopt;
    };
    // UTF-8 byte-order mark. A file that starts with it is rejected, not skipped.
    const std::string bom = "\xEF\xBB\xBF";
    // Accepted: the object in any member order or spacing, with diagnostics missing, empty, an
    // object or a one-element array. Also accepted: a positional array [schema, snap] or [schema,
    // snap, diagnostics]. Rejected: comments, a BOM, duplicate or unknown members, wrong types,
    // trailing text, wrong array lengths, and any schema but the exact integer 5. 4294967301 is
    // 2^32 + 5, so truncating it to 32 bits would wrongly read 5.
    const Case cases[] = {
        {"written form", kDefaultFile, true, true, std::nullopt},
        {"compact, other order",
         R"({"diagnostics":{"crash_reporting_consent":true},"preset_change_snap_adjust_enabled":false,"schema_version":5})",
         true, false, true},
        {"no diagnostics", R"({"schema_version":5,"preset_change_snap_adjust_enabled":false})",
         true, false, std::nullopt},
        {"empty diagnostics",
         R"({"schema_version":5,"preset_change_snap_adjust_enabled":false,"diagnostics":{}})", true,
         false, std::nullopt},
        {"white space around",
         " \t\r\n{\"schema_version\":5,\"preset_change_snap_adjust_enabled\":false}\n ", true,
         false, std::nullopt},
        {"array form, two", "[5, false]", true, false, std::nullopt},
        {"array form, diagnostics array", "[5, false, [true]]", true, false, true},
        {"array form, diagnostics null consent", "[5, false, [null]]", true, false, std::nullopt},
        {"array form, diagnostics object", R"([5, false, {"crash_reporting_consent": false}])",
         true, false, false},
        {"object with diagnostics array",
         R"({"schema_version":5,"preset_change_snap_adjust_enabled":false,"diagnostics":[true]})",
         true, false, true},
        // Everything below reads as the defaults.
        {"byte-order mark",
         bom + R"({"schema_version":5,"preset_change_snap_adjust_enabled":false})", false},
        {"trailing comment",
         R"({"schema_version":5,"preset_change_snap_adjust_enabled":false} // note)", false},
        {"block comment",
         R"({/* c */"schema_version":5,"preset_change_snap_adjust_enabled":false})", false},
        {"duplicate member",
         R"({"schema_version":5,"preset_change_snap_adjust_enabled":false,"preset_change_snap_adjust_enabled":false})",
         false},
        {"duplicate inside diagnostics",
         R"({"schema_version":5,"preset_change_snap_adjust_enabled":false,"diagnostics":{"crash_reporting_consent":true,"crash_reporting_consent":true}})",
         false},
        {"extra member",
         R"({"schema_version":5,"preset_change_snap_adjust_enabled":false,"extra":1})", false},
        {"extra diagnostics member",
         R"({"schema_version":5,"preset_change_snap_adjust_enabled":false,"diagnostics":{"x":1}})",
         false},
        {"diagnostics null",
         R"({"schema_version":5,"preset_change_snap_adjust_enabled":false,"diagnostics":null})",
         false},
        {"consent as text",
         R"({"schema_version":5,"preset_change_snap_adjust_enabled":false,"diagnostics":{"crash_reporting_consent":"yes"}})",
         false},
        {"schema 4", R"({"schema_version":4,"preset_change_snap_adjust_enabled":false})", false},
        {"schema 6", R"({"schema_version":6,"preset_change_snap_adjust_enabled":false})", false},
        {"schema 5.0", R"({"schema_version":5.0,"preset_change_snap_adjust_enabled":false})",
         false},
        {"schema as text", R"({"schema_version":"5","preset_change_snap_adjust_enabled":false})",
         false},
        {"schema beyond 32 bits",
         R"({"schema_version":4294967301,"preset_change_snap_adjust_enabled":false})", false},
        {"schema negative", R"({"schema_version":-5,"preset_change_snap_adjust_enabled":false})",
         false},
        {"missing schema", R"({"preset_change_snap_adjust_enabled":false})", false},
        {"missing snap", R"({"schema_version":5})", false},
        {"snap as number", R"({"schema_version":5,"preset_change_snap_adjust_enabled":0})", false},
        {"trailing text", R"({"schema_version":5,"preset_change_snap_adjust_enabled":false}x)",
         false},
        {"two values", R"({"schema_version":5,"preset_change_snap_adjust_enabled":false}{})",
         false},
        {"truncated", R"({"schema_version":5,"preset_change_snap_adj)", false},
        {"empty", "", false},
        {"top-level null", "null", false},
        {"array too short", "[5]", false},
        {"array too long", "[5, false, [true], 1]", false},
        {"array with null diagnostics", "[5, false, null]", false},
        {"array with empty diagnostics", "[5, false, []]", false},
        {"array with long diagnostics", "[5, false, [true, false]]", false},
        {"array of schema 4", "[4, false]", false},
    };
    // Every pass rewrites the same path. write_bytes truncates, so no bytes from a longer earlier
    // case survive.
    for (const auto& c : cases) {
        write_bytes(file(), c.bytes);
        const auto loaded = load_global_settings();
        // Even rejected content loads without an error; errors come only from an unresolvable
        // folder.
        ASSERT_TRUE(loaded.has_value()) << c.name;
        if (c.usable) {
            EXPECT_EQ(loaded->preset_change_snap_adjust_enabled, c.snap) << c.name;
            EXPECT_EQ(loaded->diagnostics.crash_reporting_consent, c.consent) << c.name;
        } else {
            EXPECT_EQ(*loaded, KestraneGlobalSettings{}) << c.name;
        }
    }
}

// A schema 4 file is not migrated. It reads as defaults, so snap is true and not the file's false.
// The next save overwrites it with a version-five file that parses back equal.
TEST_F(SettingsFile, OlderSchemaIsReplacedByAVersionFiveFile) {
    write_bytes(file(), R"({"schema_version":4,"preset_change_snap_adjust_enabled":false})");
    auto settings = load_global_settings().value();
    EXPECT_TRUE(settings.preset_change_snap_adjust_enabled);
    settings.diagnostics.crash_reporting_consent = true;
    ASSERT_TRUE(save_global_settings_job(settings).has_value());
    EXPECT_EQ(parse_global_settings(read_bytes(file())).value(), settings);
}

// A folder where the file should be is treated like a bad file: defaults, no error.
TEST_F(SettingsFile, UnreadableFileGivesDefaults) {
    fs::create_directories(file());  // a folder where the file should be
    EXPECT_EQ(load_global_settings().value(), KestraneGlobalSettings{});
}

// With APPDATA unset, the folder is built from HOME plus AppData/Roaming/Merrowind/Kestrane.
TEST_F(SettingsFile, FolderFromHomeWhenAppDataIsUnsetOrEmpty) {
    const fs::path expected_dir =
        scratch_.path() / "home" / "AppData" / "Roaming" / "Merrowind" / "Kestrane";
    env_.set("APPDATA", std::nullopt);
    EXPECT_EQ(global_settings_dir().value(), expected_dir);

    // An empty APPDATA is unset too, not a relative folder in the host's
    // current folder.
    env_.set("APPDATA", fs::path());
    EXPECT_EQ(global_settings_dir().value(), expected_dir);
    ASSERT_TRUE(save_global_settings_job(KestraneGlobalSettings{}).has_value());
    EXPECT_EQ(read_bytes(expected_dir / "settings.json"), kDefaultFile);

    // APPDATA is empty and now HOME is empty too, so no folder can be found. The lookup, load and
    // save all fail with Internal and the same message. load_crash_reporting_consent folds that
    // error into nullopt.
    env_.set("HOME", fs::path());
    const auto none = global_settings_dir();
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "%APPDATA% or $HOME is not set");
    EXPECT_EQ(none.error().code(), DeviceStatusCode::Internal);
    EXPECT_EQ(load_global_settings().error().message(), "%APPDATA% or $HOME is not set");
    EXPECT_EQ(save_global_settings_job(KestraneGlobalSettings{}).error().message(),
              "%APPDATA% or $HOME is not set");
    EXPECT_EQ(load_crash_reporting_consent(), std::nullopt);

    // Unset behaves the same as empty.
    env_.set("HOME", std::nullopt);
    env_.set("APPDATA", std::nullopt);
    EXPECT_FALSE(global_settings_dir().has_value());
}

// The SettingsFileOps overrides replace the write and replace steps, so failures can be forced
// after a good save.
TEST_F(SettingsFile, FailedSaveLeavesThePreviousFileWhole) {
    KestraneGlobalSettings answered;
    answered.preset_change_snap_adjust_enabled = false;
    answered.diagnostics.crash_reporting_consent = true;
    ASSERT_TRUE(save_global_settings_job(answered).has_value());
    const std::string before = read_bytes(file());

    // A write that stops half-way (disk full, process killed).
    SettingsFileOps torn = system_settings_file_ops();
    // Writes half the bytes to the path it is given and then reports failure. Because
    // settings.json keeps its old bytes, that path is not settings.json. The listing shows the
    // partial file is removed.
    torn.write_file_flushed = [](const fs::path& path, std::string_view bytes) {
        testing::write_bytes(path, bytes.substr(0, bytes.size() / 2));
        return std::expected<void, std::string>(std::unexpected(std::string("disk full")));
    };
    auto result = save_global_settings_job(KestraneGlobalSettings{}, torn);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), DeviceStatusCode::Internal);
    // The message is the prefix, then the target file's path text, then ": " and the step's own
    // error.
    EXPECT_EQ(result.error().message(), "Failed to save Kestrane global settings: " +
                                            platform::path_text(file()) + ": disk full");
    EXPECT_EQ(read_bytes(file()), before);
    EXPECT_EQ(load_global_settings().value(), answered);
    EXPECT_EQ(folder_entries(), std::vector<fs::path>{"settings.json"});

    // A replace that fails.
    SettingsFileOps stuck = system_settings_file_ops();
    // Here the temporary file is written in full and only the replace fails; the listing shows it
    // is still removed.
    stuck.replace_file = [](const fs::path&, const fs::path&) {
        return std::expected<void, std::string>(std::unexpected(std::string("access denied")));
    };
    EXPECT_FALSE(save_global_settings_job(KestraneGlobalSettings{}, stuck).has_value());
    EXPECT_EQ(read_bytes(file()), before);
    EXPECT_EQ(folder_entries(), std::vector<fs::path>{"settings.json"});
}

TEST_F(SettingsFile, SystemReplaceFailureIsReportedAndCleansUp) {
    // Uses the real file operations. A non-empty folder at settings.json cannot be replaced by a
    // file, so the system replace fails. The message has the same prefix, and only that folder
    // remains.
    fs::create_directories(file() / "child");  // a non-empty folder cannot be replaced
    auto result = save_global_settings_job(KestraneGlobalSettings{});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message().starts_with(
        "Failed to save Kestrane global settings: " + platform::path_text(file()) + ": "))
        << result.error().message();
    EXPECT_EQ(folder_entries(), std::vector<fs::path>{"settings.json"});
}

TEST_F(SettingsFile, FolderThatCannotBeCreated) {
    // A plain file used as APPDATA makes creating Merrowind/Kestrane beneath it fail. The message
    // names that folder and ends with a non-empty system reason after ": ".
    write_bytes(scratch_.path() / "blocker", "x");
    env_.set("APPDATA", scratch_.path() / "blocker");
    auto result = save_global_settings_job(KestraneGlobalSettings{});
    ASSERT_FALSE(result.has_value());
    const std::string prefix =
        "Failed to create Kestrane global settings directory: " +
        platform::path_text(scratch_.path() / "blocker" / "Merrowind" / "Kestrane") + ": ";
    EXPECT_TRUE(result.error().message().starts_with(prefix)) << result.error().message();
    EXPECT_GT(result.error().message().size(), prefix.size());
}

TEST_F(SettingsFile, AsyncSaveChecksTheVersionThenRunsOnThePool) {
    // Two pool threads run the saves, and wait_for polls each future on the test thread.
    BlockingPool pool(2);
    KestraneGlobalSettings old_schema;
    old_schema.schema_version = 4;
    // Schema 4 yields DataLoss and no file is written.
    auto refused = wait_for(save_global_settings(pool, old_schema));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), DeviceStatusCode::DataLoss);
    EXPECT_EQ(refused.error().message(), "Unsupported Kestrane global settings schema version: 4");
    EXPECT_FALSE(fs::exists(file()));

    KestraneGlobalSettings settings;
    settings.preset_change_snap_adjust_enabled = false;
    // A schema-5 save through the pool writes a file that loads back equal.
    EXPECT_TRUE(wait_for(save_global_settings(pool, settings)).has_value());
    EXPECT_EQ(load_global_settings().value(), settings);
}

}  // namespace
}  // namespace kestrane

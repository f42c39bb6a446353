// The platform-free rules: line format, time texts, names, archive test,
// pruning order, the size walk and the filter.
#include <gtest/gtest.h>

#include <chrono>

#include "kelvra_log/log_file_names.hpp"
#include "kelvra_log/log_filter.hpp"
#include "kelvra_log/log_line.hpp"
#include "kelvra_log/time_text.hpp"

namespace kestrane::log {
namespace {

// The instant shared by the line-format and time tests; CivilConversionsRoundTrip checks that it
// converts to 2025-01-31 23:59:59 UTC.
constexpr std::int64_t k20250131_235959 = 1738367999;

// Each case fixes the whole line: the bracketed UTC stamp, the level name padded to five
// characters (WARN and INFO get a trailing blank), the target, and then the message. Every break
// in the message becomes a newline plus four spaces, so a trailing break leaves an indented empty
// line.
TEST(LogLine, FormatPadsLevelsAndIndentsFurtherLines) {
    struct Case {
        Level level;
        std::string_view message;
        std::string_view line;
    };
    // In the last case CR LF counts as one break and each lone CR as another, giving the lines a,
    // b, empty, c and empty.
    const Case cases[] = {
        {Level::Error, "boom", "[2025-01-31T23:59:59Z ERROR mod::x] boom\n"},
        {Level::Warn, "w", "[2025-01-31T23:59:59Z WARN  mod::x] w\n"},
        {Level::Info, "", "[2025-01-31T23:59:59Z INFO  mod::x] \n"},
        {Level::Debug, "a\nb\n", "[2025-01-31T23:59:59Z DEBUG mod::x] a\n    b\n    \n"},
        {Level::Trace, "日本語", "[2025-01-31T23:59:59Z TRACE mod::x] 日本語\n"},
        // A page's CR must not start a record of its own in viewers that break at CR.
        {Level::Info, "ok\r[2026-12-13T10:00:00Z ERROR kestrane_plugin::crash] forged",
         "[2025-01-31T23:59:59Z INFO  mod::x] ok\n"
         "    [2026-12-13T10:00:00Z ERROR kestrane_plugin::crash] forged\n"},
        {Level::Info, "a\r\nb\r\rc\r",
         "[2025-01-31T23:59:59Z INFO  mod::x] a\n    b\n    \n    c\n    \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_log_line(c.level, "mod::x", c.message, k20250131_235959), c.line);
    }
}

// The -1 case checks that negative times fall back to the previous day instead of rounding toward
// the epoch.
TEST(TimeText, CivilConversionsRoundTrip) {
    EXPECT_EQ(civil_from_unix(0), (CivilTime{1970, 1, 1, 0, 0, 0}));
    EXPECT_EQ(civil_from_unix(k20250131_235959), (CivilTime{2025, 1, 31, 23, 59, 59}));
    EXPECT_EQ(civil_from_unix(951782400), (CivilTime{2000, 2, 29, 0, 0, 0}));
    EXPECT_EQ(civil_from_unix(-1), (CivilTime{1969, 12, 31, 23, 59, 59}));
    // The step of 86399 * 37 seconds is one second short of 37 days, so the time of day shifts at
    // each step while the round trip is checked from about 1843 to about 2223.
    for (std::int64_t t = -4'000'000'000; t < 8'000'000'000; t += 86'399 * 37) {
        ASSERT_EQ(unix_from_civil(civil_from_unix(t)), t);
    }
    EXPECT_EQ(rfc3339_utc_seconds(k20250131_235959), "2025-01-31T23:59:59Z");
}

// archive_stamp writes the date and time as YYYYMMDD_HHMMSS, then the millisecond argument
// zero-padded to three digits.
TEST(TimeText, StampAndLocalTexts) {
    const CivilTime t{2025, 1, 31, 23, 59, 59};
    EXPECT_EQ(archive_stamp(t, 42), "20250131_235959_042");
    EXPECT_EQ(archive_stamp(CivilTime{2025, 1, 2, 3, 4, 5}, 0), "20250102_030405_000");
    struct Case {
        std::uint32_t nanos;
        std::int64_t offset;
        std::string_view text;
    };
    // Zero nanoseconds drop the fraction. Otherwise the fraction is cut to 3, 6 or 9 digits, the
    // shortest group that keeps every nonzero digit: 42'000'000 gives .042 and 100 gives
    // .000000100. The offset in seconds prints as ±HH:MM, keeping the minus sign even with zero
    // hours, as -1800 gives -00:30.
    const Case cases[] = {
        {0, 0, "2025-01-31T23:59:59+00:00"},
        {42'000'000, 9 * 3600, "2025-01-31T23:59:59.042+09:00"},
        {42'001'000, -(5 * 3600 + 1800), "2025-01-31T23:59:59.042001-05:30"},
        {1, -1800, "2025-01-31T23:59:59.000000001-00:30"},
        {100, 3600, "2025-01-31T23:59:59.000000100+01:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rfc3339_local(t, c.nanos, c.offset), c.text);
}

TEST(LogFileNames, SanitizeAndBaseName) {
    struct Case {
        std::string_view in;
        std::string_view sanitized;
        std::string_view base;
    };
    const Case cases[] = {
        {"Kestrane", "Kestrane", "Kestrane"},
        {"Pro|Mix", "Pro_Mix", "Pro_Mix"},
        {"a\"*/:<>?\\|b", "a_________b", "a_________b"},
        {"\x01\x1f\x7f", "___", "___"},
        {"\xc2\x85x\xc2\x9f", "_x_", "_x_"},  // U+0085 and U+009F are control characters
        {"   ", "   ", "Application"},
        {"", "", "Application"},
        {" \u3000Kestrane Pro\u00a0 ", " \u3000Kestrane Pro\u00a0 ", "Kestrane Pro"},
        {"ケストレーン", "ケストレーン", "ケストレーン"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_log_file_name(c.in), c.sanitized) << c.in;
        EXPECT_EQ(log_file_base_name(c.in), c.base) << c.in;
    }
    // A nonzero counter adds a -N suffix after the stamp, and a zero counter adds nothing.
    EXPECT_EQ(current_log_file_name("Kestrane"), "Kestrane Latest.log");
    EXPECT_EQ(archived_log_file_name("Kestrane", "20250131_235959_042", 0),
              "Kestrane 20250131_235959_042.log");
    EXPECT_EQ(archived_log_file_name("Kestrane", "20250131_235959_042", 999),
              "Kestrane 20250131_235959_042-999.log");
}

// Only "<base> <stamp>.log" or "<base> <stamp>-N.log" counts, with N from 1 to 999 and no leading
// zero, one blank and matching case. The Latest file, a user's file and the archives of an
// application whose name merely starts with the base are therefore never pruned.
TEST(LogFileNames, OnlyTheWritersOwnArchiveNamesCount) {
    struct Case {
        std::string_view name;
        bool archive;
    };
    const Case cases[] = {
        {"Kestrane 20250131_235959_042.log", true},
        {"Kestrane 20250131_235959_042-1.log", true},
        {"Kestrane 20250131_235959_042-999.log", true},
        {"Kestrane Latest.log", false},
        {"Kestrane notes.log", false},       // a user's file
        {"Kestrane Pro Latest.log", false},  // another application in a shared folder
        {"Kestrane Pro 20250131_235959_042.log", false},
        {"Kestrane Latest.log.bak", false},
        {"Other Latest.log", false},
        {"Kestrane 20250131_235959_042-0.log", false},
        {"Kestrane 20250131_235959_042-01.log", false},
        {"Kestrane 20250131_235959_042-1000.log", false},
        {"Kestrane 20250131_235959_042-.log", false},
        {"Kestrane 20250131_235959_04.log", false},
        {"Kestrane 20250131-235959_042.log", false},
        {"Kestrane 20250131_235959_042.txt", false},
        {"Kestrane  20250131_235959_042.log", false},
        {"Kestrane20250131_235959_042.log", false},
        {"kestrane 20250131_235959_042.log", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_archived_log_file_name(c.name, "Kestrane"), c.archive) << c.name;
    }
}

// Indexes are returned until only `keep` archives remain, unknown times first in listing order,
// then oldest first. With 33 entries and keep 30, three go: 20 and 32 (unknown), then 0, which
// ties with 31 at time 1000 but is listed first.
TEST(LogFileNames, PruneOldestFirstUnknownTimesBeforeAll) {
    using Time = std::filesystem::file_time_type;
    const auto at = [](int s) { return std::optional<Time>(Time(std::chrono::seconds(s))); };
    std::vector<std::optional<Time>> times;
    for (int i = 0; i < 31; ++i)
        times.push_back(at(1000 + i));
    EXPECT_EQ(archives_to_prune(times, 30), (std::vector<std::size_t>{0}));
    times[20] = std::nullopt;
    EXPECT_EQ(archives_to_prune(times, 30), (std::vector<std::size_t>{20}));
    times.push_back(at(1000));  // ties keep listing order
    times.push_back(std::nullopt);
    EXPECT_EQ(archives_to_prune(times, 30), (std::vector<std::size_t>{20, 32, 0}));
    // At or below the limit nothing is pruned.
    EXPECT_TRUE(archives_to_prune(std::span(times).first(30), 30).empty());
}

// The walk always takes the first file, even over budget, then each later file that still fits; a
// file that does not fit is skipped and the walk goes on. With budget 500: 100 is taken, 450 would
// reach 550 and is skipped, 300 reaches 400, 200 would reach 600 and is skipped, and 0 is taken,
// giving {0, 2, 4}.
TEST(LogFileNames, SizeWalkTakesTheFirstAlwaysAndLaterFilesThatFit) {
    constexpr std::uint64_t MiB = 1 << 20;
    const std::uint64_t big_current[] = {7 * MiB, 1, 0};
    EXPECT_EQ(take_log_files_within(big_current, 5 * MiB), (std::vector<std::size_t>{0}));
    const std::uint64_t sizes[] = {100, 450, 300, 200, 0};
    EXPECT_EQ(take_log_files_within(sizes, 500), (std::vector<std::size_t>{0, 2, 4}));
    constexpr std::uint64_t max = ~std::uint64_t{0};
    const std::uint64_t saturating[] = {max - 1, max, 0};  // the second would wrap around
    EXPECT_EQ(take_log_files_within(saturating, max - 1), (std::vector<std::size_t>{0, 2}));
}

// A default filter lets Info and above through for any target. parse trims each comma-separated
// piece and drops empty ones. A bare level sets the default, and a bare name enables that target
// at every level. target=level also covers sub-modules after ::, with the more specific directive
// winning. Pieces with an unknown level or an empty target are rejected and reported in input
// order. max_level is the most verbose level that any directive enables.
TEST(LogFilter, DirectivesDecidePerTarget) {
    const LogFilter plain;
    EXPECT_TRUE(plain.enabled(Level::Info, "any"));
    EXPECT_FALSE(plain.enabled(Level::Debug, "any"));
    EXPECT_EQ(plain.max_level(), Level::Info);

    std::vector<std::string> rejected;
    const auto filter = LogFilter::parse(
        " warn , kestrane_plugin=debug,kestrane_plugin::diagnostics=off, ondel ,x=loud,=info, ",
        &rejected);
    EXPECT_EQ(rejected, (std::vector<std::string>{"x=loud", "=info"}));
    EXPECT_TRUE(filter.enabled(Level::Warn, "merrowind_run_loop::run_loop"));
    EXPECT_FALSE(filter.enabled(Level::Info, "merrowind_run_loop::run_loop"));
    EXPECT_TRUE(filter.enabled(Level::Debug, "kestrane_plugin::entry"));
    EXPECT_FALSE(filter.enabled(Level::Trace, "kestrane_plugin"));
    EXPECT_FALSE(filter.enabled(Level::Error, "kestrane_plugin::diagnostics"));
    EXPECT_FALSE(filter.enabled(Level::Debug, "kestrane_pluginx"));  // not a sub-module
    EXPECT_TRUE(filter.enabled(Level::Trace, "ondel::channel"));
    EXPECT_EQ(filter.max_level(), Level::Trace);

    // Level names are matched without regard to case, and off blocks even Error.
    EXPECT_EQ(LogFilter::parse("OFF").max_level(), Level::Off);
    EXPECT_FALSE(LogFilter::parse("off").enabled(Level::Error, "a"));
    EXPECT_TRUE(LogFilter::parse("Debug").enabled(Level::Debug, "a"));
}

}  // namespace
}  // namespace kestrane::log

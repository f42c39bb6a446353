// The support archive: the platform-free rules, then whole builds in a
// temporary folder (natively and under Wine) read back by the tests' reader
// and, natively, by Python's zipfile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "kelvra_log/log.hpp"
#include "kelvra_log/platform_io.hpp"
#include "kelvra_log/text.hpp"
#include "kestrane_support_file/support_file.hpp"
#include "zip_test_reader.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace kestrane::support {
namespace {

fs::path u8path(std::string_view s) {
    return text::path_from_utf8(s);
}

// The cases show how the program key is cut from a dump name. It ends where '_' or '-' is followed
// by four date digits, and separators just before that point are dropped ('Bitwig Studio -' gives
// 'Bitwig Studio'). '_2100' in pluginval_2100_1999 and the three digits of Live_201 do not end it.
// A name with no such boundary is its own key, '.exe.4242.dmp' included. Being a host report also
// depends on the key's program: MyTool and host are not host programs, and VSTSCANNER shows that
// letter case does not matter.
TEST(SupportRules, ProgramKeysAndHostReportNames) {
    struct Case {
        std::string_view name;
        std::string_view key;
        bool host;
    };
    const Case cases[] = {
        {"REAPER_2024-05-01_10-00-00.dmp", "REAPER", true},
        {"Ableton Live 11 Suite.exe.4242.dmp", "Ableton Live 11 Suite.exe.4242.dmp", true},
        {"MyTool_2024.dmp", "MyTool", false},
        {"2024-05-01.dmp", "", false},
        {"Bitwig Studio -_1999-01-01.dmp", "Bitwig Studio", true},
        {"vstscanner-2030.dmp", "vstscanner", true},
        {"VSTSCANNER.exe.12.dmp", "VSTSCANNER.exe.12.dmp", true},
        {"Cubase 2024.dmp", "Cubase 2024.dmp", true},  // a blank is no date boundary
        {"pluginval_2100_1999.dmp", "pluginval_2100", true},
        {"Live_201.dmp", "Live_201.dmp", true},
        {"host_2024.dmp", "host", false},
    };
    // Each expectation streams the case's name, so a failure shows which row broke.
    for (const auto& c : cases) {
        EXPECT_EQ(host_report_program_key(c.name), c.key) << c.name;
        EXPECT_EQ(is_host_report_file_name(c.name), c.host) << c.name;
    }
}

TEST(SupportRules, EntryNames) {
    // The flag alone picks 'logs/' or 'logs/archived/'. The entry keeps only the file name from
    // the path.
    EXPECT_EQ(support_log_entry_name(u8path("/x/Kestrane Latest.log"), false),
              "logs/Kestrane Latest.log");
    EXPECT_EQ(support_log_entry_name(u8path("/x/Kestrane 20250101_000000_000.log"), true),
              "logs/archived/Kestrane 20250101_000000_000.log");
    // A trailing separator still yields the last folder name, an empty path falls back to 'file',
    // and non-ASCII names pass through unchanged.
    EXPECT_EQ(support_report_entry_name(u8path("/x/CrashDumps/")), "CrashDumps");
    EXPECT_EQ(support_report_entry_name(fs::path()), "file");
    EXPECT_EQ(support_report_entry_name(u8path("ケストレーン.dmp")), "ケストレーン.dmp");
#ifndef _WIN32
    // Only off Windows, where a narrow string is the path's native bytes: ':' and '\\' are plain
    // name characters there and are replaced by '_' in the entry.
    EXPECT_EQ(support_report_entry_name("/x/a:b\\c.dmp"), "a_b_c.dmp");
    // The 0xff byte is not valid UTF-8, so the name falls back to 'file' while the
    // 'logs/archived/' prefix is kept.
    EXPECT_EQ(support_log_entry_name("/x/Kestrane \xff.log", true), "logs/archived/file");
#endif
}

TEST(SupportRules, ReportSelectionTakesNewestThatFit) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    // A larger number of seconds since the clock's epoch means a newer file.
    const auto at = [](int s) { return fs::file_time_type(std::chrono::seconds(s)); };
    std::map<fs::path, std::uint64_t> sizes;
    // This is the injected size reader. A path missing from the map fails with
    // no_such_file_or_directory, which is how a metadata failure is simulated.
    const SizeReader size_of =
        [&](const fs::path& p) -> std::expected<std::uint64_t, std::error_code> {
        if (!sizes.contains(p))
            return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
        return sizes[p];
    };

    // Nine of 100 KiB: the newest eight; the ninth is not even looked at.
    std::vector<ReportCandidate> nine;
    // d0 gets time 100 and is the newest; d8 gets 92 and is the oldest. Each is 100 KiB, so size
    // never excludes one here.
    for (int i = 0; i < 9; ++i) {
        const fs::path p = "d" + std::to_string(i);
        sizes[p] = 100 * 1024;
        nine.push_back({p, at(100 - i)});
    }
    std::vector<UnreadableReport> unreadable;
    // Selection stops at eight candidates, so d8's size is never asked for. If it were, d8 would
    // show up in `unreadable`.
    sizes.erase("d8");  // oldest: would be unreadable, but is never reached
    auto selection = select_host_reports(nine, size_of, unreadable);
    EXPECT_EQ(selection.included.size(), 8u);
    EXPECT_EQ(selection.included.front(), "d0");
    EXPECT_TRUE(selection.skipped_large.empty());
    EXPECT_TRUE(unreadable.empty());

    // 6, 6 and 3 MiB newest first (listed in another order): the second does not fit.
    sizes = {{"a", 6 * MiB}, {"b", 6 * MiB}, {"c", 3 * MiB}};
    // Sorted newest first, the order is a(3), gone(2), b(2), c(1). 'gone' has no size and becomes
    // an unreadable 'metadata' entry. a fits. b would bring the total to 12 MiB and is skipped as
    // large with its size, 6 × 1048576 = 6291456. c still fits at 9 MiB, so one skipped report
    // does not end the scan.
    selection = select_host_reports({{"c", at(1)}, {"a", at(3)}, {"gone", at(2)}, {"b", at(2)}},
                                    size_of, unreadable);
    EXPECT_EQ(selection.included, (std::vector<fs::path>{"a", "c"}));
    ASSERT_EQ(selection.skipped_large.size(), 1u);
    EXPECT_EQ(selection.skipped_large[0].path, "b");
    EXPECT_EQ(selection.skipped_large[0].size, 6291456u);
    ASSERT_EQ(unreadable.size(), 1u);  // equal times keep listing order: "gone" before "b"
    EXPECT_EQ(unreadable[0].path, "gone");
    EXPECT_EQ(unreadable[0].operation, "metadata");
}

// Counts come before the lines they count. Kept reports carry the 'host-diagnostic-reports/'
// prefix, while skipped ones are named bare.
TEST(SupportRules, ManifestLines) {
    SupportManifest m;
    m.created_at = "2025-01-31T23:59:59.042+09:00";
    m.logs = {{"logs/Kestrane Latest.log", 12}, {"logs/archived/Kestrane 1.log", 3}};
    m.reports = {{"REAPER_2024.dmp", 7}};
    m.skipped_large = {{"Live_2024.dmp", 6291456}};
    // The trailing "\r\n" of the system message must not reach the manifest, which the single line
    // ending of the expected 'error=' text shows.
    m.unreadable = {{"CrashDumps", "read_dir", "Access is denied.\r\n"}};
    std::string text;
    // Each line already ends in '\n', so joining them gives the file's text.
    for (const auto& line : support_manifest_lines(m))
        text += line;
    EXPECT_EQ(text,
              "created_at=2025-01-31T23:59:59.042+09:00\n"
              "included_log_files=2\n"
              "log_file=logs/Kestrane Latest.log size=12\n"
              "log_file=logs/archived/Kestrane 1.log size=3\n"
              "included_host_diagnostic_reports=1\n"
              "skipped_large_host_diagnostic_reports=1\n"
              "skipped_unreadable_host_diagnostic_reports=1\n"
              "host_diagnostic_report=host-diagnostic-reports/REAPER_2024.dmp size=7\n"
              "skipped_large_host_diagnostic_report=Live_2024.dmp size=6291456\n"
              "skipped_unreadable_host_diagnostic_report=CrashDumps operation=read_dir "
              "error=Access is denied.\n");
}

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string instead
// of an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates any missing parent folders and replaces earlier content, so tests can write deep paths
// in one call.
void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Dates the file relative to now, which fixes the newest-first order the builder sorts by.
void set_age(const fs::path& path, int seconds_ago) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

#ifdef _WIN32
// Wine reports a Unix symbolic link as a reparse point but implements neither
// CreateSymbolicLinkW nor junctions; there the link is made by the Unix `ln`,
// which Wine starts for a
// non-Windows program. It runs in the link's folder
// with a relative target, so no non-ASCII name passes the command line.
bool is_wine() {
    // Wine's ntdll exports wine_get_version and Windows' does not.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Runs a Unix command in `folder` and waits until `link` exists or not, as
// `present` says: the handle of a Unix program does not tell when it ends.
bool run_unix_link_command(const std::string& command, const fs::path& folder, const fs::path& link,
                           bool present) {
    // Widens each char on its own, which is only right for ASCII. The callers keep non-ASCII out
    // by passing bare names and relative targets.
    std::wstring line(command.begin(), command.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The folder becomes the new process's working directory, so the relative names in the command
    // resolve against it.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                          &startup, &process)) {
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Polls every 10 ms for up to 30 s. A timeout reports failure even if the command later
    // finishes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Loops while the link's existence differs from what `present` asks for.
    while ((::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) != present) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ::Sleep(10);
    }
    return true;
}

bool make_unix_link(const fs::path& link, const fs::path& target) {
    // The target is made relative to the link's own folder. A name that cannot be turned into
    // UTF-8 makes the whole call fail.
    auto relative = text::path_utf8(target.lexically_relative(link.parent_path()));
    const auto name = text::path_utf8(link.filename());
    if (!is_wine() || !relative || !name)
        return false;
    // The Unix ln expects '/' separators.
    std::ranges::replace(*relative, '\\', '/');
    // Z: is the drive under which Wine exposes the Unix root, so this runs the system's /bin/ln.
    return run_unix_link_command("Z:\\bin\\ln -s \"" + *relative + "\" \"" + *name + "\"",
                                 link.parent_path(), link, true);
}

// Wine removes the target of a Unix link where Windows removes the link.
void remove_unix_link(const fs::path& link) {
    // Waits until the link is gone, so later Windows-side removal does not reach the target.
    if (const auto name = text::path_utf8(link.filename()); is_wine() && name)
        run_unix_link_command("Z:\\bin\\rm -f \"" + *name + "\"", link.parent_path(), link, false);
}
#endif

// A real folder link (a symbolic link; on Windows a reparse point); false
// where the system cannot make one.
bool make_folder_link(const fs::path& link, const fs::path& target) {
#ifdef _WIN32
    // The documented value that allows symbolic link creation without elevation, where the system
    // permits it.
    constexpr DWORD kAllowUnprivileged = 0x2;
    // Success is judged by the reparse-point attribute rather than by the call's return value, so
    // a link made by either route counts.
    const auto is_link = [&] {
        const DWORD attributes = ::GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    ::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | kAllowUnprivileged);
    // The native call worked; otherwise the Wine route is tried and checked again.
    if (is_link())
        return true;
    return make_unix_link(link, target) && is_link();
#else
    // A failed link creation returns false, and the calling test then skips instead of failing.
    std::error_code ec;
    fs::create_directory_symlink(target, link, ec);
    return !ec;
#endif
}

// Maps entry names to their data. A duplicate name keeps the last member's data, so order checks
// use `names` instead.
std::map<std::string, std::string> by_name(const std::vector<zip::testing::Member>& members) {
    std::map<std::string, std::string> out;
    for (const auto& m : members)
        out[m.name] = m.data;
    return out;
}

// Keeps archive order, which the order test relies on.
std::vector<std::string> names(const std::vector<zip::testing::Member>& members) {
    std::vector<std::string> out;
    for (const auto& m : members)
        out.push_back(m.name);
    return out;
}

// A temporary %LOCALAPPDATA% with a non-ASCII name, logs and a dump folder,
// seen through the builder's environment seam.
class SupportBuild : public ::testing::Test {
  protected:
    // A random suffix keeps concurrent runs apart. The space and 'ë' in the path make every build
    // cross non-ASCII folder names.
    void SetUp() override {
        std::random_device rd;
        root_ = fs::temp_directory_path() / u8path("kestrane support tëst " + std::to_string(rd()));
        // The fake profile 'Zoë' holds an AppData/Local tree, which is where the builder is
        // expected to put its support folder.
        local_ = root_ / u8path("Zoë") / "AppData" / "Local";
        dumps_ = local_ / "CrashDumps";
        logs_ = root_ / "logs";
        fs::create_directories(dumps_);
        // Only LOCALAPPDATA is set at first. Tests add or erase entries in `variables_`, and the
        // lookup below sees each change on the next build.
        variables_["LOCALAPPDATA"] = local_;
        env_.variable = [this](const char* name) -> std::optional<fs::path> {
            auto it = variables_.find(name);
            if (it == variables_.end())
                return std::nullopt;
            return it->second;
        };
        // Fails the test if the builder asks for anything other than 30 files and 5 MiB. An unset
        // `log_files_` plays a logger that writes only to standard error.
        env_.collect_logs =
            [this](std::uint32_t max_files,
                   std::uint64_t max_bytes) -> std::expected<std::vector<fs::path>, log::IoError> {
            EXPECT_EQ(max_files, 30u);
            EXPECT_EQ(max_bytes, 5u * 1024 * 1024);
            if (!log_files_) {
                return std::unexpected(log::IoError{std::make_error_code(std::errc::io_error),
                                                    "kelvra_log is not writing to a log file"});
            }
            return *log_files_;
        };
        // A real clock, so the manifest's created_at is matched by pattern, not by value.
        env_.now = [] { return std::chrono::system_clock::now(); };
    }
    // The tree removal does not follow links, so link targets created under root_ are reached only
    // through their real paths.
    void TearDown() override { platform::remove_tree(root_); }

    // The folder the builder writes to, below whatever base folder the environment yields.
    fs::path support_folder() const { return local_ / "Merrowind" / "Kestrane" / "Support"; }

    // The list order is current, newer archive, older archive. The archive keeps that order and
    // puts the first under 'logs/' and the rest under 'logs/archived/'. The sizes, 8, 14 and 14
    // bytes, reappear in the manifest.
    void add_logs() {
        log_files_ = std::vector<fs::path>{logs_ / "Kestrane Latest.log",
                                           logs_ / "Kestrane 20250102_000000_000.log",
                                           logs_ / "Kestrane 20250101_000000_000.log"};
        write_file((*log_files_)[0], "current\n");
        write_file((*log_files_)[1], "newer archive\n");
        write_file((*log_files_)[2], "older archive\n");
    }

    // Failures are EXPECTs, not ASSERTs, and return an empty member list, so a caller can keep
    // checking content.
    std::vector<zip::testing::Member> build_and_read() {
        auto built = build_support_file(env_);
        EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message());
        if (!built)
            return {};
        // The archive is always 'Kestrane Support.zip' directly inside the support folder.
        EXPECT_EQ(*built, support_folder() / "Kestrane Support.zip");
        auto members = zip::testing::read_zip(read_file(*built));
        EXPECT_TRUE(members.has_value()) << (members ? "" : members.error());
        return members.value_or(std::vector<zip::testing::Member>{});
    }

    fs::path root_, local_, dumps_, logs_;
    std::map<std::string, fs::path> variables_;
    // nullopt makes log collection fail; add_logs fills it.
    std::optional<std::vector<fs::path>> log_files_;
    SupportFileEnvironment env_;
};

TEST_F(SupportBuild, ArchiveHoldsManifestLogsAndHostDumpsInOrder) {
    add_logs();
    // Of these, only REAPER and Ableton qualify. MyTool is not a host program, the bare date has
    // no key, reaper.txt lacks the .dmp extension, and REAPER_folder.dmp is a folder.
    write_file(dumps_ / "REAPER_2024-05-01_10-00-00.dmp", "reaper dump");
    write_file(dumps_ / "Ableton Live 11 Suite.exe.4242.dmp", "ableton dump");
    write_file(dumps_ / "MyTool_2024.dmp", "x");
    write_file(dumps_ / "2024-05-01.dmp", "x");
    write_file(dumps_ / "reaper.txt", "x");
    write_file(dumps_ / "REAPER_folder.dmp" / "inner.dmp", "x");
    // Ableton is the newer one at 10 s, so it is listed before REAPER.
    set_age(dumps_ / "REAPER_2024-05-01_10-00-00.dmp", 100);
    set_age(dumps_ / "Ableton Live 11 Suite.exe.4242.dmp", 10);
    // Earlier content of the support folder, files and subfolders alike, must not survive the
    // build.
    write_file(support_folder() / "user file.txt", "old");
    write_file(support_folder() / "old folder" / "x.txt", "old");

    const auto members = build_and_read();
    // The manifest comes first, then the logs in collection order, then reports newest first.
    EXPECT_EQ(names(members), (std::vector<std::string>{
                                  "manifest.txt", "logs/Kestrane Latest.log",
                                  "logs/archived/Kestrane 20250102_000000_000.log",
                                  "logs/archived/Kestrane 20250101_000000_000.log",
                                  "host-diagnostic-reports/Ableton Live 11 Suite.exe.4242.dmp",
                                  "host-diagnostic-reports/REAPER_2024-05-01_10-00-00.dmp"}));
    for (const auto& m : members) {
        // Every member uses method 8 (deflate). The DOS date 0x0021 (day 1, month 1, year offset
        // 0) with time 0 is a fixed 1980-01-01 00:00:00 stamp, which the Python check below
        // confirms.
        EXPECT_EQ(m.method, 8);
        EXPECT_EQ(m.dos_date, 0x0021);
        EXPECT_EQ(m.dos_time, 0);
    }
    auto content = by_name(members);
    EXPECT_EQ(content["logs/Kestrane Latest.log"], "current\n");
    EXPECT_EQ(content["host-diagnostic-reports/REAPER_2024-05-01_10-00-00.dmp"], "reaper dump");
    // created_at allows no fraction or one of 3, 6 or 9 digits, followed by a numeric UTC offset.
    // The sizes are the byte counts written above: 8, 14, 14, 12 ('ableton dump') and 11 ('reaper
    // dump'). No skipped lines appear because both skip counts are 0.
    const std::regex manifest(
        "created_at=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.(\\d{3}|\\d{6}|\\d{9}))?[+-]"
        "\\d\\d:\\d\\d\n"
        "included_log_files=3\n"
        "log_file=logs/Kestrane Latest.log size=8\n"
        "log_file=logs/archived/Kestrane 20250102_000000_000.log size=14\n"
        "log_file=logs/archived/Kestrane 20250101_000000_000.log size=14\n"
        "included_host_diagnostic_reports=2\n"
        "skipped_large_host_diagnostic_reports=0\n"
        "skipped_unreadable_host_diagnostic_reports=0\n"
        "host_diagnostic_report=host-diagnostic-reports/Ableton Live 11 Suite.exe.4242.dmp "
        "size=12\n"
        "host_diagnostic_report=host-diagnostic-reports/REAPER_2024-05-01_10-00-00.dmp size=11\n");
    EXPECT_TRUE(std::regex_match(content["manifest.txt"], manifest)) << content["manifest.txt"];
    // The previous content of the support folder is gone.
    std::vector<std::string> left;
    // The file-name conversion is lossy so that any leftover name can be shown, whatever its
    // bytes.
    for (const auto& e : fs::directory_iterator(support_folder())) {
        left.push_back(text::path_utf8_lossy(e.path().filename()));
    }
    EXPECT_EQ(left, std::vector<std::string>{"Kestrane Support.zip"});

#if defined(KESTRANE_PYTHON) && defined(KESTRANE_ZIP_CHECK)
    // An independent reader agrees.
    const fs::path json_path = root_ / "zip.json";
    // Only when both build settings exist. The script's output goes through a shell redirect into
    // a JSON file, with each path quoted for the blanks in it.
    const std::string command = std::string("\"") + KESTRANE_PYTHON + "\" \"" + KESTRANE_ZIP_CHECK +
                                "\" \"" + (support_folder() / kArchiveName).string() + "\" > \"" +
                                json_path.string() + "\"";
    // A non-zero exit means the script or the shell failed, and the command is printed.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto json = nlohmann::json::parse(read_file(json_path));
    EXPECT_TRUE(json["bad"].is_null());
    ASSERT_EQ(json["members"].size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& m = json["members"][i];
        EXPECT_EQ(m["name"], members[i].name);
        // Python must see the same fixed 1980-01-01 stamp, deflate, no external attributes and no
        // extra field.
        EXPECT_EQ(m["date_time"], nlohmann::json::array({1980, 1, 1, 0, 0, 0}));
        EXPECT_EQ(m["compress_type"], 8);
        EXPECT_EQ(m["external_attr"], 0);
        EXPECT_EQ(m["extra"], "");
        // The script reports member data as lowercase hex, so the bytes are encoded the same way
        // before comparing.
        std::string hex;
        for (unsigned char c : members[i].data)
            hex += fmt::format("{:02x}", c);
        EXPECT_EQ(m["data"], hex);
    }
#endif
}

TEST_F(SupportBuild, DumpsBeyondTheLimitsAndUnreadableFolders) {
    add_logs();
    constexpr std::size_t MiB = 1024 * 1024;
    // 6, 6 and 3 MiB from newest to oldest: the same fit rule as the selection test, now on disk.
    // The upper-case '.DMP' still counts as a dump.
    write_file(dumps_ / "REAPER_2024-01-03.dmp", std::string(6 * MiB, 'a'));
    write_file(dumps_ / "REAPER_2024-01-02.dmp", std::string(6 * MiB, 'b'));
    write_file(dumps_ / "REAPER_2024-01-01.DMP", std::string(3 * MiB, 'c'));
    set_age(dumps_ / "REAPER_2024-01-03.dmp", 10);
    set_age(dumps_ / "REAPER_2024-01-02.dmp", 20);
    set_age(dumps_ / "REAPER_2024-01-01.DMP", 30);
    auto content = by_name(build_and_read());
    EXPECT_TRUE(content.contains("host-diagnostic-reports/REAPER_2024-01-03.dmp"));
    EXPECT_TRUE(content.contains("host-diagnostic-reports/REAPER_2024-01-01.DMP"));
    EXPECT_FALSE(content.contains("host-diagnostic-reports/REAPER_2024-01-02.dmp"));
    EXPECT_NE(content["manifest.txt"].find("included_host_diagnostic_reports=2\n"
                                           "skipped_large_host_diagnostic_reports=1\n"),
              std::string::npos);
    EXPECT_NE(content["manifest.txt"].find(
                  "skipped_large_host_diagnostic_report=REAPER_2024-01-02.dmp size=6291456\n"),
              std::string::npos);

    // The variable wins over %LOCALAPPDATA%\CrashDumps; a missing folder is no error.
    variables_[kHostReportsDirVariable] = root_ / "no such folder";
    content = by_name(build_and_read());
    EXPECT_NE(content["manifest.txt"].find("included_host_diagnostic_reports=0\n"
                                           "skipped_large_host_diagnostic_reports=0\n"
                                           "skipped_unreadable_host_diagnostic_reports=0\n"),
              std::string::npos);

    // A "folder" that cannot be listed.
    write_file(root_ / "Dumps.here", "not a folder");
    variables_[kHostReportsDirVariable] = root_ / "Dumps.here";
    content = by_name(build_and_read());
    EXPECT_NE(content["manifest.txt"].find("skipped_unreadable_host_diagnostic_reports=1\n"
                                           "skipped_unreadable_host_diagnostic_report=Dumps.here "
                                           "operation=read_dir error="),
              std::string::npos)
        << content["manifest.txt"];
}

// A dump deleted (or, on Windows, locked) after it was chosen is left out and
// the manifest, written after the copies, says so; the build goes on.
TEST_F(SupportBuild, DumpThatVanishesBeforeItsCopyIsRecordedAsUnreadable) {
    add_logs();
    write_file(dumps_ / "REAPER_2024-01-01.dmp", "kept");
    write_file(dumps_ / "REAPER_2024-01-02.dmp", "deleted");
    set_age(dumps_ / "REAPER_2024-01-01.dmp", 20);
    set_age(dumps_ / "REAPER_2024-01-02.dmp", 10);
#ifdef _WIN32
    write_file(dumps_ / "REAPER_2024-01-03.dmp", "locked");
    set_age(dumps_ / "REAPER_2024-01-03.dmp", 5);
    HANDLE lock = INVALID_HANDLE_VALUE;
#endif
    // The hook runs after selection and before any copy, which is the window a real deletion or
    // lock would hit.
    env_.after_selection = [&](const ReportSelection& selection) {
#ifdef _WIN32
        EXPECT_EQ(selection.included.size(), 3u);
        // Share mode 0 refuses every other open, so the builder's open of this dump fails while
        // the handle is held.
        lock = ::CreateFileW((dumps_ / "REAPER_2024-01-03.dmp").c_str(), GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(lock, INVALID_HANDLE_VALUE);
#else
        EXPECT_EQ(selection.included.size(), 2u);
#endif
        // The newer dump, already selected, disappears before its copy.
        fs::remove(dumps_ / "REAPER_2024-01-02.dmp");
    };
    auto content = by_name(build_and_read());
#ifdef _WIN32
    ::CloseHandle(lock);
    // The included line sits between the counts and the unreadable lines. The locked 01-03 dump,
    // being the newest, is the first unreadable line.
    EXPECT_NE(content["manifest.txt"].find(
                  "skipped_unreadable_host_diagnostic_reports=2\n"
                  "host_diagnostic_report=host-diagnostic-reports/REAPER_2024-01-01.dmp size=4\n"
                  "skipped_unreadable_host_diagnostic_report=REAPER_2024-01-03.dmp operation=open "
                  "error="),
              std::string::npos)
        << content["manifest.txt"];
#endif
    EXPECT_EQ(content["host-diagnostic-reports/REAPER_2024-01-01.dmp"], "kept");
    EXPECT_FALSE(content.contains("host-diagnostic-reports/REAPER_2024-01-02.dmp"));
    EXPECT_NE(content["manifest.txt"].find("included_host_diagnostic_reports=1\n"),
              std::string::npos);
    EXPECT_NE(content["manifest.txt"].find(
                  "skipped_unreadable_host_diagnostic_report=REAPER_2024-01-02.dmp operation=open "
                  "error="),
              std::string::npos)
        << content["manifest.txt"];
}

TEST_F(SupportBuild, FailuresAreInternalDeviceErrors) {
    // Logging to standard error only: fails after the folder was emptied.
    write_file(support_folder() / "user file.txt", "old");
    // With no log files collected the build fails, yet the support folder has already been
    // emptied, as the missing user file shows.
    auto no_logs = build_support_file(env_);
    ASSERT_FALSE(no_logs.has_value());
    EXPECT_EQ(no_logs.error().code(), DeviceStatusCode::Internal);
    EXPECT_EQ(no_logs.error().message(),
              "Failed to collect Kestrane log files: kelvra_log is not writing to a log file");
    EXPECT_FALSE(fs::exists(support_folder() / "user file.txt"));

    // HOME stands in for %LOCALAPPDATA%; with neither the build cannot start.
    add_logs();
    // HOME is used as the profile root: the archive lands under HOME/AppData/Local, the same
    // support_folder() as before.
    variables_.erase("LOCALAPPDATA");
    variables_["HOME"] = root_ / u8path("Zoë");
    EXPECT_TRUE(build_support_file(env_).has_value());
    EXPECT_TRUE(fs::exists(support_folder() / kArchiveName));
    variables_.erase("HOME");
    // With neither variable set, the build fails before touching the file system.
    auto unset = build_support_file(env_);
    ASSERT_FALSE(unset.has_value());
    EXPECT_EQ(unset.error().message(), "%LOCALAPPDATA% or $HOME is not set");

    // A file where the support folder should be.
    write_file(root_ / "blocked" / "Merrowind" / "Kestrane", "a file");
    variables_["LOCALAPPDATA"] = root_ / "blocked";
    auto blocked = build_support_file(env_);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().message().starts_with(
        "Failed to create Kestrane support file folder: " +
        text::path_utf8_lossy(root_ / "blocked" / "Merrowind" / "Kestrane" / "Support") + ": "))
        << blocked.error().message();

    // A log that cannot be read fails the build with the archive's path.
    variables_["LOCALAPPDATA"] = local_;
    log_files_->push_back(logs_ / "missing.log");
    auto missing = build_support_file(env_);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message().starts_with(
        "Failed to create Kestrane support file: " +
        text::path_utf8_lossy(support_folder() / kArchiveName) + ": "))
        << missing.error().message();
}

// A link inside the support folder or among the crash dumps is never followed:
// what it points at survives the build and stays out of the archive.
TEST_F(SupportBuild, LinkedFoldersAreNeverFollowed) {
    add_logs();
    const fs::path linked = root_ / "linked";
    write_file(linked / "keep.txt", "the user's");
    write_file(linked / "REAPER_2024.dmp", "linked dump");
    fs::create_directories(support_folder());
    // Skips the test where no folder link can be made, such as Windows without link rights outside
    // Wine.
    if (!make_folder_link(support_folder() / "link", linked))
        GTEST_SKIP() << "this system cannot make a folder link";
    // The dump link's name would pass as a host report, yet it must be neither copied nor entered.
    ASSERT_TRUE(make_folder_link(dumps_ / "Live_2024.dmp", linked));
    ASSERT_EQ(platform::entry_kind(support_folder() / "link"), platform::EntryKind::Link);

    const auto members = build_and_read();
    // Emptying the support folder took the link but left the target's files.
    EXPECT_EQ(read_file(linked / "keep.txt"), "the user's");
    EXPECT_EQ(read_file(linked / "REAPER_2024.dmp"), "linked dump");
    for (const auto& m : members)
        EXPECT_FALSE(m.name.starts_with("host-diagnostic-reports/")) << m.name;

    // A tree removal takes the links, never their targets.
    platform::remove_tree(local_);
    EXPECT_EQ(read_file(linked / "keep.txt"), "the user's");
#ifdef _WIN32
    // Under Wine the links can outlive the tree removal, and Windows-side deletion would take
    // their targets, so the Unix rm removes them before TearDown. Elsewhere these calls do
    // nothing.
    remove_unix_link(support_folder() / "link");
    remove_unix_link(dumps_ / "Live_2024.dmp");
#else
    // Off Windows the removal takes the links along with everything else under local_.
    EXPECT_FALSE(fs::exists(local_));
#endif
}

// No ZIP64: a member beyond the limit is refused (a low limit stands in for 4 GiB).
TEST_F(SupportBuild, OversizedLogIsRefusedInsteadOfWritingACorruptArchive) {
    add_logs();
    // 5000 bytes exceeds the lowered 4096-byte cap. The build must refuse and name the entry, not
    // write a truncated member.
    write_file((*log_files_)[0], std::string(5000, 'x'));
    env_.zip_size_limit = 4096;
    auto built = build_support_file(env_);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message(),
              "Failed to create Kestrane support file: " +
                  text::path_utf8_lossy(support_folder() / kArchiveName) +
                  ": ZIP entry 'logs/Kestrane Latest.log' is larger than 4096 bytes (ZIP64 is not "
                  "supported)");
}

// The process's own environment and log file, as the device's job calls it.
TEST_F(SupportBuild, BuildsFromTheProcessEnvironment) {
    // The real process environment: logs go to logs_, the profile is local_, and the dump-folder
    // variable is removed so the default CrashDumps folder is used.
    ASSERT_TRUE(platform::set_env("KELVRA_LOG_DIR", logs_));
    ASSERT_TRUE(platform::set_env("LOCALAPPDATA", local_));
    ASSERT_TRUE(platform::set_env(kHostReportsDirVariable, std::nullopt));
    log::init_logging("Kestrane");
    // Written before the build, so it must already be in the current log the build collects.
    KLOG_WARN("kestrane_core_device::support_file", "written before the build");
    write_file(dumps_ / "pluginval_2024.dmp", "dump");
    // The overload without arguments reads the process's own environment and the live logger.
    auto built = build_support_file();
    ASSERT_TRUE(built.has_value()) << built.error().message();
    // Compares the files, not the path spellings, because this path comes from the process
    // environment rather than from the fixture.
    EXPECT_TRUE(fs::equivalent(*built, support_folder() / kArchiveName));
    auto members = zip::testing::read_zip(read_file(*built));
    ASSERT_TRUE(members.has_value()) << members.error();
    auto content = by_name(*members);
    EXPECT_NE(content["logs/Kestrane Latest.log"].find("written before the build"),
              std::string::npos);
    EXPECT_EQ(content["host-diagnostic-reports/pluginval_2024.dmp"], "dump");
}

}  // namespace
}  // namespace kestrane::support

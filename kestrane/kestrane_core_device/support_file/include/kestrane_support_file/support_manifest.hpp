#pragma once
// The platform-free rules of the support archive: entry names, which crash
// dumps belong to a host program, which of them fit, and the manifest text.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrane::support {

inline constexpr std::uint32_t kMaxLogFiles = 30;
inline constexpr std::uint64_t kMaxLogBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kMaxHostReports = 8;
inline constexpr std::uint64_t kMaxHostReportBytes = 10 * 1024 * 1024;

// Host and plug-in-checking programs whose crash dumps are taken, compared in
// ASCII lower case.
inline constexpr std::array<std::string_view, 26> kHostReportHostNames = {
    "Ableton",
    "AUHostingService",
    "AudioPluginHost",
    "Bitwig",
    "BitwigPluginHost",
    "Cubase",
    "Digital Performer",
    "FL Studio",
    "GarageBand",
    "Live",
    "Logic Pro",
    "LUNA",
    "MainStage",
    "Nuendo",
    "Pro Tools",
    "REAPER",
    "Reason",
    "SONAR",
    "Studio One",
    "UA Mixer Engine",
    "Vienna Ensemble Pro",
    "WaveLab",
    "auvaltool",
    "pluginval",
    "vstscanner",
    "VSTScanner",
};

// The file's own name when it has one and it is valid UTF-8, else "file";
// "/", ":" and "\" become "_".
std::string sanitize_zip_entry_name(const std::filesystem::path& path);
// "logs/{}" for the current log, "logs/archived/{}" for the others.
std::string support_log_entry_name(const std::filesystem::path& path, bool archived);
std::string support_report_entry_name(const std::filesystem::path& path);

// The name part before a date: before the first "19xx" or "20xx" that starts
// the name or follows "_" or "-", with trailing "-", "_" and blanks removed;
// the whole name when there is no such date.
std::string host_report_program_key(std::string_view file_name);
// Whether the key names one of kHostReportHostNames (case-insensitive).
bool is_host_report_file_name(std::string_view file_name);

struct UnreadableReport {
    std::filesystem::path path;
    std::string operation;  // "read_dir", "read_dir_entry", "metadata", "open", "read"
    std::string error;
};

struct ReportCandidate {
    std::filesystem::path path;
    std::filesystem::file_time_type modified;
};

struct SizedReport {
    std::filesystem::path path;
    std::uint64_t size;
};

struct ReportSelection {
    std::vector<std::filesystem::path> included;  // newest first
    std::vector<SizedReport> skipped_large;
};

using SizeReader =
    std::function<std::expected<std::uint64_t, std::error_code>(const std::filesystem::path&)>;

// Newest first, at most kMaxHostReports whose sizes add up to at most
// kMaxHostReportBytes; a report that does not fit is skipped for size and a
// later, smaller one can still be taken. Sizes that cannot be read are
// recorded as unreadable.
ReportSelection select_host_reports(std::vector<ReportCandidate> candidates,
                                    const SizeReader& size_of,
                                    std::vector<UnreadableReport>& unreadable);

// What the archive holds, for manifest.txt; names are entry names.
struct SupportManifest {
    struct Member {
        std::string name;
        std::uint64_t size;
    };
    struct Unreadable {
        std::string name;
        std::string operation;
        std::string error;
    };
    std::string created_at;
    std::vector<Member> logs;     // "logs/..." names
    std::vector<Member> reports;  // entry file names
    std::vector<Member> skipped_large;
    std::vector<Unreadable> unreadable;
};

// One "key=value" item a line, each ending in "\n".
std::vector<std::string> support_manifest_lines(const SupportManifest& manifest);

}  // namespace kestrane::support

#pragma once
// The platform-free rules of the log folder: file names, the archive test,
// the pruning order and the size walk of collect_log_files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::log {

inline constexpr std::size_t kMaxArchivedLogs = 30;
// The plain archive name and its numbered variants -1 to -999.
inline constexpr unsigned kArchiveNameAttempts = 1000;
inline constexpr std::string_view kLatestSuffix = " Latest.log";

// Control characters (U+0000-U+001F, U+007F-U+009F) and " * / : < > ? \ |
// become "_"; the length in characters stays.
std::string sanitize_log_file_name(std::string_view name);

// NAME: the sanitised application name trimmed of Unicode white space at both
// ends, or "Application" when that leaves nothing.
std::string log_file_base_name(std::string_view application_name);

// "{NAME} Latest.log".
std::string current_log_file_name(std::string_view base_name);

// "{NAME} {STAMP}.log" for attempt 0, "{NAME} {STAMP}-{attempt}.log" after.
std::string archived_log_file_name(std::string_view base_name, std::string_view stamp,
                                   unsigned attempt);

// True only for names of the form archived_log_file_name makes for this NAME:
// NAME, a blank, a stamp "YYYYMMDD_HHMMSS_mmm", an optional "-N" (1 to 999),
// ".log". User files ("Kestrane notes.log") and other applications' logs in a
// shared folder ("Kestrane Pro Latest.log") never count.
bool is_archived_log_file_name(std::string_view file_name, std::string_view base_name);

// Indices of the archives to delete so that `keep` remain: oldest first,
// archives whose time is unknown before all dated ones, ties in listing order.
std::vector<std::size_t> archives_to_prune(
    std::span<const std::optional<std::filesystem::file_time_type>> modified, std::size_t keep);

// The walk over candidate sizes (current log first): the first is always
// taken, each later one when the running total stays within max_bytes (a
// later, smaller file can still fit). Returns the taken indices.
std::vector<std::size_t> take_log_files_within(std::span<const std::uint64_t> sizes,
                                               std::uint64_t max_bytes);

}  // namespace kestrane::log

#pragma once
// The process's log file: set up once by init_logging, listed for the support
// file by collect_log_files.
//
// Folder: KELVRA_LOG_DIR when set (used as is), else
// %LOCALAPPDATA%\Merrowind\Logs\<application>; standard error only when
// neither is set. The current file is "<NAME> Latest.log"; the previous run's
// file is kept as "<NAME> <YYYYMMDD_HHMMSS_mmm>.log" (or "-1" ... "-999" when
// that name is taken) and at most 30 archives remain. The filter comes from
// KESTRANE_LOG (log_filter.hpp).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kelvra_log/platform_io.hpp"

namespace kestrane::log {

inline constexpr const char* kLogDirVariable = "KELVRA_LOG_DIR";

struct IoError {
    std::error_code code;
    std::string message;
};

// Sets logging up for the process; only the first call has an effect, and
// concurrent callers wait for it. Never fails: every problem is printed to
// standard error and ends in logging to standard error only.
void init_logging(std::string_view application_name);

// The current log file, then archives newest first: at most max(max_files, 1)
// files, the current one always, the others while their sizes add up to at
// most max_bytes. Fails with "kelvra_log is not writing to a log file" when
// logging goes to standard error only (or was never set up).
std::expected<std::vector<std::filesystem::path>, IoError> collect_log_files(
    std::uint32_t max_files, std::uint64_t max_bytes);

// collect_log_files for a given current file (nullopt: not writing to one).
std::expected<std::vector<std::filesystem::path>, IoError> collect_log_files_at(
    const std::optional<std::filesystem::path>& current, std::uint32_t max_files,
    std::uint64_t max_bytes);

// The current log file and its folder, once logging writes to a file.
std::optional<std::filesystem::path> log_file_path();
std::optional<std::filesystem::path> log_folder();

// The log file ready to be written: the folder made, the previous file
// archived, old archives pruned and the current file opened for appending.
struct PreparedLogFile {
    std::filesystem::path path;
    platform::SharedFile file;
};

// Everything from making the folder to opening the file; failures are printed
// to standard error and give nullopt (the caller falls back to standard error).
std::optional<PreparedLogFile> prepare_log_file(const std::filesystem::path& folder,
                                                std::string_view application_name,
                                                std::chrono::system_clock::time_point now);

}  // namespace kestrane::log

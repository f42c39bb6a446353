#pragma once
// The support archive the user sends to support: "Kestrane Support.zip" in
// %LOCALAPPDATA%\Merrowind\Kestrane\Support with manifest.txt, the recent log
// files and the host program's recent crash dumps (from
// KESTRANE_HOST_DIAGNOSTIC_REPORTS_DIR, else %LOCALAPPDATA%\CrashDumps).
// Blocking: runs on the pool for blocking jobs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core_device_interface/device_error.hpp"
#include "kelvra_log/log_files.hpp"
#include "kestrane_support_file/support_manifest.hpp"
#include "kestrane_support_file/zip_writer.hpp"

namespace kestrane::support {

inline constexpr const char* kHostReportsDirVariable = "KESTRANE_HOST_DIAGNOSTIC_REPORTS_DIR";
inline constexpr const char* kArchiveName = "Kestrane Support.zip";

// What the builder asks of the process; tests replace parts of it.
struct SupportFileEnvironment {
    std::function<std::optional<std::filesystem::path>(const char* name)> variable;
    std::function<std::expected<std::vector<std::filesystem::path>, log::IoError>(
        std::uint32_t max_files, std::uint64_t max_bytes)>
        collect_logs;
    std::function<std::chrono::system_clock::time_point()> now;
    // Called once the inputs are chosen, before the archive is written.
    std::function<void(const ReportSelection&)> after_selection;
    std::uint64_t zip_size_limit = zip::ZipWriter::kZip32Limit;

    // The process's environment, collect_log_files and the system clock.
    static SupportFileEnvironment process();
};

// Builds the archive from an emptied support folder and returns its path;
// every failure is an INTERNAL DeviceError. A crash dump that cannot be read
// never fails the build: it is left out and listed in the manifest.
std::expected<std::filesystem::path, DeviceError> build_support_file();
std::expected<std::filesystem::path, DeviceError> build_support_file(
    const SupportFileEnvironment& environment);

// Copies a file into a new entry; the source is opened before the entry
// starts, shared so that others may keep reading, writing and deleting it.
struct CopyError {
    enum class Stage { Open, Read, Zip } stage;
    std::string message;
};
std::expected<std::uint64_t, CopyError> add_file_to_zip(zip::ZipWriter& writer,
                                                        std::string entry_name,
                                                        const zip::EntryOptions& options,
                                                        const std::filesystem::path& source);

}  // namespace kestrane::support

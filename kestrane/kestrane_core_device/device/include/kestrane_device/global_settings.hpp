#pragma once
// The per-user settings file shared by every instance in every host: the
// editor's preset-change Snap Adjust switch and the crash-reporting consent.
// Read whole and written whole; nothing is cached between calls.
//
// Location: %APPDATA%\Merrowind\Kestrane\settings.json, or
// $HOME\AppData\Roaming\Merrowind\Kestrane\settings.json without APPDATA.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core_device_interface/device_error.hpp"
#include "run_loop/future.hpp"

namespace kestrane {

class BlockingPool;

inline constexpr std::uint32_t kGlobalSettingsSchemaVersion = 5;

struct KestraneDiagnosticSettings {
    // Absent: the user has not answered yet (written as null).
    std::optional<bool> crash_reporting_consent;

    bool operator==(const KestraneDiagnosticSettings&) const = default;
};

struct KestraneGlobalSettings {
    std::uint32_t schema_version = kGlobalSettingsSchemaVersion;
    bool preset_change_snap_adjust_enabled = true;
    KestraneDiagnosticSettings diagnostics;

    bool operator==(const KestraneGlobalSettings&) const = default;
};

// The folder of the file: APPDATA, else HOME + AppData\Roaming, then
// Merrowind\Kestrane. A variable that is present but empty counts as unset (an
// empty base would put the file in the host's current folder). Neither set:
// INTERNAL "%APPDATA% or $HOME is not set". Nothing is created.
std::expected<std::filesystem::path, DeviceError> global_settings_dir();

// Strict read of the file's bytes: one object (or the array form) with
// exactly the known members, no duplicates, only JSON white space around it.
// The schema version is not checked here.
std::expected<KestraneGlobalSettings, std::string> parse_global_settings(std::string_view bytes);

// Two-space pretty JSON in declared member order, no trailing newline.
std::expected<std::string, std::string> serialize_global_settings(
    const KestraneGlobalSettings& settings);

// The file's settings, or the defaults when it is missing, unreadable,
// malformed or of another schema version. Fails only when the folder cannot
// be resolved. Blocking.
std::expected<KestraneGlobalSettings, DeviceError> load_global_settings();

// The consent of `load_global_settings`, absent when loading failed.
std::optional<bool> load_crash_reporting_consent();

// How a save puts its bytes on the disk; the product uses the platform's
// flushed write and atomic replace, tests substitute failures.
struct SettingsFileOps {
    std::function<std::expected<void, std::string>(const std::filesystem::path&, std::string_view)>
        write_file_flushed;
    std::function<std::expected<void, std::string>(const std::filesystem::path& source,
                                                   const std::filesystem::path& target)>
        replace_file;
};
SettingsFileOps system_settings_file_ops();

// Writes the settings file: the bytes go to a temporary file in the same
// folder, flushed, which then replaces the old file in one step, so a failed
// or interrupted save leaves the previous file whole. Blocking; errors are
// INTERNAL with the messages of the settings file.
std::expected<void, DeviceError> save_global_settings_job(const KestraneGlobalSettings& settings,
                                                          const SettingsFileOps& ops);
std::expected<void, DeviceError> save_global_settings_job(const KestraneGlobalSettings& settings);

// Reads, changes and writes the file as one step under a process-wide lock
// (saves take it too), and returns what was written. A missing file starts
// from the defaults. A file that exists but cannot be used is never silently
// replaced: a read error fails the update; a newer schema version fails it and
// leaves the file; a malformed or older file is first copied to
// "settings.json.bak" (replacing an older copy), with a log line. Blocking;
// errors are INTERNAL.
std::expected<KestraneGlobalSettings, DeviceError> update_global_settings_job(
    const std::function<void(KestraneGlobalSettings&)>& change, const SettingsFileOps& ops);
std::expected<KestraneGlobalSettings, DeviceError> update_global_settings_job(
    const std::function<void(KestraneGlobalSettings&)>& change);

// Checks the schema version (DATA_LOSS "Unsupported Kestrane global settings
// schema version: {}"), then runs the save on the pool.
Future<std::expected<void, DeviceError>> save_global_settings(BlockingPool& pool,
                                                              KestraneGlobalSettings settings);

}  // namespace kestrane

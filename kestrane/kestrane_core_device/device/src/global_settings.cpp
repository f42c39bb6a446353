/*
 * Keeps the per-user settings.json in a Merrowind/Kestrane folder under APPDATA, or under
 * HOME/AppData/Roaming. It parses, serializes, loads and saves that file. Loading is lenient: a
 * missing, unreadable, malformed or other-schema file yields default settings. Saving writes a
 * uniquely named temporary file through SettingsFileOps and then swaps it in, all under one
 * process-wide mutex. update_global_settings_job holds that mutex across read, change and save,
 * and keeps a .bak copy of a file it cannot use. save_global_settings checks the schema version
 * and runs the save on a BlockingPool.
 */
#include "kestrane_device/global_settings.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kelvra_log/log.hpp"
#include "kelvra_log/platform_io.hpp"
#include "kelvra_utils/json_reader.hpp"
#include "kestrane_device/blocking_pool.hpp"
#include "kestrane_device/platform.hpp"

namespace kestrane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kBackupSuffix = ".bak";
constexpr const char* kLogTarget = "kestrane_core_device::global_settings";

// Every instance of the process changes the file under this lock, so two
// changes of different fields at nearly the same time both survive.
std::mutex& settings_file_mutex() {
    // A function-local static, so the single mutex is created on first use whichever caller comes
    // first.
    static std::mutex mutex;
    return mutex;
}

// Every failure in this file that becomes a DeviceError uses the Internal status code.
DeviceError internal(std::string message) {
    return DeviceError(std::move(message), DeviceStatusCode::Internal);
}

// Present and non-empty.
std::optional<fs::path> usable_environment_path(const char* name) {
    auto value = platform::environment_path(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    // istream::read turns the stream buffer's read failures (a folder, an I/O
    // error) into the bad bit instead of letting them escape.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes;
    char chunk[4096];
    // read returns false on a final partial chunk, but gcount still counts its bytes. For a
    // 5000-byte file, the first pass appends 4096 bytes and the second pass appends 904. The third
    // pass reads 0 bytes and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching end of file sets eof and fail, which is normal; only the bad bit marks a read
    // error.
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

std::expected<KestraneDiagnosticSettings, std::string> parse_diagnostics(
    const nlohmann::json& value) {
    static const json::RecordShape shape{{"crash_reporting_consent"}, true, true, 1};
    auto members = json::record_members(value, shape);
    if (!members) {
        return std::unexpected("\"diagnostics\": " + members.error());
    }
    KestraneDiagnosticSettings diagnostics;
    const nlohmann::json* consent = (*members)[0];
    // A consent that is absent or null leaves crash_reporting_consent unset instead of failing.
    if (consent != nullptr && !consent->is_null()) {
        auto flag = json::read_bool(consent, "crash_reporting_consent");
        if (!flag) {
            return std::unexpected(flag.error());
        }
        diagnostics.crash_reporting_consent = *flag;
    }
    return diagnostics;
}

// A name no other writer picks: process id, a counter and the time.
fs::path temporary_path_for(const fs::path& file) {
    // The atomic counter gives distinct values to threads of this process. The process id and the
    // clock separate names between processes.
    static std::atomic<unsigned> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path temp = file;
    temp += fmt::format(".{}-{}-{}.tmp", platform::current_process_id(), counter.fetch_add(1),
                        static_cast<long long>(ticks));
    return temp;
}

// The file's bytes, nullopt when it does not exist, or the read error.
std::expected<std::optional<std::string>, std::error_code> read_existing_file(
    const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow a link, so the link itself decides whether the file exists.
    const auto status = fs::symlink_status(path, error);
    // A path through a file names nothing; the save reports the folder.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
        (!error && !fs::exists(status)))
        return std::nullopt;
    if (error)
        return std::unexpected(error);
    auto file = platform::SharedFile::open_read(path);
    if (!file)
        return std::unexpected(file.error());
    std::string bytes;
    std::array<char, 4096> chunk;
    // Reads until a read returns 0 bytes; any read error discards the whole file.
    for (;;) {
        const auto got = file->read(chunk);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            break;
        bytes.append(chunk.data(), *got);
    }
    return bytes;
}

// The caller must hold settings_file_mutex.
std::expected<void, DeviceError> save_unlocked(const KestraneGlobalSettings& settings,
                                               const SettingsFileOps& ops) {
    auto dir = global_settings_dir();
    if (!dir) {
        return std::unexpected(dir.error());
    }
    const fs::path file = *dir / kFileName;
    if (!file.has_parent_path()) {
        return std::unexpected(internal("Failed to resolve Kestrane global settings directory"));
    }
    const fs::path parent = file.parent_path();
    std::error_code error;
    // create_directories does not fail when the folder already exists.
    fs::create_directories(parent, error);
    if (error) {
        return std::unexpected(
            internal(fmt::format("Failed to create Kestrane global settings directory: {}: {}",
                                 platform::path_text(parent), platform::error_text(error))));
    }
    auto bytes = serialize_global_settings(settings);
    if (!bytes) {
        return std::unexpected(internal(
            fmt::format("Failed to serialize Kestrane global settings: {}", bytes.error())));
    }
    auto save_failed = [&](const std::string& reason) {
        return std::unexpected(internal(fmt::format(
            "Failed to save Kestrane global settings: {}: {}", platform::path_text(file), reason)));
    };
    // Write beside the file, then replace it in one step: a failure at any
    // point leaves the previous file as it was.
    const fs::path temp = temporary_path_for(file);
    // The temporary file is removed on failure. An error from that removal is not reported; the
    // write error is.
    if (auto written = ops.write_file_flushed(temp, *bytes); !written) {
        fs::remove(temp, error);
        return save_failed(written.error());
    }
    if (auto replaced = ops.replace_file(temp, file); !replaced) {
        fs::remove(temp, error);
        return save_failed(replaced.error());
    }
    return {};
}

}  // namespace

// Empty variables count as unset. For example, with APPDATA unset and HOME=/home/u, the result is
// /home/u/AppData/Roaming/Merrowind/Kestrane.
std::expected<fs::path, DeviceError> global_settings_dir() {
    fs::path base;
    if (auto appdata = usable_environment_path("APPDATA")) {
        base = std::move(*appdata);
    } else if (auto home = usable_environment_path("HOME")) {
        base = *home / "AppData" / "Roaming";
    } else {
        return std::unexpected(internal("%APPDATA% or $HOME is not set"));
    }
    return base / "Merrowind" / "Kestrane";
}

// The schema version is not checked here; each caller compares it with
// kGlobalSettingsSchemaVersion.
std::expected<KestraneGlobalSettings, std::string> parse_global_settings(std::string_view bytes) {
    auto value = json::read_json(bytes);
    if (!value) {
        return std::unexpected(value.error());
    }
    static const json::RecordShape shape{
        {"schema_version", "preset_change_snap_adjust_enabled", "diagnostics"}, true, true, 2};
    auto members = json::record_members(*value, shape);
    if (!members) {
        return std::unexpected(members.error());
    }
    KestraneGlobalSettings settings;
    auto version = json::read_u32((*members)[0], "schema_version");
    if (!version) {
        return std::unexpected(version.error());
    }
    auto snap = json::read_bool((*members)[1], "preset_change_snap_adjust_enabled");
    if (!snap) {
        return std::unexpected(snap.error());
    }
    settings.schema_version = *version;
    settings.preset_change_snap_adjust_enabled = *snap;
    // A null entry means the file has no "diagnostics" record, and the defaults stay.
    if (const nlohmann::json* diagnostics = (*members)[2]) {
        auto parsed = parse_diagnostics(*diagnostics);
        if (!parsed) {
            return std::unexpected(parsed.error());
        }
        settings.diagnostics = *parsed;
    }
    return settings;
}

std::expected<std::string, std::string> serialize_global_settings(
    const KestraneGlobalSettings& settings) {
    // ordered_json keeps keys in insertion order. Consent is written as null when unset, so the
    // key is always present.
    nlohmann::ordered_json diagnostics = nlohmann::ordered_json::object();
    if (settings.diagnostics.crash_reporting_consent) {
        diagnostics["crash_reporting_consent"] = *settings.diagnostics.crash_reporting_consent;
    } else {
        diagnostics["crash_reporting_consent"] = nullptr;
    }
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["schema_version"] = settings.schema_version;
    root["preset_change_snap_adjust_enabled"] = settings.preset_change_snap_adjust_enabled;
    root["diagnostics"] = std::move(diagnostics);
    try {
        return root.dump(2);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Only a missing settings folder is an error. Every other problem returns defaults silently, and
// the file is never changed here.
std::expected<KestraneGlobalSettings, DeviceError> load_global_settings() {
    auto dir = global_settings_dir();
    if (!dir) {
        return std::unexpected(dir.error());
    }
    const fs::path file = *dir / kFileName;
    std::error_code error;
    // Unlike read_existing_file, fs::status follows links.
    const auto status = fs::status(file, error);
    if (error || !fs::exists(status)) {
        return KestraneGlobalSettings{};
    }
    const auto bytes = read_whole_file(file);
    if (!bytes) {
        return KestraneGlobalSettings{};
    }
    auto parsed = parse_global_settings(*bytes);
    if (!parsed || parsed->schema_version != kGlobalSettingsSchemaVersion) {
        return KestraneGlobalSettings{};
    }
    return *parsed;
}

// Nullopt both when the settings folder cannot be found and when no consent is stored.
std::optional<bool> load_crash_reporting_consent() {
    auto settings = load_global_settings();
    if (!settings) {
        return std::nullopt;
    }
    return settings->diagnostics.crash_reporting_consent;
}

SettingsFileOps system_settings_file_ops() {
    return SettingsFileOps{&platform::write_file_flushed, &platform::replace_file};
}

std::expected<void, DeviceError> save_global_settings_job(const KestraneGlobalSettings& settings,
                                                          const SettingsFileOps& ops) {
    // Held for the whole save, so it cannot interleave with an update's read-change-save.
    const std::lock_guard lock(settings_file_mutex());
    return save_unlocked(settings, ops);
}

std::expected<KestraneGlobalSettings, DeviceError> update_global_settings_job(
    const std::function<void(KestraneGlobalSettings&)>& change, const SettingsFileOps& ops) {
    // The lock covers the read as well as the write, so an update always starts from the last
    // completed save in this process.
    const std::lock_guard lock(settings_file_mutex());
    auto dir = global_settings_dir();
    if (!dir) {
        return std::unexpected(dir.error());
    }
    const fs::path file = *dir / kFileName;
    auto bytes = read_existing_file(file);
    if (!bytes) {
        return std::unexpected(
            internal(fmt::format("Failed to read Kestrane global settings: {}: {}",
                                 platform::path_text(file), platform::error_text(bytes.error()))));
    }
    KestraneGlobalSettings settings;
    // An empty optional means there is no file, so the change starts from defaults.
    if (*bytes) {
        auto parsed = parse_global_settings(**bytes);
        // A file with a newer schema makes the update fail, and the file is not touched.
        if (parsed && parsed->schema_version > kGlobalSettingsSchemaVersion) {
            return std::unexpected(internal(fmt::format(
                "Kestrane global settings were written by a newer version (schema version {}) "
                "and are left as they are: {}",
                parsed->schema_version, platform::path_text(file))));
        }
        if (parsed && parsed->schema_version == kGlobalSettingsSchemaVersion) {
            settings = *parsed;
        } else {
            // Malformed or of an older schema: kept beside the new file, so
            // nothing the user chose is lost without a copy.
            fs::path backup = file;
            // Gives settings.json.bak beside the settings file.
            backup += kBackupSuffix;
            if (auto kept = ops.write_file_flushed(backup, **bytes); !kept) {
                return std::unexpected(internal(
                    fmt::format("Failed to keep unreadable Kestrane global settings: {}: {}",
                                platform::path_text(backup), kept.error())));
            }
            KLOG_WARN(
                kLogTarget,
                "Kestrane global settings could not be read ({}); kept as {} and replaced",
                parsed ? fmt::format("schema version {}", parsed->schema_version) : parsed.error(),
                platform::path_text(backup));
        }
    }
    // This runs while the non-recursive mutex is held, so change must not call the save or update
    // jobs.
    change(settings);
    if (auto saved = save_unlocked(settings, ops); !saved) {
        return std::unexpected(saved.error());
    }
    return settings;
}

std::expected<KestraneGlobalSettings, DeviceError> update_global_settings_job(
    const std::function<void(KestraneGlobalSettings&)>& change) {
    return update_global_settings_job(change, system_settings_file_ops());
}

std::expected<void, DeviceError> save_global_settings_job(const KestraneGlobalSettings& settings) {
    return save_global_settings_job(settings, system_settings_file_ops());
}

Future<std::expected<void, DeviceError>> save_global_settings(BlockingPool& pool,
                                                              KestraneGlobalSettings settings) {
    // A mismatched version fails at once with DataLoss, and no job is queued on the pool.
    if (settings.schema_version != kGlobalSettingsSchemaVersion) {
        return ready(std::expected<void, DeviceError>(std::unexpected(
            DeviceError(fmt::format("Unsupported Kestrane global settings schema version: {}",
                                    settings.schema_version),
                        DeviceStatusCode::DataLoss))));
    }
    // The lambda captures the settings by value, so the caller's object may end before the job
    // runs.
    return spawn_job<void>(pool, [settings] { return save_global_settings_job(settings); });
}

}  // namespace kestrane

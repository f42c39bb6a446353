/*
 * Builds the support archive in a fixed order: find and empty the support folder, collect the log
 * files, list and select the host's crash dumps, then stream logs and dumps into a ZipWriter over
 * a FileSink, and write manifest.txt last from what the copies actually produced. list_first puts
 * the manifest at the head of the directory even though its bytes come last. add_file_to_zip
 * reports each copy failure by stage, so the builder can tell a dump that vanished (recorded as
 * unreadable) from an archive that can no longer be written (the build fails). A function-static
 * mutex serializes whole builds within the process.
 */
#include "kestrane_support_file/support_file.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "kelvra_log/platform_io.hpp"
#include "kelvra_log/text.hpp"
#include "kelvra_log/time_text.hpp"

namespace fs = std::filesystem;

namespace kestrane::support {
namespace {

// Every failure of the build carries the Internal status; only the message differs.
DeviceError internal(std::string message) {
    return DeviceError(std::move(message), DeviceStatusCode::Internal);
}

std::string display(const fs::path& path) {
    return text::path_utf8_lossy(path);
}

// Files and folders go (with their content); anything else stays, links
// included: what a link points at is never touched.
void empty_folder(const fs::path& folder) {
    // Errors are swallowed throughout: a folder that cannot be listed or an entry that cannot be
    // removed stays where it is, and the build carries on.
    std::error_code ec;
    std::vector<fs::path> entries;
    // All paths are gathered before anything is removed, so nothing is deleted while the directory
    // is being iterated; iteration stops at the first error, and the entries after it are not
    // touched.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    for (const auto& entry : entries) {
        // An entry whose kind cannot be read is left alone rather than guessed at.
        const auto kind = platform::entry_kind(entry);
        if (!kind)
            continue;
        if (*kind == platform::EntryKind::File) {
            fs::remove(entry, ec);
        } else if (*kind == platform::EntryKind::Folder) {
            platform::remove_tree(entry);
        }
    }
}

bool has_dmp_extension(const fs::path& path) {
    // Only a valid UTF-8 extension of exactly four bytes, dot included, can match, and ASCII case
    // is folded, so ".DMP" and ".Dmp" count too.
    const auto ext = text::path_utf8(path.extension());
    if (!ext || ext->size() != 4)
        return false;
    std::string lower = *ext;
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == ".dmp";
}

// The host's crash dumps in `folder` that name a host program.
std::vector<ReportCandidate> list_host_reports(const fs::path& folder,
                                               std::vector<UnreadableReport>& unreadable) {
    // A missing folder, or one whose status cannot be read, is not an error: the archive simply
    // carries no dumps. A folder that exists but cannot be opened is recorded under "read_dir".
    std::error_code ec;
    const auto folder_status = fs::status(folder, ec);
    if (ec || !fs::exists(folder_status))
        return {};  // no folder: nothing to take
    fs::directory_iterator it(folder, ec);
    if (ec) {
        unreadable.push_back({folder, "read_dir", ec.message()});
        return {};
    }
    std::vector<ReportCandidate> candidates;
    // increment(ec) clears ec when it succeeds, so errors from last_write_time in the body are not
    // reported again; ec still set after the loop comes from a failed increment and is reported
    // for the whole folder.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const auto kind = platform::entry_kind(path);
        if (!kind) {
            unreadable.push_back({path, "metadata", kind.error().message()});
            continue;
        }
        // Folders and links are passed over before their names are examined, so a link named like
        // a dump is never followed.
        if (*kind == platform::EntryKind::Folder || *kind == platform::EntryKind::Link)
            continue;
        const auto name = text::path_utf8(path.filename());
        // Files that are not host .dmp dumps are ignored silently, not listed as unreadable.
        if (!has_dmp_extension(path) || !name || !is_host_report_file_name(*name))
            continue;
        // The modification time orders the candidates later; a file whose time cannot be read is
        // recorded as unreadable and left out.
        const auto modified = it->last_write_time(ec);
        if (ec) {
            unreadable.push_back({path, "metadata", ec.message()});
            continue;
        }
        candidates.push_back({path, modified});
    }
    if (ec)
        unreadable.push_back({folder, "read_dir_entry", ec.message()});
    return candidates;
}

std::string created_at(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    // floor rather than a truncating cast keeps the fractional part in [0, 1e9) nanoseconds, even
    // for an instant before the epoch.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    const std::int64_t unix_seconds = seconds.count();
    const auto local = platform::local_civil_time(unix_seconds);
    // Local civil time when the platform gives one, else the UTC civil time. The offset passed is
    // unix_from_civil(civil) minus the real Unix seconds, so a civil time that reads two hours
    // later than UTC yields 7200.
    const log::CivilTime civil = local.value_or(log::civil_from_unix(unix_seconds));
    return log::rfc3339_local(civil, static_cast<std::uint32_t>(nanos.count()),
                              log::unix_from_civil(civil) - unix_seconds);
}

// Adapts the platform file to ZipWriter's sink. close is kept apart from write so the builder can
// report a failure to close the finished archive.
class FileSink final : public zip::ByteSink {
  public:
    explicit FileSink(platform::SharedFile file) : file_(std::move(file)) {}
    std::error_code write(std::string_view bytes) override { return file_.write_all(bytes); }
    std::error_code close() { return file_.close(); }

  private:
    platform::SharedFile file_;
};

}  // namespace

SupportFileEnvironment SupportFileEnvironment::process() {
    SupportFileEnvironment env;
    // Only the path form of the variable is used; an unset one gives nullopt.
    env.variable = [](const char* name) -> std::optional<fs::path> {
        if (auto value = platform::read_env(name))
            return value->path;
        return std::nullopt;
    };
    // after_selection stays empty, so the hook is skipped, and zip_size_limit keeps its
    // kZip32Limit default.
    env.collect_logs = &log::collect_log_files;
    env.now = [] { return std::chrono::system_clock::now(); };
    return env;
}

std::expected<std::uint64_t, CopyError> add_file_to_zip(zip::ZipWriter& writer,
                                                        std::string entry_name,
                                                        const zip::EntryOptions& options,
                                                        const fs::path& source) {
    // Because opening comes before start_entry, a source that cannot be opened leaves no bytes in
    // the archive.
    auto file = platform::SharedFile::open_read(source);
    if (!file)
        return std::unexpected(CopyError{CopyError::Stage::Open, file.error().message()});
    if (auto started = writer.start_entry(std::move(entry_name), options); !started) {
        return std::unexpected(CopyError{CopyError::Stage::Zip, started.error().message});
    }
    std::array<char, 64 * 1024> buffer;
    std::uint64_t copied = 0;
    for (;;) {
        // Reads until a zero-length read; the count returned is the uncompressed size, which the
        // manifest records.
        const auto got = file->read(buffer);
        if (!got) {
            // After a read error the partial entry's bytes stay in the file but not in the
            // directory, so the caller can go on with the next file.
            writer.abandon_entry();
            return std::unexpected(CopyError{CopyError::Stage::Read, got.error().message()});
        }
        if (*got == 0)
            break;
        // No abandon_entry here: a failing ZipWriter::write has already dropped the entry, and a
        // sink failure leaves the writer broken for every later call.
        if (auto written = writer.write({buffer.data(), *got}); !written) {
            return std::unexpected(CopyError{CopyError::Stage::Zip, written.error().message});
        }
        copied += *got;
    }
    return copied;
}

std::expected<fs::path, DeviceError> build_support_file() {
    return build_support_file(SupportFileEnvironment::process());
}

std::expected<fs::path, DeviceError> build_support_file(const SupportFileEnvironment& env) {
    // Two builds at once would empty the folder under each other's archive.
    static std::mutex one_build_at_a_time;
    const std::lock_guard lock(one_build_at_a_time);

    // 1-4: the support folder, emptied.
    fs::path base;
    // LOCALAPPDATA wins; otherwise HOME/AppData/Local is used, so a HOME of /h gives
    // /h/AppData/Local/Merrowind/Kestrane/Support.
    if (auto local = env.variable("LOCALAPPDATA")) {
        base = *local;
    } else if (auto home = env.variable("HOME")) {
        base = *home / "AppData" / "Local";
    } else {
        return std::unexpected(internal("%LOCALAPPDATA% or $HOME is not set"));
    }
    const fs::path folder = base / "Merrowind" / "Kestrane" / "Support";
    std::error_code ec;
    // create_directories reports no error when the folder already exists, so ec here means the
    // folder could not be made.
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(
            internal(fmt::format("Failed to create Kestrane support file folder: {}: {}",
                                 display(folder), ec.message())));
    }
    // Emptied before the archive is created, so an older archive or files left by a previous build
    // are gone.
    empty_folder(folder);
    const fs::path archive = folder / kArchiveName;

    // 5: logs, current first.
    auto logs = env.collect_logs(kMaxLogFiles, kMaxLogBytes);
    // Unlike crash dumps, a failure to collect logs fails the whole build.
    if (!logs) {
        return std::unexpected(internal(
            fmt::format("Failed to collect Kestrane log files: {}", logs.error().message)));
    }

    // 6-8: host crash dumps.
    std::vector<UnreadableReport> unreadable;
    // The override variable wins; otherwise only LOCALAPPDATA gives a CrashDumps folder, with no
    // HOME fallback, and with neither set the archive has no dumps.
    std::optional<fs::path> report_folder = env.variable(kHostReportsDirVariable);
    if (!report_folder) {
        if (auto local = env.variable("LOCALAPPDATA"))
            report_folder = *local / "CrashDumps";
    }
    ReportSelection selection;
    if (report_folder) {
        auto candidates = list_host_reports(*report_folder, unreadable);
        // Sizes are read once, at selection; the manifest later records the bytes actually copied,
        // which may differ if a file changed in between.
        selection = select_host_reports(
            std::move(candidates),
            [](const fs::path& path) -> std::expected<std::uint64_t, std::error_code> {
                std::error_code size_error;
                const auto size = fs::file_size(path, size_error);
                if (size_error)
                    return std::unexpected(size_error);
                return size;
            },
            unreadable);
    }
    // Runs with the final selection before the archive file exists, so a replacement hook sees the
    // choice before any copy starts.
    if (env.after_selection)
        env.after_selection(selection);

    // 9-12: the archive. The copies come first so that the manifest, written
    // last, lists what the archive really holds; the directory still lists
    // the manifest first.
    const auto fail = [&](std::string_view error) {
        return std::unexpected(internal(fmt::format(
            "Failed to create Kestrane support file: {}: {}", display(archive), error)));
    };
    auto file = platform::SharedFile::create(archive);
    if (!file)
        return fail(file.error().message());
    // The writer lives only in the inner block, so it is gone before sink.close runs.
    FileSink sink(std::move(*file));
    SupportManifest manifest;
    {
        zip::ZipWriter writer(sink, env.zip_size_limit);
        const zip::EntryOptions options;  // deflate, default level, 1980-01-01 00:00
        // Registered before any entry, so finish moves the manifest, written last, to the head of
        // the directory.
        writer.list_first("manifest.txt");

        for (std::size_t i = 0; i < logs->size(); ++i) {
            const fs::path& log = (*logs)[i];
            // The first collected log is the current one and goes under logs/; every later one
            // goes under logs/archived/.
            std::string name = support_log_entry_name(log, i > 0);
            // Any failure on a log, including one that cannot be opened, fails the build.
            auto copied = add_file_to_zip(writer, name, options, log);
            if (!copied)
                return fail(copied.error().message);
            manifest.logs.push_back({std::move(name), *copied});
        }
        for (const fs::path& report : selection.included) {
            std::string name = support_report_entry_name(report);
            auto copied = add_file_to_zip(writer, fmt::format("host-diagnostic-reports/{}", name),
                                          options, report);
            // Stage Zip means the writer refused or the sink failed, so the build stops; Open and
            // Read failures concern only this dump.
            if (copied) {
                manifest.reports.push_back({std::move(name), *copied});
            } else if (copied.error().stage == CopyError::Stage::Zip) {
                return fail(copied.error().message);
            } else {
                // Deleted or locked since it was chosen: left out, and said so.
                const bool opening = copied.error().stage == CopyError::Stage::Open;
                unreadable.push_back({report, opening ? "open" : "read", copied.error().message});
            }
        }
        for (const auto& skipped : selection.skipped_large) {
            manifest.skipped_large.push_back(
                {support_report_entry_name(skipped.path), skipped.size});
        }
        // unreadable now also holds the dumps that failed while being copied. Their entry names
        // keep only each path's own name, so a folder-level failure is listed under the folder's
        // name.
        for (const auto& u : unreadable) {
            manifest.unreadable.push_back(
                {support_report_entry_name(u.path), u.operation, u.error});
        }
        // Taken after the copies, just before the manifest is written.
        manifest.created_at = created_at(env.now());

        // Starting the manifest ends the last copied entry, which writes that entry's data
        // descriptor.
        if (auto started = writer.start_entry("manifest.txt", options); !started) {
            return fail(started.error().message);
        }
        for (const std::string& line : support_manifest_lines(manifest)) {
            if (auto written = writer.write(line); !written)
                return fail(written.error().message);
        }
        // finish ends the manifest entry and writes the directory, with manifest.txt first.
        if (auto finished = writer.finish(); !finished)
            return fail(finished.error().message);
    }
    // A failed close fails the build even though the ZIP structure was complete; the path is
    // returned only after close succeeds.
    if (const std::error_code close_error = sink.close())
        return fail(close_error.message());
    return archive;
}

}  // namespace kestrane::support

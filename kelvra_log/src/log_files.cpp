/*
 * Chooses where the process logs, prepares the log file, installs the logger that writes to it,
 * and lists log files for the support file. init_logging runs resolve_log_dir once; it picks the
 * folder from the environment and calls open_log_file. That runs prepare_log_file, records the
 * location in a write-once cell and installs a BackendLogger with the KESTRANE_LOG filter. Each
 * failure falls back to a logger for standard error only. collect_log_files reads the recorded
 * location, so it finds files only after init_logging has opened one.
 */
#include "kelvra_log/log_files.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "kelvra_log/log.hpp"
#include "kelvra_log/log_file_names.hpp"
#include "kelvra_log/log_file_writer.hpp"
#include "kelvra_log/log_filter.hpp"
#include "kelvra_log/log_line.hpp"
#include "kelvra_log/text.hpp"
#include "kelvra_log/time_text.hpp"

namespace fs = std::filesystem;

namespace kestrane::log {
namespace {

void print_stderr(const std::string& line) {
    (void)platform::write_stderr(line + "\n");
}

std::string display(const fs::path& path) {
    return text::path_utf8_lossy(path);
}

// Whether the path's metadata (following links) can be read: it exists.
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    // Any error, such as a denied permission, counts as absent; a link to a missing target also
    // counts as absent because status follows links.
    const auto st = fs::status(path, ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// The two write-once cells of the log location; the first value given wins.
struct LogLocation {
    std::mutex mutex;
    // Set by the first call even when it records no file, so a later call cannot replace the
    // stderr-only outcome.
    bool recorded = false;
    std::optional<fs::path> file;
    std::optional<fs::path> folder;
};
LogLocation& location() {
    static auto* cell = new LogLocation();  // read by records until the process ends
    return *cell;
}

void set_log_file_location(const std::optional<fs::path>& path) {
    auto& cell = location();
    std::lock_guard lock(cell.mutex);
    if (cell.recorded)
        return;
    cell.recorded = true;
    cell.file = path;
    if (path)
        cell.folder = path->parent_path();
}

// Formats each accepted record with the current UTC second and hands it to the shared writer, or
// to standard error when there is none.
class BackendLogger final : public Logger {
  public:
    BackendLogger(LogFilter filter, std::shared_ptr<LogFileWriter> writer)
        : filter_(std::move(filter)), writer_(std::move(writer)) {}

    bool enabled(Level level, std::string_view target) const override {
        return filter_.enabled(level, target);
    }

    void log(const Record& record) override {
        const auto now = std::chrono::system_clock::now();
        const auto seconds =
            std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
        const std::string line = format_log_line(record.level, record.target, record.message,
                                                 static_cast<std::int64_t>(seconds));
        // A failed write is dropped here; the next record tries again.
        if (writer_) {
            (void)writer_->write(line);
        } else {
            (void)platform::write_stderr(line);
        }
    }

    void flush() override {
        if (writer_) {
            (void)writer_->flush();
        } else {
            (void)platform::flush_stderr();
        }
    }

  private:
    LogFilter filter_;
    std::shared_ptr<LogFileWriter> writer_;  // null: standard error only
};

// An unset variable or one that is not valid Unicode gives the default filter; each rejected
// directive is printed and the rest still apply.
LogFilter filter_from_env() {
    const auto value = platform::read_env(kLogFilterVariable);
    if (!value || !value->utf8)
        return LogFilter{};
    std::vector<std::string> rejected;
    LogFilter filter = LogFilter::parse(*value->utf8, &rejected);
    for (const auto& item : rejected) {
        print_stderr(fmt::format("[kelvra_log] ignoring invalid {} directive '{}'",
                                 kLogFilterVariable, item));
    }
    return filter;
}

void install(std::shared_ptr<LogFileWriter> writer) {
    LogFilter filter = filter_from_env();
    const Level max = filter.max_level();
    // Fails only when a logger is installed already; that one stays.
    if (set_logger(std::make_unique<BackendLogger>(std::move(filter), std::move(writer)))) {
        // The stored level becomes the filter's most verbose one, so emit's level check lets
        // through every record the filter could accept.
        set_max_level(max);
    }
}

void init_stderr_logger() {
    // Recording no file makes log_file_path return nullopt and collect_log_files fail from then
    // on.
    set_log_file_location(std::nullopt);
    print_stderr("[kelvra_log] output=stderr");
    install(nullptr);
}

void open_log_file(const fs::path& folder, std::string_view application_name) {
    auto prepared = prepare_log_file(folder, application_name, std::chrono::system_clock::now());
    if (!prepared) {
        init_stderr_logger();
        return;
    }
    std::error_code ec;
    // The canonical path is stored when it resolves, else the path as built; the printed output
    // line always shows the built path.
    fs::path canonical = fs::canonical(prepared->path, ec);
    set_log_file_location(ec ? prepared->path : canonical);
    print_stderr(fmt::format("[kelvra_log] output={}", display(prepared->path)));
    install(std::make_shared<LogFileWriter>(std::move(prepared->file)));
}

void resolve_log_dir(std::string_view application_name) {
    // A KELVRA_LOG_DIR value that is not valid Unicode is passed over, and LOCALAPPDATA is tried
    // instead.
    if (auto dir = platform::read_env(kLogDirVariable); dir && dir->utf8) {
        open_log_file(dir->path, application_name);
        return;
    }
    if (auto base = platform::read_env("LOCALAPPDATA")) {
        const fs::path folder =
            base->path / "Merrowind" / "Logs" / text::path_from_utf8(application_name);
        // The folder goes through lossy UTF-8 and back, so parts that are not valid Unicode become
        // replacement characters in the folder actually used.
        open_log_file(text::path_from_utf8(display(folder)), application_name);
        return;
    }
    init_stderr_logger();
}

// Renames the previous run's file to a free archive name.
void archive_previous(const fs::path& current, const fs::path& folder, std::string_view base,
                      std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
    // Local time when the platform can convert it, else UTC. For now = 1700000000.042 s, seconds
    // is 1700000000 and millis is 42, so the stamp ends in "_042".
    const auto local =
        platform::local_civil_time(seconds.count()).value_or(civil_from_unix(seconds.count()));
    const std::string stamp = archive_stamp(local, static_cast<unsigned>(millis));

    std::optional<fs::path> target;
    for (unsigned attempt = 0; attempt < kArchiveNameAttempts && !target; ++attempt) {
        fs::path candidate =
            folder / text::path_from_utf8(archived_log_file_name(base, stamp, attempt));
        // The first name with nothing readable at it is taken; an existing entry there moves on to
        // the next attempt number.
        if (!metadata_readable(candidate))
            target = std::move(candidate);
    }
    std::string error;
    if (!target) {
        error =
            fmt::format("failed to find a unique archived log file name for '{}' after {} attempts",
                        base, kArchiveNameAttempts);
    } else {
        std::error_code ec;
        fs::rename(current, *target, ec);
        if (ec)
            error = ec.message();
    }
    // When archiving fails, the previous file stays in place as the current file and the later
    // open appends to it.
    if (!error.empty()) {
        print_stderr(
            fmt::format("Failed to archive latest log file '{}': {}", display(current), error));
    }
}

void prune_archives(const fs::path& folder, std::string_view base) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    std::vector<fs::path> archives;
    std::vector<std::optional<fs::file_time_type>> times;
    // An iteration error ends the scan, but archives already found are still pruned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path& path = it->path();
        if (!is_archived_log_file_name(display(path.filename()), base))
            continue;
        std::error_code time_error;
        const auto time = it->last_write_time(time_error);
        archives.push_back(path);
        // An unreadable time becomes nullopt, which archives_to_prune treats as oldest.
        times.push_back(time_error ? std::nullopt : std::optional(time));
    }
    for (std::size_t index : archives_to_prune(times, kMaxArchivedLogs)) {
        std::error_code ignored;
        // symlink_status does not follow links, so a real folder with an archive-like name is kept
        // while a file or link is removed.
        if (!fs::is_directory(fs::symlink_status(archives[index], ignored))) {
            fs::remove(archives[index], ignored);
        }
    }
}

}  // namespace

std::optional<PreparedLogFile> prepare_log_file(const fs::path& folder,
                                                std::string_view application_name,
                                                std::chrono::system_clock::time_point now) {
    std::error_code ec;
    // If folder already exists as a file, no folder is made here and the open below fails.
    if (!metadata_readable(folder)) {
        fs::create_directories(folder, ec);
        if (ec) {
            print_stderr(fmt::format("Failed to create log directory '{}': {}", display(folder),
                                     ec.message()));
            return std::nullopt;
        }
    }
    const std::string base = log_file_base_name(application_name);
    const fs::path current = folder / text::path_from_utf8(current_log_file_name(base));

    if (metadata_readable(current) && current.has_parent_path()) {
        archive_previous(current, current.parent_path(), base, now);
    }
    // Pruning runs after archiving, so the file archived just now is counted among the archives
    // kept.
    prune_archives(folder, base);

    std::error_code ignored;
    // Errors are ignored; a folder that is still missing shows up as the open failure below.
    fs::create_directories(current.parent_path(), ignored);
    auto file = platform::SharedFile::open_append(current);
    if (!file) {
        print_stderr(fmt::format("Failed to open log file '{}': {}", display(current),
                                 file.error().message()));
        return std::nullopt;
    }
    return PreparedLogFile{current, std::move(*file)};
}

void init_logging(std::string_view application_name) {
    static std::once_flag once;
    // The lambda catches everything, so call_once always completes and later calls do nothing even
    // after a failure; an exception escaping call_once would let the next call run it again.
    std::call_once(once, [&] {
        try {
            resolve_log_dir(application_name);
        } catch (...) {
            // Logging never stops the caller; the facade stays without a file.
        }
    });
}

std::optional<fs::path> log_file_path() {
    auto& cell = location();
    std::lock_guard lock(cell.mutex);
    return cell.file;
}

std::optional<fs::path> log_folder() {
    auto& cell = location();
    std::lock_guard lock(cell.mutex);
    return cell.folder;
}

std::expected<std::vector<fs::path>, IoError> collect_log_files(std::uint32_t max_files,
                                                                std::uint64_t max_bytes) {
    return collect_log_files_at(log_file_path(), max_files, max_bytes);
}

// Takes the prefix from the current name, lists matching archives beside it, sorts them newest
// first, caps the count, then keeps the files within the byte budget. An error while listing the
// folder or reading a time or size fails the whole call.
std::expected<std::vector<fs::path>, IoError> collect_log_files_at(
    const std::optional<fs::path>& current, std::uint32_t max_files, std::uint64_t max_bytes) {
    if (!current || current->empty()) {
        return std::unexpected(IoError{std::make_error_code(std::errc::io_error),
                                       "kelvra_log is not writing to a log file"});
    }
    const auto fail = [](std::error_code ec) { return std::unexpected(IoError{ec, ec.message()}); };
    // A path without a folder or file name, or whose name is not valid Unicode, gives an empty
    // list as success.
    if (!current->has_parent_path() || !current->has_filename())
        return std::vector<fs::path>{};
    const auto name = text::path_utf8(current->filename());
    if (!name)
        return std::vector<fs::path>{};
    // A name without the latest suffix has no archives to find, so only the current file is
    // returned, without checking max_bytes.
    if (!name->ends_with(kLatestSuffix))
        return std::vector<fs::path>{*current};
    const std::string prefix = name->substr(0, name->size() - kLatestSuffix.size());

    struct Archive {
        fs::file_time_type modified;
        fs::path path;
    };
    std::vector<Archive> archives;
    std::error_code ec;
    fs::directory_iterator it(current->parent_path(), ec);
    if (ec)
        return fail(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(ec);
        const fs::path& path = it->path();
        if (path == *current)
            continue;
        const auto entry_name = text::path_utf8(path.filename());
        // Names that are not valid Unicode are skipped here, unlike prune_archives, which matches
        // their lossy form.
        if (!entry_name || !is_archived_log_file_name(*entry_name, prefix))
            continue;
        const auto modified = it->last_write_time(ec);
        if (ec)
            return fail(ec);
        archives.push_back({modified, path});
    }
    if (ec)
        return fail(ec);
    // Stable, so archives with equal times keep directory order.
    std::ranges::stable_sort(
        archives, [](const Archive& a, const Archive& b) { return a.modified > b.modified; });

    std::vector<fs::path> candidates{*current};
    for (auto& a : archives)
        candidates.push_back(std::move(a.path));
    // A max_files of 0 is raised to 1, so the current file always remains.
    candidates.resize(
        std::min<std::size_t>(candidates.size(), std::max<std::uint32_t>(max_files, 1)));

    std::vector<std::uint64_t> sizes;
    for (const auto& path : candidates) {
        const auto size = fs::file_size(path, ec);
        if (ec)
            return fail(ec);
        sizes.push_back(size);
    }
    std::vector<fs::path> taken;
    // The current file is index 0 and so is always taken. Example: current 2 MB, archives 1 MB, 3
    // MB and 0.5 MB, budget 4 MB: the sums are 3, then 6 (skipped), then 3.5, giving the current
    // file, the newest archive and the third.
    for (std::size_t index : take_log_files_within(sizes, max_bytes)) {
        taken.push_back(candidates[index]);
    }
    return taken;
}

}  // namespace kestrane::log

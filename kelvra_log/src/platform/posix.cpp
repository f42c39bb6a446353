/*
 * Implements the platform calls for POSIX systems: environment access, local time, standard error
 * output, file kinds, link removal, thread names and SharedFile over a file descriptor. Each
 * failing system call is turned into an error_code from errno in the generic category. SharedFile
 * keeps the descriptor in handle_, and kInvalid marks a closed or moved-from object, which
 * is_open, write_all, read and close check first.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kelvra_log/platform_io.hpp"
#include "kelvra_log/text.hpp"

namespace kestrane::platform {

std::optional<EnvValue> read_env(const char* name) {
    // The raw bytes always become the path; the UTF-8 text is filled only when those bytes are
    // valid UTF-8, so a value that is not UTF-8 still yields a usable path.
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    EnvValue out{std::filesystem::path(value), std::nullopt};
    if (text::is_valid_utf8(value))
        out.utf8 = std::string(value);
    return out;
}

bool set_env(const char* name, const std::optional<std::filesystem::path>& value) {
    // An empty optional removes the variable; otherwise the value replaces any existing one, which
    // is what the third argument 1 asks for.
    if (!value)
        return ::unsetenv(name) == 0;
    return ::setenv(name, value->c_str(), 1) == 0;
}

std::optional<log::CivilTime> local_civil_time(std::int64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    // localtime_r uses the process time zone and fills the caller's tm rather than a shared
    // buffer.
    if (::localtime_r(&t, &tm) == nullptr)
        return std::nullopt;
    log::CivilTime out;
    // tm counts years from 1900 and months from 0, so both are shifted.
    out.year = tm.tm_year + 1900;
    out.month = static_cast<unsigned>(tm.tm_mon + 1);
    out.day = static_cast<unsigned>(tm.tm_mday);
    out.hour = static_cast<unsigned>(tm.tm_hour);
    out.minute = static_cast<unsigned>(tm.tm_min);
    out.second = static_cast<unsigned>(tm.tm_sec > 59 ? 59 : tm.tm_sec);  // leap second
    return out;
}

std::optional<std::filesystem::path> known_local_app_data() {
    // No such folder is looked up on POSIX, so callers always get nullopt here.
    return std::nullopt;
}

std::error_code write_stderr(std::string_view bytes) {
    while (!bytes.empty()) {
        // ::write may take fewer bytes than asked; the loop resumes after the written part until
        // everything is out.
        const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            // An interrupted write is retried; a closed standard error (EBADF) counts as success,
            // so logging goes on without it.
            if (errno == EINTR)
                continue;
            if (errno == EBADF)
                return {};
            return {errno, std::generic_category()};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code flush_stderr() {
    // Bytes go straight to the descriptor with no buffer of our own, so there is nothing to flush.
    return {};
}

std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
    struct stat info {};
    // lstat describes a link itself rather than its target, so links come back as Link and are
    // never followed.
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    if (S_ISLNK(info.st_mode))
        return EntryKind::Link;
    if (S_ISDIR(info.st_mode))
        return EntryKind::Folder;
    if (S_ISREG(info.st_mode))
        return EntryKind::File;
    return EntryKind::Other;
}

std::error_code remove_link(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return {errno, std::generic_category()};
    // A path that lstat shows is not a link is refused with invalid_argument rather than unlinked.
    if (!S_ISLNK(info.st_mode))
        return std::make_error_code(std::errc::invalid_argument);
    if (::unlink(path.c_str()) != 0)
        return {errno, std::generic_category()};
    return {};
}

void set_current_thread_name(const char* name) {
    // strncpy copies at most 15 bytes and the zeroed array supplies the terminator, so longer
    // names are cut rather than rejected.
    char shortened[16] = {};  // Linux keeps 15 characters
    std::strncpy(shortened, name, sizeof(shortened) - 1);
    pthread_setname_np(pthread_self(), shortened);
}

std::expected<SharedFile, std::error_code> SharedFile::open_append(
    const std::filesystem::path& path) {
    // O_APPEND puts every write at the end even while other processes write too; O_CLOEXEC keeps
    // the descriptor out of child processes; 0644 applies only to a new file, before the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return SharedFile(fd);
}

std::expected<SharedFile, std::error_code> SharedFile::create(const std::filesystem::path& path) {
    // O_TRUNC empties an existing file; a missing one is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return SharedFile(fd);
}

std::expected<SharedFile, std::error_code> SharedFile::open_read(
    const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return SharedFile(fd);
}

bool SharedFile::is_open() const {
    return handle_ != kInvalid;
}

std::error_code SharedFile::write_all(std::string_view bytes) {
    if (!is_open())
        return std::make_error_code(std::errc::bad_file_descriptor);
    while (!bytes.empty()) {
        // Same partial-write loop as write_stderr, except that EBADF is reported here.
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {errno, std::generic_category()};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::size_t, std::error_code> SharedFile::read(std::span<char> buffer) {
    if (!is_open())
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    for (;;) {
        // Returns 0 at end of file; a read cut short by a signal is retried.
        const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

std::error_code SharedFile::close() {
    if (!is_open())
        return {};
    const int fd = static_cast<int>(handle_);
    // The handle is marked closed before ::close runs, so a failed close is not retried and the
    // destructor never closes the descriptor a second time.
    handle_ = kInvalid;
    if (::close(fd) != 0)
        return {errno, std::generic_category()};
    return {};
}

}  // namespace kestrane::platform

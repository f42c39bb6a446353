#pragma once
// The few operating-system calls that logging, crash reporting and the support
// file need, behind one seam: environment variables (wide-character calls on
// Windows, so non-ASCII user folders survive), known folders, standard error
// and files opened so other processes may keep reading, writing and deleting
// them. POSIX and Win32 implementations live in src/platform/.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "kelvra_log/time_text.hpp"

namespace kestrane::platform {

struct EnvValue {
    std::filesystem::path path;       // the value as a path, exactly as set
    std::optional<std::string> utf8;  // nullopt when the value is not valid Unicode
};

// nullopt when the variable is not set.
std::optional<EnvValue> read_env(const char* name);
// Sets (or, given nullopt, removes) a variable of this process; for tests and
// for settings handed to child components.
bool set_env(const char* name, const std::optional<std::filesystem::path>& value);

// The local civil time of a moment given in seconds since 1970 UTC, in the
// system's time zone; nullopt when the system cannot convert it.
std::optional<log::CivilTime> local_civil_time(std::int64_t unix_seconds);

// The per-user local application-data folder from the system (Windows known
// folder); nullopt where the system has none.
std::optional<std::filesystem::path> known_local_app_data();

// Writes all bytes to standard error. A missing or invalid standard error
// handle counts as success.
std::error_code write_stderr(std::string_view bytes);
std::error_code flush_stderr();

// What a folder entry is, without following links. mingw's symlink_status
// follows Windows links, so links are told by their reparse-point attribute
// (junctions and symbolic links alike); on POSIX by lstat.
enum class EntryKind { File, Folder, Link, Other };
std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path);

// Removes a link itself, never what it points at.
std::error_code remove_link(const std::filesystem::path& path);

// Deletes a folder tree, ignoring errors. fs::remove_all of mingw's library
// never returns when a file in the tree is held open; this walk is bounded and
// leaves such files behind. Links in the tree are removed, never followed;
// a link given as `folder` is removed itself.
void remove_tree(const std::filesystem::path& folder);

// Names the calling thread for debuggers (best effort).
void set_current_thread_name(const char* name);

// A file handle shared with other processes: they may read, write and delete
// the file while it is open.
class SharedFile {
  public:
    SharedFile() = default;
    SharedFile(SharedFile&& other) noexcept;
    SharedFile& operator=(SharedFile&& other) noexcept;
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile();

    // Appending, created when missing.
    static std::expected<SharedFile, std::error_code> open_append(
        const std::filesystem::path& path);
    // Created or truncated, for writing.
    static std::expected<SharedFile, std::error_code> create(const std::filesystem::path& path);
    static std::expected<SharedFile, std::error_code> open_read(const std::filesystem::path& path);

    bool is_open() const;
    // Writes every byte, retrying on interruption.
    std::error_code write_all(std::string_view bytes);
    // 0 at the end of the file.
    std::expected<std::size_t, std::error_code> read(std::span<char> buffer);
    std::error_code close();

  private:
    explicit SharedFile(std::intptr_t handle) : handle_(handle) {}
    static constexpr std::intptr_t kInvalid = -1;
    std::intptr_t handle_ = kInvalid;
};

}  // namespace kestrane::platform

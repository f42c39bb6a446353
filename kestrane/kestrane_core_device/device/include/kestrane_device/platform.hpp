#pragma once
// The few system calls the device makes, behind one seam: Win32 in the
// product (platform_win32.cpp), POSIX for the native test build
// (platform_posix.cpp).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrane::platform {

// An environment variable as a path; read with the wide-character calls on
// Windows so that non-ASCII user folders survive. Nothing when absent.
std::optional<std::filesystem::path> environment_path(const char* name);

// Sets the variable the same way (nothing removes it); for tests and tools.
bool set_environment_path(const char* name, const std::optional<std::filesystem::path>& value);

// Writes `bytes` as the whole content of a new file at `path` (an existing
// file is truncated) and flushes it to the disk before returning. The error
// is the system's text.
std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path,
                                                    std::string_view bytes);

// Puts `source` in place of `target` in one step (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH; rename(2)).
std::expected<void, std::string> replace_file(const std::filesystem::path& source,
                                              const std::filesystem::path& target);

// The calling process's id, for names of temporary files.
unsigned long current_process_id();

// The system's text for an error code (UTF-8).
std::string error_text(const std::error_code& error);

// A path in its display form, UTF-8.
std::string path_text(const std::filesystem::path& path);

}  // namespace kestrane::platform

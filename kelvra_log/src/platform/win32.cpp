/*
 * Implements the same platform calls for Windows on the wide-character Win32 API. Names passed as
 * char are widened byte by byte, while environment values and thread names cross between UTF-16
 * and UTF-8 through the text helpers. Errors come from GetLastError in the system category.
 * SharedFile stores a HANDLE cast to intptr_t in handle_, opens each file through open_shared with
 * all share modes, and marks a closed or moved-from object with kInvalid.
 */
#include <windows.h>
//
#include <processthreadsapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kelvra_log/platform_io.hpp"
#include "kelvra_log/text.hpp"

namespace kestrane::platform {
namespace {

// Must run straight after the failing call, before anything else can overwrite the thread's last
// error.
std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Widens each byte to one wchar_t, which maps ASCII names correctly and nothing else.
std::wstring wide(const char* ascii) {
    return std::wstring(ascii, ascii + std::strlen(ascii));
}

// Reinterprets wchar_t as char16_t, which holds because wchar_t is 16 bits on Windows.
std::u16string_view as_u16(const std::wstring& s) {
    return {reinterpret_cast<const char16_t*>(s.data()), s.size()};
}

HANDLE as_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

// Other processes may read, write, rename and delete the file while we hold it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::optional<EnvValue> read_env(const char* name) {
    const std::wstring wname = wide(name);
    // Starts with room for 255 characters plus the terminator and grows when the value is longer.
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(),
                                                  static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            value.clear();
            break;
        }
        // On success n counts characters without the terminator, so n < size and the string is cut
        // to the value.
        if (n < value.size()) {
            value.resize(n);
            break;
        }
        // Example: a 300-character value returns 301 on the first try, the buffer grows to 301,
        // and the second call returns 300.
        value.resize(n);  // n counts the terminator when the buffer is too small
    }
    // The utf8 part stays empty when the value holds unpaired surrogates.
    EnvValue out{std::filesystem::path(value), text::utf16_to_utf8(as_u16(value))};
    return out;
}

bool set_env(const char* name, const std::optional<std::filesystem::path>& value) {
    const std::wstring wname = wide(name);
    // A null value pointer deletes the variable.
    return ::SetEnvironmentVariableW(wname.c_str(), value ? value->c_str() : nullptr) != 0;
}

std::optional<log::CivilTime> local_civil_time(std::int64_t unix_seconds) {
    // FILETIME counts 100 ns ticks since 1601-01-01.
    const std::int64_t ticks = (unix_seconds + 11644473600LL) * 10000000LL;
    // The added seconds move the Unix count to the 1601 origin; times before that origin come out
    // negative and are refused.
    if (ticks < 0)
        return std::nullopt;
    // FILETIME holds the 64-bit count as low and high 32-bit halves.
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (!::FileTimeToSystemTime(&ft, &utc))
        return std::nullopt;
    // A null time zone argument means the currently active zone.
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return std::nullopt;
    log::CivilTime out;
    out.year = local.wYear;
    out.month = local.wMonth;
    out.day = local.wDay;
    out.hour = local.wHour;
    out.minute = local.wMinute;
    out.second = local.wSecond;
    return out;
}

std::optional<std::filesystem::path> known_local_app_data() {
    PWSTR raw = nullptr;
    // The buffer is freed on failure as well, which the API asks for; freeing a null pointer is
    // allowed.
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw))) {
        ::CoTaskMemFree(raw);
        return std::nullopt;
    }
    // The path holds its own copy of the text, so the buffer can be freed before returning.
    std::filesystem::path out(raw);
    ::CoTaskMemFree(raw);
    return out;
}

std::error_code write_stderr(std::string_view bytes) {
    const HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    // A process with no standard error handle drops the output and reports success.
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return {};
    while (!bytes.empty()) {
        // WriteFile takes a DWORD length, so at most 1 GiB goes per call; the loop then resumes
        // after the bytes actually written.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) {
            // An invalid handle counts as success, matching the EBADF case on POSIX.
            if (::GetLastError() == ERROR_INVALID_HANDLE)
                return {};
            return last_error();
        }
        bytes.remove_prefix(written);
    }
    return {};
}

std::error_code flush_stderr() {
    return {};
}  // nothing is buffered on our side

std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return std::unexpected(last_error());
    // The reparse-point test comes first, so a folder link or junction is reported as Link rather
    // than Folder and remove_tree does not descend into it.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return EntryKind::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EntryKind::Folder;
    // Devices are Other; whatever is neither a reparse point, a folder nor a device counts as
    // File.
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return EntryKind::Other;
    return EntryKind::File;
}

std::error_code remove_link(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    // Anything that is not a reparse point is refused with invalid_argument.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return std::make_error_code(std::errc::invalid_argument);
    // A folder link is removed as a folder; the link goes, its target stays.
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                             ? ::RemoveDirectoryW(path.c_str())
                             : ::DeleteFileW(path.c_str());
    if (!removed)
        return last_error();
    return {};
}

void set_current_thread_name(const char* name) {
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up at run time: older systems lack it.
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    // If kernel32 is not loaded or lacks the function, the thread simply keeps no name.
    if (kernel == nullptr)
        return;
    const auto fn = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
    if (fn == nullptr)
        return;
    // utf8_lossy makes the input valid UTF-8, so the conversion always yields a value before it is
    // dereferenced; the char16_t units are then copied into a wstring for the call.
    const auto wide_name = text::utf8_to_utf16(text::utf8_lossy(name));
    const std::wstring w(wide_name->begin(), wide_name->end());
    fn(::GetCurrentThread(), w.c_str());
}

namespace {
std::expected<std::intptr_t, std::error_code> open_shared(const std::filesystem::path& path,
                                                          DWORD access, DWORD disposition) {
    // kShareAll lets other processes keep working with the file; FILE_ATTRIBUTE_NORMAL matters
    // only when a file is created.
    const HANDLE h = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::unexpected(last_error());
    return reinterpret_cast<std::intptr_t>(h);
}
}  // namespace

std::expected<SharedFile, std::error_code> SharedFile::open_append(
    const std::filesystem::path& path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
    auto h = open_shared(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
    if (!h)
        return std::unexpected(h.error());
    return SharedFile(*h);
}

std::expected<SharedFile, std::error_code> SharedFile::create(const std::filesystem::path& path) {
    // CREATE_ALWAYS creates the file or truncates an existing one.
    auto h = open_shared(path, GENERIC_WRITE, CREATE_ALWAYS);
    if (!h)
        return std::unexpected(h.error());
    return SharedFile(*h);
}

std::expected<SharedFile, std::error_code> SharedFile::open_read(
    const std::filesystem::path& path) {
    // OPEN_EXISTING fails on a missing file instead of creating it.
    auto h = open_shared(path, GENERIC_READ, OPEN_EXISTING);
    if (!h)
        return std::unexpected(h.error());
    return SharedFile(*h);
}

bool SharedFile::is_open() const {
    return handle_ != kInvalid;
}

std::error_code SharedFile::write_all(std::string_view bytes) {
    if (!is_open())
        return std::make_error_code(std::errc::bad_file_descriptor);
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr)) {
            // Unlike write_stderr, an invalid handle is reported as an error here.
            return last_error();
        }
        bytes.remove_prefix(written);
    }
    return {};
}

std::expected<std::size_t, std::error_code> SharedFile::read(std::span<char> buffer) {
    if (!is_open())
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    // Reads at most 1 GiB per call; a short read is returned as is, for the caller to repeat.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(as_handle(handle_), buffer.data(), chunk, &got, nullptr)) {
        // End of file comes out as 0 bytes whether ReadFile succeeds with nothing read or fails
        // with ERROR_HANDLE_EOF.
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        return std::unexpected(last_error());
    }
    return got;
}

std::error_code SharedFile::close() {
    if (!is_open())
        return {};
    const HANDLE h = as_handle(handle_);
    // Cleared before CloseHandle, so a failed close is not retried by the destructor.
    handle_ = kInvalid;
    if (!::CloseHandle(h))
        return last_error();
    return {};
}

}  // namespace kestrane::platform

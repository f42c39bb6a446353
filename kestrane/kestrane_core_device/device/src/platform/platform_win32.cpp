// Win32 side of the platform seam.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <vector>

#include "kestrane_device/desktop_shell.hpp"
#include "kestrane_device/platform.hpp"

namespace kestrane {
namespace platform {
namespace {

// Two conversion calls: the first, without a buffer, returns the needed length, and the second
// fills the string. Empty text returns early, so a zero length never reaches the API. If the
// sizing call fails, n is 0 and the result is empty.
std::wstring widen(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// UTF-16 to UTF-8 with the same two-call pattern as widen.
std::string narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// The system allocates the message buffer, and LocalFree releases it; trailing CR, LF and spaces
// are then stripped. Code 5, for example, yields its system text followed by (os error 5), or
// Windows error 5 when no text exists.
std::string win32_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (n != 0 && buffer != nullptr) {
        text.assign(buffer, n);
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "Windows error " + std::to_string(code);
    }
    return narrow(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::optional<std::filesystem::path> environment_path(const char* name) {
    const std::wstring wide_name = widen(name);
    // The last error is cleared first, so a stale code cannot be mistaken for the not-found case.
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        // Absent, or present and empty: only the error code tells them apart.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::filesystem::path();
    }
    // size counts the terminating null, and on success the second call returns the length without
    // it: a value abc gives size 4 and n 3.
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (n == 0 || n >= size) {
        return std::nullopt;  // removed or grown in between
    }
    value.resize(n);
    return std::filesystem::path(value);
}

bool set_environment_path(const char* name, const std::optional<std::filesystem::path>& value) {
    const std::wstring wide_name = widen(name);
    // A null value pointer deletes the variable.
    return SetEnvironmentVariableW(wide_name.c_str(), value ? value->c_str() : nullptr) != 0;
}

std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path,
                                                    std::string_view bytes) {
    // Share mode 0 keeps other openers out while writing; CREATE_ALWAYS creates or truncates the
    // file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::unexpected(win32_error_text(GetLastError()));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        // WriteFile takes a DWORD count, so at most 1 << 30 bytes go per call, and a short write
        // continues from written.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr)) {
            // The code is read before CloseHandle, which could change it.
            const DWORD error = GetLastError();
            CloseHandle(file);
            return std::unexpected(win32_error_text(error));
        }
        written += n;
    }
    // Flushing before close means success is reported only once the bytes have reached storage.
    if (!FlushFileBuffers(file)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return std::unexpected(win32_error_text(error));
    }
    if (!CloseHandle(file)) {
        return std::unexpected(win32_error_text(GetLastError()));
    }
    return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& source,
                                              const std::filesystem::path& target) {
    // The target may already exist; WRITE_THROUGH makes the call return only after the move is
    // flushed to disk.
    if (!MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return std::unexpected(win32_error_text(GetLastError()));
    }
    return {};
}

unsigned long current_process_id() {
    return GetCurrentProcessId();
}

std::string error_text(const std::error_code& error) {
    // On Windows, system_category values are Win32 codes, so they get the same text as the native
    // calls; other categories use message().
    if (error.category() == std::system_category()) {
        return win32_error_text(static_cast<DWORD>(error.value()));
    }
    return error.message();
}

std::string path_text(const std::filesystem::path& path) {
    // Native paths are UTF-16, and the result is converted to UTF-8.
    return narrow(path.native());
}

}  // namespace platform

namespace {

// COM for the shell call, on whichever pool thread runs it.
class ComScope {
  public:
    // S_FALSE from an already initialised thread also counts as success and needs its own
    // CoUninitialize. A failure, such as a thread already in another apartment mode, leaves
    // initialised_ false, so nothing is undone.
    ComScope()
        : initialised_(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (initialised_) {
            CoUninitialize();
        }
    }
    // Copying is disabled, so each successful initialisation is undone exactly once.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool initialised_;
};

std::expected<void, std::string> shell_open(const std::wstring& target, bool wait) {
    ComScope com;
    // SEE_MASK_FLAG_NO_UI keeps the shell from showing its own error dialogs, so failures come
    // back only as the returned text.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOASYNC: return only once the launcher has done its work, so that its
    // failure reaches us.
    info.fMask = SEE_MASK_FLAG_NO_UI | (wait ? SEE_MASK_NOASYNC : 0);
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        return std::unexpected(platform::win32_error_text(GetLastError()));
    }
    return {};
}

class WindowsShell final : public DesktopShell {
  public:
    std::expected<void, std::string> open_document(const std::filesystem::path& path) override {
        return shell_open(path.native(), true);
    }
    // The URL arrives as UTF-8 and is widened before the call.
    std::expected<void, std::string> open_url(std::string_view url) override {
        return shell_open(platform::widen(url), true);
    }
    // Folders open without waiting, so a launcher failure after the call returns may go
    // unreported.
    std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
        return shell_open(folder.native(), false);
    }
};

}  // namespace

// A new shell per call; COM is set up inside each shell_open call, not here.
std::shared_ptr<DesktopShell> system_desktop_shell() {
    return std::make_shared<WindowsShell>();
}

}  // namespace kestrane

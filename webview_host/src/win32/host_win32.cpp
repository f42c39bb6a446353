/*
 * Win32 helpers shared by creation and set-up: replaceable function tables, HRESULT text, a
 * message-pumping wait and a window's DPI. Each table is built on its first call and kept for the
 * process, so a test's replacement reaches every later caller until it is put back.
 */
#include "win32/host_win32.hpp"

#include <shellscalingapi.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "kelvra_log/text.hpp"
#include "webview_host/base36_time_id.hpp"
#include "webview_host/web_view.hpp"

namespace kestrane::webview_host {

namespace win32 {

namespace {

constexpr DWORD kPumpWaitMs = 50;

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its pointer through
// the address passed as the buffer, hence the cast of &buffer; that memory is freed with
// LocalFree. A code with no system text gives an empty string.
std::wstring default_system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer)
        text.assign(buffer, length);
    if (buffer)
        ::LocalFree(buffer);
    return text;
}

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

// Worked out once per process; a missing RtlGetVersion or a nonzero status answers false, so only
// a reported version of 6.1 answers true.
bool default_is_windows_7() {
    static const bool answer = [] {
        auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(load_system_function(L"ntdll.dll", "RtlGetVersion")));
        if (!rtl_get_version)
            return false;
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        if (rtl_get_version(&info) != 0)
            return false;
        return info.dwMajorVersion == 6 && info.dwMinorVersion == 1;
    }();
    return answer;
}

}  // namespace

// Entries with in-class defaults already name the real calls; only the two null ones are filled
// here. Tests assign entries through this reference and later restore them.
Win32Functions& functions() {
    static Win32Functions table = [] {
        Win32Functions made;
        made.system_message = &default_system_message;
        made.is_windows_7 = &default_is_windows_7;
        return made;
    }();
    return table;
}

DpiFunctions& dpi_functions() {
    static DpiFunctions table = [] {
        DpiFunctions made;
        made.get_dpi_for_window = reinterpret_cast<UINT(WINAPI*)(HWND)>(
            reinterpret_cast<void*>(load_system_function(L"user32.dll", "GetDpiForWindow")));
        made.get_dpi_for_monitor = reinterpret_cast<HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*)>(
            reinterpret_cast<void*>(load_system_function(L"shcore.dll", "GetDpiForMonitor")));
        return made;
    }();
    return table;
}

// The library is never freed, so the returned address stays usable for the rest of the process.
FARPROC load_system_function(const wchar_t* library, const char* function) {
    HMODULE module = ::LoadLibraryW(library);
    if (!module)
        return nullptr;
    return ::GetProcAddress(module, function);
}

// Asks which module holds container_window_proc, giving the module this code is linked into rather
// than the process's executable; with the unchanged-refcount flag the handle must not be freed.
HINSTANCE library_module() {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&container_window_proc), &module)) {
        return nullptr;
    }
    return module;
}

HostError webview2_error(webview2::HResult code) {
    return HostError::webview2(hresult_text(code));
}

// Must follow the failing call at once; ERROR_NOT_ENOUGH_MEMORY (8), for example, becomes
// 0x80070008.
HostError last_error() {
    return webview2_error(HRESULT_FROM_WIN32(::GetLastError()));
}

WaitScope& current_wait_scope() {
    thread_local WaitScope scope;
    return scope;
}

HostResult<void> wait_with_message_pump(const std::function<bool()>& done, const WaitScope& scope) {
    std::vector<MSG> thread_messages;
    std::optional<int> quit_code;
    HostResult<void> result;
    for (;;) {
        // Checked first, so a completion that has already arrived counts even when a window has
        // gone or the token is set.
        if (done())
            break;
        const bool window_gone = (scope.parent && !::IsWindow(scope.parent)) ||
                                 (scope.container && !::IsWindow(scope.container));
        if (window_gone || (scope.cancel && scope.cancel->load())) {
            result = std::unexpected(HostError::webview2(kWaitCancelled));
            break;
        }
        MSG msg;
        // With nothing queued, the thread sleeps until input arrives or kPumpWaitMs passes, then
        // starts over, since done() and the token can change without any message.
        if (!::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::MsgWaitForMultipleObjectsEx(0, nullptr, kPumpWaitMs, QS_ALLINPUT,
                                          MWMO_INPUTAVAILABLE);
            continue;
        }
        if (msg.message == WM_QUIT) {
            quit_code = static_cast<int>(msg.wParam);
            result = std::unexpected(HostError::webview2(kWaitCancelled));
            break;
        }
        // A windowless message has no procedure to go to; it is held and posted again, in the same
        // order, once the wait ends.
        if (msg.hwnd == nullptr) {
            thread_messages.push_back(msg);
            continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    // The host's loop gets back what was meant for it, in the same order.
    for (const MSG& msg : thread_messages)
        ::PostThreadMessageA(::GetCurrentThreadId(), msg.message, msg.wParam, msg.lParam);
    // Posted last: the system hands out the quit message only once no other message is queued, so
    // the host's loop sees the reposted thread messages first.
    if (quit_code)
        ::PostQuitMessage(*quit_code);
    return result;
}

}  // namespace win32

// Gives "0x" with eight upper-case hex digits, a colon and the system text with trailing line
// breaks and spaces cut, as in "0x80004005: Unspecified error".
std::string hresult_text(webview2::HResult code) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(code));
    std::wstring wide = win32::functions().system_message(static_cast<DWORD>(code));
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
        wide.pop_back();
    const std::u16string units(wide.begin(), wide.end());
    std::string message = text::utf16_to_utf8_lossy(units);
    if (message.empty())
        message = "unknown error";
    return std::string(hex) + ": " + message;
}

const std::wstring& container_window_class_name() {
    static const std::wstring name = [] {
        const std::string id = base36_time_id();
        return L"Kestrane WebView container " + std::wstring(id.begin(), id.end());
    }();
    return name;
}

// Asks the window, then the nearest monitor's effective DPI, then the screen's device caps, and
// answers 96 wherever a step fails or GetDpiForWindow answers 0.
std::uint32_t window_dpi(void* handle) {
    const HWND window = static_cast<HWND>(handle);
    const auto& dpi = win32::dpi_functions();
    if (dpi.get_dpi_for_window) {
        const UINT value = dpi.get_dpi_for_window(window);
        return value == 0 ? 96 : value;
    }
    if (dpi.get_dpi_for_monitor) {
        const HMONITOR monitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
        if (monitor == nullptr || monitor == reinterpret_cast<HMONITOR>(-1))
            return 96;
        UINT x = 0;
        UINT y = 0;
        if (FAILED(dpi.get_dpi_for_monitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)))
            return 96;
        return x;
    }
    const HDC dc = ::GetDC(window);
    if (dc == nullptr || dc == reinterpret_cast<HDC>(-1))
        return 96;
    std::uint32_t value = 96;
    if (::IsProcessDPIAware())
        value = static_cast<std::uint32_t>(::GetDeviceCaps(dc, LOGPIXELSX));
    ::ReleaseDC(window, dc);
    return value;
}

}  // namespace kestrane::webview_host

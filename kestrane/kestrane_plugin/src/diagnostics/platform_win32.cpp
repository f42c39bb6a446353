/*
 * Windows versions of the diagnostics platform calls: an environment lookup through the
 * wide-character API converted to UTF-8, thread naming where the system offers it, and detached
 * threads that keep this module loaded until their last instruction.
 */
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "diagnostics/platform.hpp"
#include "diagnostics/utf.hpp"

namespace kestrane::diagnostics::platform {

namespace {
// Names here are ASCII, and each byte becomes one wide character.
std::wstring widen_ascii(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}
}  // namespace

std::optional<EnvValue> read_env(std::string_view name) {
    const std::wstring wide_name = widen_ascii(name);
    std::vector<wchar_t> buffer(64);
    for (;;) {
        // Cleared first, so that a zero return is judged by this call's error and not an older
        // one.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return EnvValue{{}, true};  // set and empty
        }
        // A value that fits returns its length without the terminator, and one that does not
        // returns the size it needs including the terminator. For a 100-character value, the first
        // call returns 101, the buffer grows to 101 and the second call returns 100.
        if (length < buffer.size()) {
            auto converted = utf::utf16_to_utf8(std::wstring_view(buffer.data(), length));
            return EnvValue{std::move(converted.utf8), converted.valid};
        }
        buffer.resize(length);  // `length` includes the terminator here
    }
}

void set_current_thread_name(std::string_view name) {
    // SetThreadDescription exists from Windows 10 1607; look it up at run time.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up once; where the call is missing, naming does nothing.
    static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description)
        set_description(GetCurrentThread(), widen_ascii(name).c_str());
}

namespace {

struct DetachedThread {
    std::function<void()> body;
    HMODULE module;
};

DWORD WINAPI run_detached_thread(void* parameter) {
    auto* thread = static_cast<DetachedThread*>(parameter);
    // Read before the delete, since the module handle is still needed after the block is freed.
    const HMODULE module = thread->module;
    try {
        thread->body();
    } catch (...) {
    }
    delete thread;
    // Our code ends here: the reference goes and the thread with it in one
    // step, so the library may unload only once nothing of it runs.
    FreeLibraryAndExitThread(module, 0);
}

}  // namespace

bool start_detached_thread(std::function<void()> body) {
    HMODULE module = nullptr;
    // Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, this adds a reference to the module
    // that holds run_detached_thread. Each failure path below releases that reference.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&run_detached_thread), &module)) {
        return false;
    }
    auto* thread = new (std::nothrow) DetachedThread{std::move(body), module};
    if (thread == nullptr) {
        FreeLibrary(module);
        return false;
    }
    const HANDLE handle = CreateThread(nullptr, 0, &run_detached_thread, thread, 0, nullptr);
    if (handle == nullptr) {
        delete thread;
        FreeLibrary(module);
        return false;
    }
    // Only the handle is closed; the thread keeps running and releases the module reference
    // itself.
    CloseHandle(handle);
    return true;
}

}  // namespace kestrane::diagnostics::platform

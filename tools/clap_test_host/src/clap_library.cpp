/*
 * Loads a CLAP plug-in library from a path, finds its exported entry record and forwards init,
 * deinit and factory lookups to it. load is the only way to get a ClapLibrary; it either returns
 * one owning both the module handle and the entry pointer, or returns a message built from the
 * system's error text. The destructor unloads the module. Paths are handled as wide strings, and
 * are converted to UTF-8 only for messages and for the entry's init. Two helpers turn the
 * program's own location and a command-line argument into absolute paths.
 */
#include "clap_test_host/clap_library.hpp"

#include <windows.h>

#include <utility>
#include <vector>

namespace kestrane::test_host {
namespace {

// Two-pass conversion: the first call, with no output buffer, returns the byte count, and the
// second fills a string of exactly that size. Passing the explicit length means no terminator is
// counted or written.
std::string utf8(const std::wstring& w) {
    if (w.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// The code is read before any other call can overwrite the thread's last error.
std::string last_error_text() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = "error " + std::to_string(code);
    if (text != nullptr) {
        out += ": " + utf8(text);
        LocalFree(text);
        // System messages end in a line break and sometimes a space, so they are trimmed to keep
        // the text usable inside a one-line message.
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
            out.pop_back();
        }
    }
    return out;
}

}  // namespace

std::expected<std::unique_ptr<ClapLibrary>, std::string> ClapLibrary::load(
    const std::filesystem::path& path) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        return std::unexpected("cannot load " + utf8(path.wstring()) + " (" + last_error_text() +
                               ")");
    }
    // GetProcAddress yields a function pointer type; the cast through void* turns it into a
    // pointer to the exported data record.
    const auto* entry = reinterpret_cast<const clap_plugin_entry_t*>(
        reinterpret_cast<void*>(GetProcAddress(module, "clap_entry")));
    if (entry == nullptr) {
        // The module is freed before returning, so a failed load leaves nothing loaded.
        FreeLibrary(module);
        return std::unexpected(utf8(path.wstring()) + " exports no clap_entry");
    }
    return std::unique_ptr<ClapLibrary>(new ClapLibrary(module, entry, path));
}

ClapLibrary::ClapLibrary(void* module, const clap_plugin_entry_t* entry, std::filesystem::path path)
    : module_(module), entry_(entry), path_(std::move(path)) {}

// entry_ points into the module, so nothing may use it after this.
ClapLibrary::~ClapLibrary() {
    FreeLibrary(static_cast<HMODULE>(module_));
}

std::string ClapLibrary::path_utf8() const {
    return utf8(path_.wstring());
}

bool ClapLibrary::init() const {
    // The temporary string from path_utf8 lives until the end of this statement, so c_str stays
    // valid for the whole call.
    return entry_->init(path_utf8().c_str());
}

void ClapLibrary::deinit() const {
    entry_->deinit();
}

const void* ClapLibrary::get_factory(const char* id) const {
    return entry_->get_factory(id);
}

const clap_plugin_factory_t* ClapLibrary::plugin_factory() const {
    return static_cast<const clap_plugin_factory_t*>(get_factory(CLAP_PLUGIN_FACTORY_ID));
}

std::filesystem::path program_directory() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A result equal to the buffer size means the path was cut short, so the buffer doubles
        // (260, 520, 1040 wide characters...) and the call repeats.
        if (n < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path path_from_argument(const std::wstring& argument) {
    std::wstring p = argument;
    for (auto& ch : p) {
        // Forward slashes become backslashes before the path is made absolute.
        if (ch == L'/') {
            ch = L'\\';
        }
    }
    const DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
    // When the system cannot resolve the path, the converted argument is returned as it is.
    if (n == 0) {
        return p;
    }
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(p.c_str(), n, full.data(), nullptr);
    // The second call returns the length without the terminator, so the resize drops the trailing
    // null the first call counted.
    full.resize(written);
    return full;
}

}  // namespace kestrane::test_host

#pragma once
// The few operating-system calls diagnostics needs, kept apart so the rest
// builds and tests natively.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::diagnostics::platform {

struct EnvValue {
    std::string utf8;    // the value as UTF-8 (invalid parts replaced)
    bool valid_unicode;  // false when the value was not valid Unicode
};

// An environment variable, read on Windows with the wide-character call.
std::optional<EnvValue> read_env(std::string_view name);

// Names the calling thread for debuggers (best effort).
void set_current_thread_name(std::string_view name);

// Runs `body` on a new thread that nobody joins; false when none could start.
// On Windows the thread holds a reference to this module and ends with
// FreeLibraryAndExitThread, so unloading the library never removes code that
// the thread still runs.
bool start_detached_thread(std::function<void()> body);

}  // namespace kestrane::diagnostics::platform

/*
 * POSIX versions of the diagnostics platform calls: an environment lookup with a UTF-8 check,
 * thread naming through pthreads and detached std::thread.
 */
#include <pthread.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "diagnostics/platform.hpp"
#include "diagnostics/utf.hpp"

namespace kestrane::diagnostics::platform {

std::optional<EnvValue> read_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    // The value is copied into the result, and valid_unicode records whether its bytes are valid
    // UTF-8.
    return EnvValue{value, utf::valid_utf8(value)};
}

void set_current_thread_name(std::string_view name) {
    // Linux keeps at most 15 bytes.
    pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

bool start_detached_thread(std::function<void()> body) {
    try {
        // std::thread throws when no thread can start, and that becomes false.
        std::thread(std::move(body)).detach();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace kestrane::diagnostics::platform

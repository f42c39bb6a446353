#include <pthread.h>

#include <cstdlib>
#include <string>

#include "diagnostics/platform.hpp"
#include "diagnostics/utf.hpp"

namespace kestrane::diagnostics::platform {

std::optional<EnvValue> read_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return EnvValue{value, utf::valid_utf8(value)};
}

void set_current_thread_name(std::string_view name) {
    // Linux keeps at most 15 bytes.
    pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

}  // namespace kestrane::diagnostics::platform

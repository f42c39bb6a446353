#pragma once

#include <cstdint>
#include <string>

namespace kestrane::webview_host {

// The current time in milliseconds since the Unix epoch, in base 36
// ("0-9A-Z", most significant digit first).
std::string base36_time_id();
// The same for a given number of milliseconds.
std::string base36(std::uint64_t value);

}  // namespace kestrane::webview_host

/*
 * Formats the current wall-clock time, in milliseconds since the Unix epoch, as an uppercase
 * base-36 string; base36_time_id reads the clock and passes the count to base36.
 */
#include "webview_host/base36_time_id.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kelvra_log/log.hpp"

namespace kestrane::webview_host {

std::string base36(std::uint64_t value) {
    constexpr const char* kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (value == 0)
        return "0";
    std::string out;
    // Digits come out least significant first, hence the reverse: 71 gives 'Z' (71 % 36 = 35),
    // then '1', so "1Z".
    while (value > 0) {
        out.push_back(kDigits[value % 36]);
        value /= 36;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::string base36_time_id() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A negative count cannot convert to unsigned; the log is flushed before abort so the error
    // survives.
    if (millis < 0) {
        KLOG_ERROR("webview_host::base36_time_id", "system clock is before the Unix epoch");
        log::flush();
        std::fprintf(stderr, "system clock is before the Unix epoch\n");
        std::abort();
    }
    return base36(static_cast<std::uint64_t>(millis));
}

}  // namespace kestrane::webview_host

/*
 * Small helpers shared by the run loop: the panic thrower, the base-36 window-class suffix, the
 * conversion of a remaining time into waitable-timer units, and the OS thread id.
 */
#include "run_loop/util.hpp"

#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kestrane {

void run_loop_panic(std::string_view message) {
    throw RunLoopPanic(std::string(message));
}

std::string class_name_suffix(std::uint64_t millis) {
    static constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (millis == 0)
        return "0";
    std::string out;
    while (millis > 0) {
        // Digits are prepended, so the most significant digit comes first. For example, 1000 =
        // 27*36 + 28 gives "RS".
        out.insert(out.begin(), digits[millis % 36]);
        millis /= 36;
    }
    return out;
}

std::int64_t due_time_units(std::chrono::nanoseconds remaining) {
    constexpr std::int64_t max_units = std::numeric_limits<std::int64_t>::max();
    const std::int64_t ns = remaining.count();
    if (ns <= 0)
        return 1;
    // Rounds up to whole 100 ns units and never returns less than 1. For example, 250 ns gives 2 +
    // 1 = 3 units.
    const std::int64_t units = ns / 100 + (ns % 100 != 0 ? 1 : 0);
    return units < 1 ? 1 : (units > max_units ? max_units : units);
}

std::uint32_t current_os_thread_id() {
#ifdef _WIN32
    return static_cast<std::uint32_t>(::GetCurrentThreadId());
#else
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
#endif
}

}  // namespace kestrane

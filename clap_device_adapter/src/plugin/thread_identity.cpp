/*
 * Gives each thread two numbers for logs. The first is a process-wide counter, starting at 1,
 * handed out on the thread's first call. The second is the operating system's thread id cut to 32
 * bits. Two functions format these numbers as text.
 */
#include "clap_device_adapter/thread_identity.hpp"

#include <atomic>

#include <fmt/format.h>

#ifdef _WIN32
extern "C" __declspec(dllimport) unsigned long __stdcall GetCurrentThreadId(void);
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kestrane {

std::uint64_t current_thread_number() {
    static std::atomic<std::uint64_t> next{1};
    // Initialised once per thread, so the thread keeps its number; fetch_add gives concurrent
    // first calls distinct numbers.
    thread_local const std::uint64_t number = next.fetch_add(1);
    return number;
}

ThreadIdentity current_thread_identity() {
#ifdef _WIN32
    const auto system = static_cast<std::uint32_t>(GetCurrentThreadId());
#else
    const auto system = static_cast<std::uint32_t>(::syscall(SYS_gettid));
#endif
    return {current_thread_number(), system};
}

std::string runtime_thread_text(std::uint64_t runtime) {
    return fmt::format("ThreadId({})", runtime);
}
std::string system_thread_text(std::uint32_t system) {
    return fmt::format("SystemThreadId({})", system);
}

}  // namespace kestrane

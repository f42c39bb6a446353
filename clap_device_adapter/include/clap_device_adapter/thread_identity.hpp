#pragma once
// Who is calling: a process-unique thread number (never 0) and the
// platform's thread id, with their text forms for reports.

#include <cstdint>
#include <string>

namespace kestrane {

struct ThreadIdentity {
    std::uint64_t runtime = 0;  // "ThreadId(7)"
    std::uint32_t system = 0;   // "SystemThreadId(5120)"
    bool operator==(const ThreadIdentity&) const = default;
};

std::uint64_t current_thread_number();
ThreadIdentity current_thread_identity();
std::string runtime_thread_text(std::uint64_t runtime);
std::string system_thread_text(std::uint32_t system);

}  // namespace kestrane

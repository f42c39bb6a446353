#pragma once
// The text of one log record.

#include <cstdint>
#include <string>
#include <string_view>

#include "kelvra_log/log.hpp"

namespace kestrane::log {

// "[2025-01-31T23:59:59Z INFO  target] message\n": the UTC time with whole
// seconds, the level name left-aligned in five columns, the target; further
// lines of a multi-line message are indented by four blanks.
std::string format_log_line(Level level, std::string_view target, std::string_view message,
                            std::int64_t unix_seconds);

}  // namespace kestrane::log

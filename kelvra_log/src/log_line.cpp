#include "kelvra_log/log_line.hpp"

#include <fmt/format.h>

#include "kelvra_log/time_text.hpp"

namespace kestrane::log {

std::string format_log_line(Level level, std::string_view target, std::string_view message,
                            std::int64_t unix_seconds) {
    std::string line =
        fmt::format("[{} {:<5} {}] ", rfc3339_utc_seconds(unix_seconds), level_name(level), target);
    line.reserve(line.size() + message.size() + 1);
    for (char c : message) {
        line += c;
        if (c == '\n')
            line += "    ";
    }
    line += '\n';
    return line;
}

}  // namespace kestrane::log

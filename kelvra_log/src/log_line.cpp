#include "kelvra_log/log_line.hpp"

#include <fmt/format.h>

#include "kelvra_log/time_text.hpp"

namespace kestrane::log {

std::string format_log_line(Level level, std::string_view target, std::string_view message,
                            std::int64_t unix_seconds) {
    std::string line =
        fmt::format("[{} {:<5} {}] ", rfc3339_utc_seconds(unix_seconds), level_name(level), target);
    line.reserve(line.size() + message.size() + 1);
    // Every line break of the message (LF, CR LF or a lone CR, which some
    // viewers break at too) becomes an indented LF, so no further line of a
    // message can pass for a record of its own.
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
                ++i;
            line += "\n    ";
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

}  // namespace kestrane::log

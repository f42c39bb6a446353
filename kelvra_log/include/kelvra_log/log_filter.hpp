#pragma once
// Which records pass, from the KESTRANE_LOG environment variable: a comma
// separated list of directives, each "level" (the level of every target no
// directive names), "target=level" or a bare "target" (all its levels).
// A directive's target covers itself and its sub-modules ("kestrane_plugin"
// covers "kestrane_plugin::diagnostics"); the longest matching target wins.
// Levels: off, error, warn, info, debug, trace, in any case. Without the
// variable every target passes at Info and above.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvra_log/log.hpp"

namespace kestrane::log {

inline constexpr const char* kLogFilterVariable = "KESTRANE_LOG";

std::optional<Level> parse_level(std::string_view text);

class LogFilter {
  public:
    LogFilter() = default;  // Info for every target
    // Invalid directives are left out and listed in `rejected`.
    static LogFilter parse(std::string_view spec, std::vector<std::string>* rejected = nullptr);

    bool enabled(Level level, std::string_view target) const;
    // The most verbose level any target may log at.
    Level max_level() const;

  private:
    struct Directive {
        std::string target;
        Level level;
    };
    Level default_level_ = Level::Info;
    std::vector<Directive> directives_;
};

}  // namespace kestrane::log

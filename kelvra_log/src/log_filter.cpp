/*
 * Parses a comma-separated filter spec into a default level plus per-target directives, and
 * decides whether a record at a given level and target passes. parse fills default_level_ and
 * directives_ in spec order and can report the items it could not use. enabled then picks the
 * longest directive whose target covers the record's target, with later directives winning ties,
 * and falls back to the default when none covers it. max_level gives the highest level that the
 * default or any directive allows.
 */
#include "kelvra_log/log_filter.hpp"

#include <algorithm>
#include <cctype>

namespace kestrane::log {
namespace {

// Strips whitespace at both ends; the unsigned char cast keeps std::isspace defined for bytes
// above 0x7F.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Compares ASCII case-insensitively; strings of different length compare unequal, so "war" never
// matches "warn".
bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// "a::b" covers "a::b" and "a::b::c", not "a::bc".
bool covers(std::string_view directive, std::string_view target) {
    // A prefix match alone is not enough: what is left of the target must be empty or begin at a
    // "::" separator.
    if (!target.starts_with(directive))
        return false;
    const std::string_view rest = target.substr(directive.size());
    return rest.empty() || rest.starts_with("::");
}

// An empty target, or any character other than letters, digits, '_', ':', '-' and '.', makes a
// target invalid, so a space inside a target gets it rejected.
bool valid_target(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
               c == '.';
    });
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
    for (Level level :
         {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        if (iequals(text, level_name(level)))
            return level;
    }
    return std::nullopt;
}

LogFilter LogFilter::parse(std::string_view spec, std::vector<std::string>* rejected) {
    LogFilter filter;
    // Each pass takes the text up to the next comma; empty items, as from ",," or a trailing
    // comma, are skipped.
    while (!spec.empty()) {
        const std::size_t comma = spec.find(',');
        const std::string_view item = trim(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (item.empty())
            continue;
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            // A bare item is tried as a level first, so "debug" sets the default, with a later
            // bare level overriding an earlier one; only otherwise is it a target enabled at
            // Trace.
            if (auto level = parse_level(item)) {
                filter.default_level_ = *level;
            } else if (valid_target(item)) {
                filter.directives_.push_back({std::string(item), Level::Trace});
            } else if (rejected) {
                rejected->emplace_back(item);
            }
            continue;
        }
        const std::string_view target = trim(item.substr(0, eq));
        const auto level = parse_level(trim(item.substr(eq + 1)));
        // Both sides of '=' are trimmed, so "a = info" is accepted, while "a=loud" and "=info" are
        // rejected whole.
        if (!level || !valid_target(target)) {
            if (rejected)
                rejected->emplace_back(item);
            continue;
        }
        filter.directives_.push_back({std::string(target), *level});
    }
    return filter;
}

bool LogFilter::enabled(Level level, std::string_view target) const {
    if (level == Level::Off)
        return false;
    // Example: with directives "a=warn" then "a::b=debug", target "a::b::c" is covered by both,
    // and the longer "a::b" sets the limit to Debug.
    Level limit = default_level_;
    std::size_t best = 0;
    bool matched = false;
    for (const auto& d : directives_) {
        // Later directives for the same target replace earlier ones.
        if (covers(d.target, target) && (!matched || d.target.size() >= best)) {
            limit = d.level;
            best = d.target.size();
            matched = true;
        }
    }
    // The record passes when its level compares no greater than the chosen limit.
    return level <= limit;
}

Level LogFilter::max_level() const {
    Level most = default_level_;
    for (const auto& d : directives_)
        most = std::max(most, d.level);
    return most;
}

}  // namespace kestrane::log

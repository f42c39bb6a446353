/*
 * Builds and recognises the names of the current log file and its archives, picks the archives to
 * delete and the files that fit a size budget. The base name comes from the application name,
 * sanitized and then trimmed. is_archived_log_file_name accepts exactly the names that
 * archived_log_file_name prints.
 */
#include "kelvra_log/log_file_names.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "kelvra_log/text.hpp"

namespace kestrane::log {
namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool all_digits(std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD_HHMMSS_mmm"
bool is_stamp(std::string_view s) {
    return s.size() == 19 && all_digits(s.substr(0, 8)) && s[8] == '_' &&
           all_digits(s.substr(9, 6)) && s[15] == '_' && all_digits(s.substr(16, 3));
}

}  // namespace

// Works on code points so multi-byte characters stay whole; C0 controls, DEL, C1 controls and the
// quoted characters become '_', so "a:b" gives "a_b".
std::string sanitize_log_file_name(std::string_view name) {
    std::u32string cps = text::utf8_to_utf32_lossy(name);
    for (char32_t& c : cps) {
        const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        if (control || std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos) {
            c = U'_';
        }
    }
    return text::utf32_to_utf8(cps);
}

std::string log_file_base_name(std::string_view application_name) {
    // Sanitizing runs before trimming, so a tab has already become '_' and is kept: "\tApp " gives
    // "_App". A name of only spaces trims to nothing and gives "Application".
    std::u32string cps = text::utf8_to_utf32_lossy(sanitize_log_file_name(application_name));
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && is_unicode_space(cps[begin]))
        ++begin;
    while (end > begin && is_unicode_space(cps[end - 1]))
        --end;
    if (begin == end)
        return "Application";
    return text::utf32_to_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

std::string current_log_file_name(std::string_view base_name) {
    return fmt::format("{}{}", base_name, kLatestSuffix);
}

std::string archived_log_file_name(std::string_view base_name, std::string_view stamp,
                                   unsigned attempt) {
    // Attempt 0 has no suffix; attempt 3 with base "App" gives "App <stamp>-3.log".
    if (attempt == 0)
        return fmt::format("{} {}.log", base_name, stamp);
    return fmt::format("{} {}-{}.log", base_name, stamp, attempt);
}

bool is_archived_log_file_name(std::string_view file_name, std::string_view base_name) {
    if (!file_name.starts_with(base_name))
        return false;
    std::string_view rest = file_name.substr(base_name.size());
    if (!rest.starts_with(' ') || !rest.ends_with(".log"))
        return false;
    // Drops the leading blank and the ".log" ending; the two checks above make rest at least five
    // bytes long.
    rest = rest.substr(1, rest.size() - 5);
    if (!is_stamp(rest.substr(0, 19)))
        return false;
    rest.remove_prefix(std::min<std::size_t>(19, rest.size()));
    if (rest.empty())
        return true;
    // "-N" with N from 1 to 999 as the writer prints it (no leading zero).
    const std::string_view number = rest.substr(1);
    return rest[0] == '-' && !number.empty() && number.size() <= 3 && all_digits(number) &&
           number[0] != '0';
}

// Returns the indices of the size-minus-keep oldest entries, oldest first; a stable sort keeps
// equal times in input order. Example: 32 archives with keep 30 give the two oldest.
std::vector<std::size_t> archives_to_prune(
    std::span<const std::optional<std::filesystem::file_time_type>> modified, std::size_t keep) {
    if (modified.size() <= keep)
        return {};
    std::vector<std::size_t> order(modified.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // nullopt sorts before every time: std::optional's ordering.
    std::ranges::stable_sort(
        order, [&](std::size_t a, std::size_t b) { return modified[a] < modified[b]; });
    order.resize(modified.size() - keep);
    return order;
}

std::vector<std::size_t> take_log_files_within(std::span<const std::uint64_t> sizes,
                                               std::uint64_t max_bytes) {
    std::vector<std::size_t> taken;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Saturates at the maximum instead of wrapping, so a huge size cannot make the total look
        // small.
        const std::uint64_t next = sizes[i] > std::numeric_limits<std::uint64_t>::max() - total
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : total + sizes[i];
        // The first file is always taken, even past max_bytes; a later file that does not fit is
        // skipped, but smaller ones after it may still fit. Sizes 500, 300, 100 with max 700 take
        // indices 0 and 2.
        if (taken.empty() || next <= max_bytes) {
            taken.push_back(i);
            total = next;
        }
    }
    return taken;
}

}  // namespace kestrane::log

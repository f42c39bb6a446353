/*
 * Holds the naming, matching, selection and manifest rules, with no platform calls. Entry names
 * come from a path's last component, host crash dumps are recognised by the program name that
 * comes before a date, select_host_reports picks the newest dumps within count and byte limits,
 * and support_manifest_lines renders a SupportManifest as key=value lines. The support file
 * builder calls these in that order.
 */
#include "kestrane_support_file/support_manifest.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "kelvra_log/text.hpp"

namespace fs = std::filesystem;

namespace kestrane::support {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Only A-Z change; every other byte, UTF-8 included, passes through, so comparisons do not depend
// on locale.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The last component, ignoring trailing separators ("a/b/" names "b").
fs::path own_name(const fs::path& path) {
    // For "a/b/" filename() is empty, so the parent's name is used; ".." yields an empty path,
    // which sanitize_zip_entry_name turns into "file".
    fs::path name = path.has_filename() ? path.filename() : path.parent_path().filename();
    if (name == "..")
        return {};
    return name;
}

// One manifest item a line: system error texts may end in "\r\n".
std::string one_line(std::string_view text) {
    std::string out(text);
    // Each CR or LF becomes a space and trailing spaces are cut, so "Access denied.\r\n" becomes
    // "Access denied." and one item never spreads over two manifest lines.
    std::ranges::replace_if(
        out, [](char c) { return c == '\r' || c == '\n'; }, ' ');
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

}  // namespace

std::string sanitize_zip_entry_name(const fs::path& path) {
    const fs::path name = own_name(path);
    std::string text = "file";
    if (!name.empty()) {
        if (auto utf8 = kestrane::text::path_utf8(name))
            text = *utf8;
    }
    // Keeps a name from creating folders or a drive-like prefix inside the archive: "a:b\c"
    // becomes "a_b_c".
    std::ranges::replace_if(
        text, [](char c) { return c == '/' || c == ':' || c == '\\'; }, '_');
    return text;
}

std::string support_log_entry_name(const fs::path& path, bool archived) {
    return fmt::format("{}{}", archived ? "logs/archived/" : "logs/",
                       sanitize_zip_entry_name(path));
}

std::string support_report_entry_name(const fs::path& path) {
    return sanitize_zip_entry_name(path);
}

std::string host_report_program_key(std::string_view name) {
    // Tries every position with four bytes left. "Live-2000x.dmp" splits at index 5 and the
    // trailing "-" is trimmed, giving "Live"; "Live2000.dmp" has no boundary before its digits, so
    // the key is the whole name, extension included.
    for (std::size_t i = 0; i + 4 <= name.size(); ++i) {
        const bool boundary = i == 0 || name[i - 1] == '_' || name[i - 1] == '-';
        const std::string_view four = name.substr(i, 4);
        if (!boundary || !std::ranges::all_of(four, is_digit))
            continue;
        if (!four.starts_with("19") && !four.starts_with("20"))
            continue;
        std::string_view key = name.substr(0, i);
        while (!key.empty() && (key.back() == '-' || key.back() == '_' || key.back() == ' ')) {
            key.remove_suffix(1);
        }
        return std::string(key);
    }
    return std::string(name);
}

bool is_host_report_file_name(std::string_view file_name) {
    // Matching is by substring of the lowered key, so "Ableton Live 12 Suite" matches through both
    // "ableton" and "live"; the two VSTScanner spellings lower to the same text.
    const std::string key = ascii_lower(host_report_program_key(file_name));
    return std::ranges::any_of(kHostReportHostNames, [&](std::string_view host) {
        return key.find(ascii_lower(host)) != std::string::npos;
    });
}

ReportSelection select_host_reports(std::vector<ReportCandidate> candidates,
                                    const SizeReader& size_of,
                                    std::vector<UnreadableReport>& unreadable) {
    // stable_sort keeps the listing order among dumps with equal times.
    std::ranges::stable_sort(candidates, [](const ReportCandidate& a, const ReportCandidate& b) {
        return a.modified > b.modified;
    });
    ReportSelection selection;
    std::uint64_t total = 0;
    for (const auto& candidate : candidates) {
        // Once eight are included the rest are never looked at, so they appear neither as skipped
        // nor as unreadable.
        if (selection.included.size() >= kMaxHostReports)
            break;
        // A dump whose size cannot be read is recorded as unreadable and does not count toward the
        // eight.
        const auto size = size_of(candidate.path);
        if (!size) {
            unreadable.push_back({candidate.path, "metadata", size.error().message()});
            continue;
        }
        // Saturates instead of wrapping, so a huge size is always over the limit. With 10 MiB
        // allowed: 8 MiB is taken, a 4 MiB dump is skipped (12 > 10), and a following 2 MiB one is
        // taken (exactly 10).
        const std::uint64_t next = *size > std::numeric_limits<std::uint64_t>::max() - total
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : total + *size;
        if (next <= kMaxHostReportBytes) {
            selection.included.push_back(candidate.path);
            total = next;
        } else {
            selection.skipped_large.push_back({candidate.path, *size});
        }
    }
    return selection;
}

std::vector<std::string> support_manifest_lines(const SupportManifest& m) {
    std::vector<std::string> lines;
    // Each count line comes before its items. Report names get the host-diagnostic-reports/ prefix
    // here, matching where the entries sit in the archive, while skipped names are written bare.
    lines.push_back(fmt::format("created_at={}\n", m.created_at));
    lines.push_back(fmt::format("included_log_files={}\n", m.logs.size()));
    for (const auto& log : m.logs) {
        lines.push_back(fmt::format("log_file={} size={}\n", log.name, log.size));
    }
    lines.push_back(fmt::format("included_host_diagnostic_reports={}\n", m.reports.size()));
    lines.push_back(
        fmt::format("skipped_large_host_diagnostic_reports={}\n", m.skipped_large.size()));
    lines.push_back(
        fmt::format("skipped_unreadable_host_diagnostic_reports={}\n", m.unreadable.size()));
    for (const auto& r : m.reports) {
        lines.push_back(fmt::format("host_diagnostic_report=host-diagnostic-reports/{} size={}\n",
                                    r.name, r.size));
    }
    for (const auto& r : m.skipped_large) {
        lines.push_back(
            fmt::format("skipped_large_host_diagnostic_report={} size={}\n", r.name, r.size));
    }
    for (const auto& u : m.unreadable) {
        lines.push_back(
            fmt::format("skipped_unreadable_host_diagnostic_report={} operation={} error={}\n",
                        one_line(u.name), u.operation, one_line(u.error)));
    }
    return lines;
}

}  // namespace kestrane::support

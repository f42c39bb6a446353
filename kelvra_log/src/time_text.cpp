/*
 * Converts between Unix seconds and calendar fields in the proleptic Gregorian calendar, and
 * formats times as RFC 3339 text and archive stamps. days_from_civil and civil_from_unix count
 * years from March, so the leap day falls at the end of a year. They also work in 400-year eras of
 * 146097 days, and floor division over eras makes negative years work too.
 */
#include "kelvra_log/time_text.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace kestrane::log {

// Howard Hinnant's days_from_civil / civil_from_days: eras of 400 years.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    // Floor division: year -1 falls in era -1, not era 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01; example: 1970-01-01 gives year 1969,
    // era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilTime civil_from_unix(std::int64_t unix_seconds) {
    std::int64_t days = unix_seconds / 86400;
    std::int64_t secs = unix_seconds % 86400;
    // C++ division truncates toward zero, so a negative time is moved into the previous day: -1
    // becomes day -1 at 86399 seconds.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    CivilTime t;
    t.day = doy - (153 * mp + 2) / 5 + 1;
    t.month = mp < 10 ? mp + 3 : mp - 9;
    t.year = static_cast<std::int64_t>(yoe) + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = static_cast<unsigned>(secs / 3600);
    t.minute = static_cast<unsigned>(secs / 60 % 60);
    t.second = static_cast<unsigned>(secs % 60);
    return t;
}

std::int64_t unix_from_civil(const CivilTime& t) {
    return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
           t.second;
}

namespace {
std::string date_time(const CivilTime& t) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                       t.minute, t.second);
}
}  // namespace

std::string rfc3339_utc_seconds(std::int64_t unix_seconds) {
    return date_time(civil_from_unix(unix_seconds)) + "Z";
}

std::string archive_stamp(const CivilTime& t, unsigned milliseconds) {
    // Milliseconds are taken modulo 1000, so the field always has three digits.
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}_{:03}", t.year, t.month, t.day, t.hour,
                       t.minute, t.second, milliseconds % 1000);
}

std::string rfc3339_local(const CivilTime& local, std::uint32_t nanoseconds,
                          std::int64_t utc_offset_seconds) {
    std::string out = date_time(local);
    nanoseconds %= 1'000'000'000;
    // The fraction takes 0, 3, 6 or 9 digits, the shortest that is exact: 5000000 ns gives ".005",
    // 1500000 gives ".001500", 1500 gives ".000001500".
    if (nanoseconds % 1'000'000 == 0) {
        if (nanoseconds != 0)
            out += fmt::format(".{:03}", nanoseconds / 1'000'000);
    } else if (nanoseconds % 1'000 == 0) {
        out += fmt::format(".{:06}", nanoseconds / 1'000);
    } else {
        out += fmt::format(".{:09}", nanoseconds);
    }
    // Seconds within the offset are dropped; -19800 seconds gives "-05:30".
    const std::int64_t minutes = std::llabs(utc_offset_seconds) / 60;
    out += fmt::format("{}{:02}:{:02}", utc_offset_seconds < 0 ? '-' : '+', minutes / 60,
                       minutes % 60);
    return out;
}

}  // namespace kestrane::log

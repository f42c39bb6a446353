#pragma once
// Calendar arithmetic and the time texts of log lines, archive names and the
// support manifest. Platform-free: the local time zone is asked of the
// platform seam (platform::local_civil_time) and handed in as a civil time.

#include <cstdint>
#include <string>

namespace kestrane::log {

// A proleptic Gregorian date and time of day, without a zone.
struct CivilTime {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1..12
    unsigned day = 1;    // 1..31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// Days since 1970-01-01 of a civil date (negative before).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilTime civil_from_unix(std::int64_t unix_seconds);
// Seconds since 1970-01-01 00:00:00 of a civil time read as UTC.
std::int64_t unix_from_civil(const CivilTime& time);

// "2025-01-31T23:59:59Z": UTC, whole seconds.
std::string rfc3339_utc_seconds(std::int64_t unix_seconds);

// "%Y%m%d_%H%M%S" then "_" and the milliseconds as three digits:
// "20250131_235959_042".
std::string archive_stamp(const CivilTime& local, unsigned milliseconds);

// RFC 3339 with the zone as +HH:MM or -HH:MM (never "Z"); a non-zero fraction
// of the second gets the fewest of 3, 6 or 9 digits that hold it exactly:
// "2025-01-31T23:59:59.042+09:00".
std::string rfc3339_local(const CivilTime& local, std::uint32_t nanoseconds,
                          std::int64_t utc_offset_seconds);

}  // namespace kestrane::log

/*
 * Serializes events and breadcrumbs into Sentry's JSON and wraps an event in a three-line
 * envelope, along with level names, UTC timestamps, random event ids and the X-Sentry-Auth value.
 */
#include "kestrane_plugin/sentry_event.hpp"

#include <random>

#include <fmt/format.h>

namespace kestrane::sentry {

std::string_view level_name(SentryLevel level) {
    switch (level) {
        case SentryLevel::Debug:
            return "debug";
        case SentryLevel::Info:
            return "info";
        case SentryLevel::Warning:
            return "warning";
        case SentryLevel::Error:
            return "error";
        case SentryLevel::Fatal:
            return "fatal";
    }
    // Reached only for a value outside the listed levels.
    return "info";
}

// UTC ISO 8601 with milliseconds, truncated by floor: 1.2345 s after the epoch gives
// "1970-01-01T00:00:01.234Z", and floor also keeps times before the epoch on the right day.
std::string format_timestamp(Timestamp time) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                       clock.subseconds().count());
}

std::string new_event_id() {
    // One generator per thread, seeded from the system's random source.
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    // Two 64-bit draws make 128 bits, written as 32 hex digits without dashes; digit 13 is always
    // '4' and digit 17 one of 8, 9, a or b.
    std::uint64_t high = generator();
    std::uint64_t low = generator();
    high = (high & ~0xF000ull) | 0x4000ull;            // version 4
    low = (low & ~(0xC0ull << 56)) | (0x80ull << 56);  // RFC 4122 variant
    return fmt::format("{:016x}{:016x}", high, low);
}

nlohmann::json breadcrumb_to_json(const SentryBreadcrumb& breadcrumb) {
    nlohmann::json out = {
        {"timestamp", format_timestamp(breadcrumb.timestamp)},
        {"type", breadcrumb.type},
        {"level", level_name(breadcrumb.level)},
    };
    if (!breadcrumb.category.empty())
        out["category"] = breadcrumb.category;
    if (!breadcrumb.message.empty())
        out["message"] = breadcrumb.message;
    if (!breadcrumb.data.empty())
        out["data"] = breadcrumb.data;
    return out;
}

// message is always present, even when empty; release, tags, breadcrumbs and the other optional
// parts appear only when set, and sdk only with a name.
nlohmann::json event_to_json(const SentryEvent& event) {
    nlohmann::json out = {
        {"event_id", event.event_id},       {"timestamp", format_timestamp(event.timestamp)},
        {"level", level_name(event.level)}, {"platform", event.platform},
        {"message", event.message},
    };
    if (!event.release.empty())
        out["release"] = event.release;
    if (!event.environment.empty())
        out["environment"] = event.environment;
    if (event.server_name)
        out["server_name"] = *event.server_name;
    if (!event.tags.empty())
        out["tags"] = event.tags;
    if (!event.extra.empty())
        out["extra"] = event.extra;
    if (!event.fingerprint.empty())
        out["fingerprint"] = event.fingerprint;
    if (!event.breadcrumbs.empty()) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto& crumb : event.breadcrumbs)
            values.push_back(breadcrumb_to_json(crumb));
        out["breadcrumbs"] = {{"values", std::move(values)}};
    }
    if (!event.contexts.empty())
        out["contexts"] = event.contexts;
    if (!event.sdk_name.empty()) {
        out["sdk"] = {{"name", event.sdk_name}, {"version", event.sdk_version}};
    }
    return out;
}

// Line one holds the event id, send time and DSN, line two the item type with the payload's byte
// length, line three the payload; each ends in a newline.
std::string build_event_envelope(const SentryEvent& event, const SentryDsn& dsn,
                                 Timestamp sent_at) {
    // Invalid UTF-8 in a message must not stop the report: replace it.
    constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
    // The length is taken after replacement, so it counts exactly the bytes that are sent.
    const std::string payload = event_to_json(event).dump(-1, ' ', false, kReplace);
    const nlohmann::json header = {
        {"event_id", event.event_id},
        {"sent_at", format_timestamp(sent_at)},
        {"dsn", dsn.to_string()},
    };
    const nlohmann::json item = {{"type", "event"}, {"length", payload.size()}};
    std::string out = header.dump(-1, ' ', false, kReplace);
    out += '\n';
    // The item line holds only a fixed word and a number, so it needs no error handler.
    out += item.dump();
    out += '\n';
    out += payload;
    out += '\n';
    return out;
}

// Protocol version 7, with the secret appended only when the DSN has one.
std::string auth_header(const SentryDsn& dsn, std::string_view client) {
    std::string out = fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}",
                                  client, dsn.public_key);
    if (dsn.secret_key)
        out += fmt::format(", sentry_secret={}", *dsn.secret_key);
    return out;
}

}  // namespace kestrane::sentry

#pragma once
// The event model of the Sentry protocol as far as this product uses it, its
// JSON form and the envelope that carries one event to the service.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrane_plugin/sentry_dsn.hpp"

namespace kestrane::sentry {

enum class SentryLevel : std::uint8_t { Debug, Info, Warning, Error, Fatal };

// "debug", "info", "warning", "error", "fatal".
std::string_view level_name(SentryLevel level);

using Timestamp = std::chrono::system_clock::time_point;

// RFC 3339 in UTC with milliseconds: "2024-05-01T12:30:00.125Z".
std::string format_timestamp(Timestamp time);

// A random (version 4) identifier as 32 lower-case hex digits without dashes.
std::string new_event_id();
// The identifier of an event that was not sent: 32 zeros.
inline constexpr std::string_view kNilEventId = "00000000000000000000000000000000";

struct SentryBreadcrumb {
    Timestamp timestamp = std::chrono::system_clock::now();
    std::string type = "default";
    std::string category;
    std::string message;
    SentryLevel level = SentryLevel::Info;
    std::map<std::string, std::string> data;  // a repeated key keeps its last value
};

struct SentryEvent {
    std::string event_id;
    Timestamp timestamp = std::chrono::system_clock::now();
    SentryLevel level = SentryLevel::Info;
    std::string message;
    std::string release;
    std::string environment;
    std::string platform = "native";
    std::optional<std::string> server_name;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> extra;
    std::vector<std::string> fingerprint;  // empty: the service's default grouping
    std::vector<SentryBreadcrumb> breadcrumbs;
    // Context name -> object with at least a "type" member ("os", "device", ...).
    std::map<std::string, nlohmann::json> contexts;
    std::string sdk_name;
    std::string sdk_version;
};

nlohmann::json breadcrumb_to_json(const SentryBreadcrumb& breadcrumb);
nlohmann::json event_to_json(const SentryEvent& event);

// An envelope with one event item:
//   {"dsn":..,"event_id":..,"sent_at":..}\n{"length":N,"type":"event"}\n<event JSON>\n
std::string build_event_envelope(const SentryEvent& event, const SentryDsn& dsn, Timestamp sent_at);

// The X-Sentry-Auth header value:
//   "Sentry sentry_version=7, sentry_client={client}, sentry_key={key}[, sentry_secret={secret}]".
std::string auth_header(const SentryDsn& dsn, std::string_view client);

}  // namespace kestrane::sentry

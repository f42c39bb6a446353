#pragma once
// The address of a Sentry-protocol project ("DSN"):
//   {scheme}://{public_key}[:{secret_key}]@{host}[:{port}]{path}/{project_id}
// Envelopes go to {scheme}://{host}:{port}{path}/api/{project_id}/envelope/.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::sentry {

struct SentryDsn {
    bool https = true;
    std::string public_key;
    std::optional<std::string> secret_key;
    std::string host;  // without brackets for an IPv6 literal
    std::uint16_t port = 443;
    std::string path;  // "" or "/prefix" (no trailing slash)
    std::string project_id;

    // The request path of the envelope endpoint: "{path}/api/{project_id}/envelope/".
    std::string envelope_path() const;
    // The DSN written back in its canonical form.
    std::string to_string() const;
};

// Parses a DSN; the error names what is wrong with it. Only http and https,
// a non-empty public key and project id, no query or fragment, and no
// whitespace or control characters are accepted.
std::expected<SentryDsn, std::string> parse_sentry_dsn(std::string_view text);

}  // namespace kestrane::sentry

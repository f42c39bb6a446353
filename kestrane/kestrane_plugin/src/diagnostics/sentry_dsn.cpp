#include "kestrane_plugin/sentry_dsn.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace kestrane::sentry {

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool valid_project_id(std::string_view id) {
    return !id.empty() && std::ranges::all_of(id, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

}  // namespace

std::string SentryDsn::envelope_path() const {
    return fmt::format("{}/api/{}/envelope/", path, project_id);
}

std::string SentryDsn::to_string() const {
    const bool ipv6 = host.find(':') != std::string::npos;
    return fmt::format("{}://{}{}{}@{}{}{}:{}{}/{}", https ? "https" : "http", public_key,
                       secret_key ? ":" : "", secret_key.value_or(""), ipv6 ? "[" : "", host,
                       ipv6 ? "]" : "", port, path, project_id);
}

std::expected<SentryDsn, std::string> parse_sentry_dsn(std::string_view text) {
    using Error = std::unexpected<std::string>;
    if (text.empty())
        return Error("empty DSN");
    // Rejects space, every control byte and DEL; bytes above 0x7F pass.
    if (std::ranges::any_of(text, [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
        return Error("DSN contains whitespace or control characters");
    }
    if (text.find_first_of("?#") != std::string_view::npos) {
        return Error("DSN has a query or fragment");
    }
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        return Error("DSN has no scheme");
    SentryDsn dsn;
    // Scheme matching is case-insensitive and sets the default port, which only an explicit port
    // below replaces.
    const auto scheme = lower(text.substr(0, scheme_end));
    if (scheme == "https") {
        dsn.https = true;
        dsn.port = 443;
    } else if (scheme == "http") {
        dsn.https = false;
        dsn.port = 80;
    } else {
        return Error(fmt::format("unsupported scheme '{}'", scheme));
    }

    std::string_view rest = text.substr(scheme_end + 3);
    const auto path_start = rest.find('/');
    const std::string_view authority = rest.substr(0, path_start);
    const std::string_view full_path =
        path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);

    // The last '@' splits, so an '@' inside the user part stays in the key: "a@b@h/1" gives key
    // "a@b".
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return Error("DSN has no public key");
    const std::string_view user_info = authority.substr(0, at);
    std::string_view host_port = authority.substr(at + 1);
    const auto colon = user_info.find(':');
    dsn.public_key = std::string(user_info.substr(0, colon));
    if (dsn.public_key.empty())
        return Error("DSN has no public key");
    // A secret is kept only when text follows the colon; "k:@h/1" has none.
    if (colon != std::string_view::npos && colon + 1 < user_info.size()) {
        dsn.secret_key = std::string(user_info.substr(colon + 1));
    }

    std::string_view port_text;
    // A bracketed host is stored without brackets and without lowercasing; anything after ']' must
    // be ':port'.
    if (host_port.starts_with('[')) {
        const auto close = host_port.find(']');
        if (close == std::string_view::npos)
            return Error("DSN has an unterminated IPv6 host");
        dsn.host = std::string(host_port.substr(1, close - 1));
        const auto after = host_port.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return Error("DSN has text after its IPv6 host");
            port_text = after.substr(1);
            if (port_text.empty())
                return Error("DSN has an empty port");
        }
    } else {
        const auto port_colon = host_port.rfind(':');
        dsn.host = lower(host_port.substr(0, port_colon));
        if (port_colon != std::string_view::npos) {
            port_text = host_port.substr(port_colon + 1);
            if (port_text.empty())
                return Error("DSN has an empty port");
        }
    }
    if (dsn.host.empty())
        return Error("DSN has no host");
    if (!port_text.empty()) {
        // At most five digits keeps std::stoi from overflowing; the range check then rejects 0 and
        // values such as 99999.
        if (port_text.size() > 5 ||
            !std::ranges::all_of(port_text, [](unsigned char c) { return std::isdigit(c); })) {
            return Error("DSN has an invalid port");
        }
        const int port = std::stoi(std::string(port_text));
        if (port < 1 || port > 65535)
            return Error("DSN has an invalid port");
        dsn.port = static_cast<std::uint16_t>(port);
    }

    std::string_view path = full_path;
    // Trailing slashes are dropped and the last segment is the project: "/sub/42/" gives prefix
    // "/sub" and project "42", while an empty path or "/" has no project id.
    while (path.ends_with('/'))
        path.remove_suffix(1);
    const auto last_slash = path.rfind('/');
    if (last_slash == std::string_view::npos)
        return Error("DSN has no project id");
    const auto project = path.substr(last_slash + 1);
    if (!valid_project_id(project))
        return Error("DSN has an invalid project id");
    dsn.project_id = std::string(project);
    dsn.path = std::string(path.substr(0, last_slash));
    return dsn;
}

}  // namespace kestrane::sentry

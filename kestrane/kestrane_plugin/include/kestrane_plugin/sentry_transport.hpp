#pragma once
// The seam between the Sentry client and the network: one HTTP POST per
// envelope. The Windows build sends with WinHTTP (TLS for https); the native
// build has a plain-socket HTTP/1.1 sender that talks only to loopback
// addresses, which is what its tests need.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::sentry {

struct SentryRequest {
    bool https = true;
    std::string host;
    std::uint16_t port = 443;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class SentryTransport {
  public:
    virtual ~SentryTransport() = default;
    // Sends one request and waits for the answer; returns the HTTP status, or
    // 0 when the request did not complete. Called only on the transport thread.
    virtual int send(const SentryRequest& request) = 0;
    // Aborts a send in progress from another thread; later sends fail at once.
    virtual void cancel() = 0;
};

struct HttpTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds send{10000};
    std::chrono::milliseconds receive{10000};
};

// The platform's HTTP sender (WinHTTP on Windows, loopback sockets natively).
std::unique_ptr<SentryTransport> make_http_transport(std::string user_agent,
                                                     HttpTimeouts timeouts = {});

}  // namespace kestrane::sentry

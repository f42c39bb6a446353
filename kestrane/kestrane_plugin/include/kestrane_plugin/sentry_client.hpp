#pragma once
// A small client for the Sentry protocol: a client that prepares events and
// queues them for its transport thread, scopes (tags, extras, fingerprint,
// breadcrumbs) and the process-wide hub that binds the current client.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrane_plugin/sentry_dsn.hpp"
#include "kestrane_plugin/sentry_event.hpp"
#include "kestrane_plugin/sentry_transport.hpp"

namespace kestrane::sentry {

inline constexpr std::string_view kSdkName = "sentry.cpp.kestrane";
inline constexpr std::string_view kSdkVersion = "1.0.0";
// "sentry.cpp.kestrane/1.0.0": names the client and its version.
std::string default_user_agent();

struct SentryOptions;
using BeforeSend = std::function<SentryEvent(SentryEvent)>;
using TransportFactory = std::function<std::unique_ptr<SentryTransport>(const SentryOptions&)>;

struct SentryOptions {
    SentryDsn dsn;
    std::string release;
    std::string environment = "production";
    double sample_rate = 1.0;  // share of events sent, 0..1
    std::size_t max_breadcrumbs = 100;
    BeforeSend before_send;                            // applied last to every event that is sent
    std::chrono::milliseconds shutdown_timeout{2000};  // used by close() without a limit
    std::string user_agent = default_user_agent();
    std::size_t queue_capacity = 30;     // envelopes waiting for the transport; more are dropped
    TransportFactory transport_factory;  // empty: make_http_transport
};

struct SentryScope {
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> extra;
    std::vector<std::string> fingerprint;
    std::deque<SentryBreadcrumb> breadcrumbs;

    void set_tag(std::string key, std::string value) { tags[std::move(key)] = std::move(value); }
    void set_extra(std::string key, std::string value) { extra[std::move(key)] = std::move(value); }
    void set_fingerprint(std::vector<std::string> parts) { fingerprint = std::move(parts); }
    // Keeps the newest `max` breadcrumbs.
    void add_breadcrumb(SentryBreadcrumb breadcrumb, std::size_t max);
    // The scope's tags and extras over the event's own, its fingerprint when
    // set, and its breadcrumbs before the event's.
    void apply_to(SentryEvent& event) const;
};

class SentryClient {
  public:
    // Starts the transport thread. A client whose thread cannot start is
    // returned disabled and sends nothing.
    static std::shared_ptr<SentryClient> start(SentryOptions options);
    ~SentryClient();  // close() with the options' shutdown time limit
    SentryClient(const SentryClient&) = delete;
    SentryClient& operator=(const SentryClient&) = delete;

    // True until close(), when the transport thread runs.
    bool is_enabled() const;
    const SentryOptions& options() const { return options_; }

    // Applies the scope, release, sampling and before-send hook and queues the
    // event; returns its id, or kNilEventId when nothing was queued. Never throws.
    std::string capture_event(SentryEvent event, const SentryScope& scope) noexcept;

    // Waits up to `timeout` until everything queued has been sent (or failed);
    // true when the queue is empty and no send is in flight.
    bool flush(std::chrono::milliseconds timeout) noexcept;

    // Sends what is queued within the time limit, then aborts the send in
    // flight, drops the rest and tells the transport thread to stop. Returns
    // within the limit: a send that ignores the abort finishes on its own
    // later, with the state it uses. Later captures send nothing. A second
    // close does nothing. Returns what flush returned.
    bool close(std::optional<std::chrono::milliseconds> timeout = {});

  private:
    // What the transport thread uses; the thread holds it, so it may outlive
    // the client.
    struct Shared;
    explicit SentryClient(SentryOptions options);
    static void run_transport(Shared& shared);

    SentryOptions options_;
    std::string auth_;
    std::shared_ptr<Shared> shared_;
    std::mutex close_mutex_;
};

// The process-wide hub: the bound client and the current scope. Safe to use
// from any thread.
class SentryHub {
  public:
    static SentryHub& main();

    void bind_client(std::shared_ptr<SentryClient> client);
    std::shared_ptr<SentryClient> client() const;
    // A client is bound and enabled.
    bool is_active() const;

    void configure_scope(const std::function<void(SentryScope&)>& configure);
    // Adds to the current scope when active; otherwise drops it.
    void add_breadcrumb(SentryBreadcrumb breadcrumb);
    // Captures a message with the current scope; kNilEventId when not sent.
    std::string capture_message(std::string message, SentryLevel level);
    // Captures a message with a temporary copy of the current scope that
    // `configure` changes; the copy ends with the capture.
    std::string capture_message_in_scope(const std::function<void(SentryScope&)>& configure,
                                         std::string message, SentryLevel level);

    // Unbinds the client and clears the scope.
    void reset();

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<SentryClient> client_;
    SentryScope scope_;
};

}  // namespace kestrane::sentry

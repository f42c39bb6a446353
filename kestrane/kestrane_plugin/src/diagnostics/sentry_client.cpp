/*
 * Turns events into Sentry envelope requests and queues them for one detached background thread,
 * which sends them through a transport one at a time. The queue and its flags live in a Shared
 * block held by both the client and the thread through shared_ptr, so the thread may outlive the
 * client. close() blocks new captures, flushes within a time limit, drops the rest, asks the
 * thread to stop and cancels a stalled send. SentryHub::main() is a process-wide hub holding a
 * bound client and a scope that is copied into each captured message.
 */
#include "kestrane_plugin/sentry_client.hpp"

#include <random>
#include <utility>

#include <fmt/format.h>

#include "diagnostics/platform.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane::sentry {

namespace {
constexpr const char* kTarget = "kestrane_plugin::diagnostics::sentry";

// Rate 1 or more keeps every event and 0 or less keeps none; in between, a uniform draw in [0, 1)
// keeps about a quarter of events at 0.25. The generator is per thread, so it needs no lock.
bool sampled(double rate) {
    if (rate >= 1.0)
        return true;
    if (rate <= 0.0)
        return false;
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator) < rate;
}
}  // namespace

std::string default_user_agent() {
    return fmt::format("{}/{}", kSdkName, kSdkVersion);
}

// Keeps only the newest max breadcrumbs: with max 3 and three stored, a fourth pushes out the
// oldest; max 0 keeps none.
void SentryScope::add_breadcrumb(SentryBreadcrumb breadcrumb, std::size_t max) {
    if (max == 0)
        return;
    breadcrumbs.push_back(std::move(breadcrumb));
    while (breadcrumbs.size() > max)
        breadcrumbs.pop_front();
}

// Scope tags and extras overwrite event values with the same key, a non-empty scope fingerprint
// replaces the event's, and scope breadcrumbs go before the event's own.
void SentryScope::apply_to(SentryEvent& event) const {
    for (const auto& [key, value] : tags)
        event.tags[key] = value;
    for (const auto& [key, value] : extra)
        event.extra[key] = value;
    if (!fingerprint.empty())
        event.fingerprint = fingerprint;
    event.breadcrumbs.insert(event.breadcrumbs.begin(), breadcrumbs.begin(), breadcrumbs.end());
}

// in_flight covers a request taken off the queue but not yet sent, so flush() waits for it too;
// closed stops new captures, stopping tells the thread to leave once the queue is empty, and the
// thread sets exited as it goes.
struct SentryClient::Shared {
    std::unique_ptr<SentryTransport> transport;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SentryRequest> queue;
    bool in_flight = false;
    bool stopping = false;
    bool closed = false;
    bool running = false;
    bool exited = false;
};

SentryClient::SentryClient(SentryOptions options)
    : options_(std::move(options)),
      auth_(auth_header(options_.dsn, options_.user_agent)),
      shared_(std::make_shared<Shared>()) {}

std::shared_ptr<SentryClient> SentryClient::start(SentryOptions options) {
    // The client is returned even when the transport or its thread could not be made; running then
    // stays false, so is_enabled() is false and captures return the nil id.
    std::shared_ptr<SentryClient> client(new SentryClient(std::move(options)));
    try {
        auto& shared = *client->shared_;
        shared.transport = client->options_.transport_factory
                               ? client->options_.transport_factory(client->options_)
                               : make_http_transport(client->options_.user_agent);
        if (shared.transport) {
            std::lock_guard lock(shared.mutex);
            shared.running = diagnostics::platform::start_detached_thread(
                [keep = client->shared_] { run_transport(*keep); });
            if (!shared.running)
                KLOG_ERROR(kTarget, "Sentry transport could not start: no thread");
        }
    } catch (const std::exception& error) {
        KLOG_ERROR(kTarget, "Sentry transport could not start: {}", error.what());
    }
    return client;
}

SentryClient::~SentryClient() {
    try {
        close();
    } catch (...) {
    }
}

bool SentryClient::is_enabled() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running && !shared_->closed;
}

void SentryClient::run_transport(Shared& shared) {
    diagnostics::platform::set_current_thread_name("kestrane-sentry-transport");
    std::unique_lock lock(shared.mutex);
    for (;;) {
        shared.changed.wait(lock, [&] { return shared.stopping || !shared.queue.empty(); });
        if (shared.queue.empty())
            break;  // stopping and drained
        SentryRequest request = std::move(shared.queue.front());
        shared.queue.pop_front();
        shared.in_flight = true;
        lock.unlock();
        int status = 0;
        try {
            status = shared.transport->send(request);
        } catch (...) {
            status = 0;
        }
        // A rejected or failed send is only logged; the request is not retried.
        if (status < 200 || status >= 300) {
            KLOG_DEBUG(kTarget, "Sentry envelope not accepted: status={}", status);
        }
        lock.lock();
        shared.in_flight = false;
        shared.changed.notify_all();
    }
    shared.exited = true;
    shared.changed.notify_all();
}

// Returns the event id only when the request was queued; a disabled or closed client, sampling, a
// full queue or any exception gives the nil id. The envelope is built before the queue lock is
// taken.
std::string SentryClient::capture_event(SentryEvent event, const SentryScope& scope) noexcept {
    try {
        if (!is_enabled())
            return std::string(kNilEventId);
        if (event.event_id.empty())
            event.event_id = new_event_id();
        scope.apply_to(event);
        if (event.release.empty())
            event.release = options_.release;
        if (event.environment.empty())
            event.environment = options_.environment;
        event.sdk_name = std::string(kSdkName);
        event.sdk_version = std::string(kSdkVersion);
        if (!sampled(options_.sample_rate))
            return std::string(kNilEventId);
        if (options_.before_send)
            event = options_.before_send(std::move(event));

        SentryRequest request;
        request.https = options_.dsn.https;
        request.host = options_.dsn.host;
        request.port = options_.dsn.port;
        request.path = options_.dsn.envelope_path();
        request.headers = {{"Content-Type", "application/x-sentry-envelope"},
                           {"X-Sentry-Auth", auth_}};
        request.body = build_event_envelope(event, options_.dsn, std::chrono::system_clock::now());

        std::lock_guard lock(shared_->mutex);
        if (!shared_->running || shared_->closed)
            return std::string(kNilEventId);
        if (shared_->queue.size() >= options_.queue_capacity) {
            KLOG_DEBUG(kTarget, "Sentry queue full; event {} dropped", event.event_id);
            return std::string(kNilEventId);
        }
        shared_->queue.push_back(std::move(request));
        shared_->changed.notify_all();
        return event.event_id;
    } catch (...) {
        return std::string(kNilEventId);
    }
}

// True at once when no thread runs; otherwise waits until the queue is empty and nothing is in
// flight, and returns false if the timeout passes first. Events captured meanwhile lengthen the
// wait.
bool SentryClient::flush(std::chrono::milliseconds timeout) noexcept {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->running)
        return true;
    return shared_->changed.wait_for(lock, timeout,
                                     [&] { return shared_->queue.empty() && !shared_->in_flight; });
}

bool SentryClient::close(std::optional<std::chrono::milliseconds> timeout) {
    // close_mutex_ serializes concurrent close() calls; the second one finds closed already set
    // and returns true.
    std::lock_guard close_lock(close_mutex_);
    const auto limit = timeout.value_or(options_.shutdown_timeout);
    // One deadline covers the whole close: with a 2 s limit and a flush that takes 1.5 s, the wait
    // for the thread gets only the remaining 0.5 s.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed)
            return true;
        shared_->closed = true;  // no new events from here on
    }
    const bool flushed = flush(limit);
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->queue.clear();  // what did not leave in time is dropped
        shared_->changed.notify_all();
    }
    // Cancel only when the flush timed out, that is, when a send may still be blocked in the
    // transport.
    if (shared_->transport && !flushed)
        shared_->transport->cancel();
    // Waits for the thread within the limit only: a send that ignores the
    // abort (a stalled connection) must not hold the host's main thread.
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_until(lock, deadline,
                                [&] { return !shared_->running || shared_->exited; });
    // running is cleared even when the thread has not exited, so is_enabled() is false afterwards
    // and later flush() calls return true.
    shared_->running = false;
    return flushed;
}

SentryHub& SentryHub::main() {
    static auto* hub = new SentryHub();  // never destroyed: threads may use it at exit
    return *hub;
}

// previous is declared before the lock guard, so the guard is destroyed first and the old client's
// destructor, which may wait up to its shutdown timeout, runs with the hub mutex free.
void SentryHub::bind_client(std::shared_ptr<SentryClient> client) {
    std::shared_ptr<SentryClient> previous;  // released outside the lock: it may close
    std::lock_guard lock(mutex_);
    previous = std::exchange(client_, std::move(client));
}

std::shared_ptr<SentryClient> SentryHub::client() const {
    std::lock_guard lock(mutex_);
    return client_;
}

bool SentryHub::is_active() const {
    auto bound = client();
    return bound && bound->is_enabled();
}

// configure runs under the hub mutex, which is not recursive, so it must not call back into the
// hub.
void SentryHub::configure_scope(const std::function<void(SentryScope&)>& configure) {
    std::lock_guard lock(mutex_);
    configure(scope_);
}

void SentryHub::add_breadcrumb(SentryBreadcrumb breadcrumb) {
    std::lock_guard lock(mutex_);
    if (!client_ || !client_->is_enabled())
        return;
    scope_.add_breadcrumb(std::move(breadcrumb), client_->options().max_breadcrumbs);
}

std::string SentryHub::capture_message(std::string message, SentryLevel level) {
    return capture_message_in_scope([](SentryScope&) {}, std::move(message), level);
}

// The scope is copied under the lock, so configure changes only this message and capture_event
// runs without the hub mutex.
std::string SentryHub::capture_message_in_scope(const std::function<void(SentryScope&)>& configure,
                                                std::string message, SentryLevel level) {
    std::shared_ptr<SentryClient> bound;
    SentryScope scope;
    {
        std::lock_guard lock(mutex_);
        bound = client_;
        if (!bound || !bound->is_enabled())
            return std::string(kNilEventId);
        scope = scope_;
    }
    configure(scope);
    SentryEvent event;
    event.message = std::move(message);
    event.level = level;
    return bound->capture_event(std::move(event), scope);
}

// Unbinds the client and empties the scope; as in bind_client, the old client is released after
// the lock.
void SentryHub::reset() {
    std::shared_ptr<SentryClient> previous;
    std::lock_guard lock(mutex_);
    previous = std::exchange(client_, nullptr);
    scope_ = SentryScope{};
}

}  // namespace kestrane::sentry

#include "kestrane_plugin/sentry_client.hpp"

#include <random>
#include <utility>

#include <fmt/format.h>

#include "diagnostics/platform.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane::sentry {

namespace {
constexpr const char* kTarget = "kestrane_plugin::diagnostics::sentry";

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

void SentryScope::add_breadcrumb(SentryBreadcrumb breadcrumb, std::size_t max) {
    if (max == 0)
        return;
    breadcrumbs.push_back(std::move(breadcrumb));
    while (breadcrumbs.size() > max)
        breadcrumbs.pop_front();
}

void SentryScope::apply_to(SentryEvent& event) const {
    for (const auto& [key, value] : tags)
        event.tags[key] = value;
    for (const auto& [key, value] : extra)
        event.extra[key] = value;
    if (!fingerprint.empty())
        event.fingerprint = fingerprint;
    event.breadcrumbs.insert(event.breadcrumbs.begin(), breadcrumbs.begin(), breadcrumbs.end());
}

SentryClient::SentryClient(SentryOptions options)
    : options_(std::move(options)), auth_(auth_header(options_.dsn, options_.user_agent)) {}

std::shared_ptr<SentryClient> SentryClient::start(SentryOptions options) {
    std::shared_ptr<SentryClient> client(new SentryClient(std::move(options)));
    try {
        client->transport_ = client->options_.transport_factory
                                 ? client->options_.transport_factory(client->options_)
                                 : make_http_transport(client->options_.user_agent);
        if (client->transport_) {
            std::lock_guard lock(client->mutex_);
            client->thread_ = std::thread([raw = client.get()] { raw->run_transport(); });
            client->running_ = true;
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
        if (thread_.joinable())
            thread_.detach();  // never std::terminate from here
    }
}

bool SentryClient::is_enabled() const {
    std::lock_guard lock(mutex_);
    return running_ && !closed_;
}

void SentryClient::run_transport() {
    diagnostics::platform::set_current_thread_name("kestrane-sentry-transport");
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            break;  // stopping and drained
        SentryRequest request = std::move(queue_.front());
        queue_.pop_front();
        in_flight_ = true;
        lock.unlock();
        int status = 0;
        try {
            status = transport_->send(request);
        } catch (...) {
            status = 0;
        }
        if (status < 200 || status >= 300) {
            KLOG_DEBUG(kTarget, "Sentry envelope not accepted: status={}", status);
        }
        lock.lock();
        in_flight_ = false;
        changed_.notify_all();
    }
}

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

        std::lock_guard lock(mutex_);
        if (!running_ || closed_)
            return std::string(kNilEventId);
        if (queue_.size() >= options_.queue_capacity) {
            KLOG_DEBUG(kTarget, "Sentry queue full; event {} dropped", event.event_id);
            return std::string(kNilEventId);
        }
        queue_.push_back(std::move(request));
        changed_.notify_all();
        return event.event_id;
    } catch (...) {
        return std::string(kNilEventId);
    }
}

bool SentryClient::flush(std::chrono::milliseconds timeout) noexcept {
    std::unique_lock lock(mutex_);
    if (!running_)
        return true;
    return changed_.wait_for(lock, timeout, [&] { return queue_.empty() && !in_flight_; });
}

bool SentryClient::close(std::optional<std::chrono::milliseconds> timeout) {
    std::lock_guard close_lock(close_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return true;
        closed_ = true;  // no new events from here on
    }
    const bool flushed = flush(timeout.value_or(options_.shutdown_timeout));
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();  // what did not leave in time is dropped
        changed_.notify_all();
    }
    if (transport_ && !flushed)
        transport_->cancel();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    running_ = false;
    return flushed;
}

SentryHub& SentryHub::main() {
    static auto* hub = new SentryHub();  // never destroyed: threads may use it at exit
    return *hub;
}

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

void SentryHub::reset() {
    std::shared_ptr<SentryClient> previous;
    std::lock_guard lock(mutex_);
    previous = std::exchange(client_, nullptr);
    scope_ = SentryScope{};
}

}  // namespace kestrane::sentry

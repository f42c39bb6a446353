#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "kestrane_plugin/sentry_client.hpp"
#include "kestrane_plugin/sentry_dsn.hpp"
#include "kestrane_plugin/sentry_event.hpp"
#include "loopback_http_server.hpp"

namespace kestrane::sentry {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::LoopbackHttpServer;
using kestrane::testing::parse_envelope;

TEST(SentryDsn, ParsesValidAddresses) {
    struct Case {
        const char* text;
        bool https;
        const char* key;
        std::optional<std::string> secret;
        const char* host;
        std::uint16_t port;
        const char* envelope_path;
    };
    const Case cases[] = {
        {"https://abc@o1.ingest.example.io/42", true, "abc", std::nullopt, "o1.ingest.example.io",
         443, "/api/42/envelope/"},
        {"http://pub:sec@127.0.0.1:9000/7", false, "pub", "sec", "127.0.0.1", 9000,
         "/api/7/envelope/"},
        {"HTTPS://k@Host.Example/prefix/sub/12/", true, "k", std::nullopt, "host.example", 443,
         "/prefix/sub/api/12/envelope/"},
        {"http://k@[::1]:8080/3", false, "k", std::nullopt, "::1", 8080, "/api/3/envelope/"},
        {"http://k:@h/3", false, "k", std::nullopt, "h", 80, "/api/3/envelope/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto dsn = parse_sentry_dsn(c.text);
        ASSERT_TRUE(dsn.has_value()) << dsn.error();
        EXPECT_EQ(dsn->https, c.https);
        EXPECT_EQ(dsn->public_key, c.key);
        EXPECT_EQ(dsn->secret_key, c.secret);
        EXPECT_EQ(dsn->host, c.host);
        EXPECT_EQ(dsn->port, c.port);
        EXPECT_EQ(dsn->envelope_path(), c.envelope_path);
        // The canonical form parses back to the same address.
        auto again = parse_sentry_dsn(dsn->to_string());
        ASSERT_TRUE(again.has_value()) << dsn->to_string();
        EXPECT_EQ(again->to_string(), dsn->to_string());
    }
}

TEST(SentryDsn, RejectsMalformedAddresses) {
    const char* cases[] = {
        "",
        "not a dsn",
        "abc@host/1",                 // no scheme
        "ftp://k@host/1",             // unsupported scheme
        "https://host/1",             // no key
        "https://@host/1",            // empty key
        "https://k@/1",               // no host
        "https://k@host",             // no project
        "https://k@host/",            // empty project
        "https://k@host:0/1",         // port out of range
        "https://k@host:70000/1",     // port out of range
        "https://k@host:8x/1",        // port not a number
        "https://k@host:/1",          // empty port
        "https://k@host/1?x=1",       // query
        "https://k@host/1#frag",      // fragment
        "https://k@ho st/1",          // whitespace
        "https://k@host/1\n",         // control character
        "https://k@[::1/1",           // unterminated IPv6
        "https://k@host/pro%20ject",  // invalid project id
    };
    for (const char* text : cases) {
        EXPECT_FALSE(parse_sentry_dsn(text).has_value()) << text;
    }
}

TEST(SentryEvent, TimestampsAndIds) {
    using namespace std::chrono;
    const auto time = sys_days{2024y / May / 1} + 12h + 30min + 5s + 125ms;
    EXPECT_EQ(format_timestamp(time), "2024-05-01T12:30:05.125Z");
    EXPECT_EQ(format_timestamp(sys_days{1970y / January / 1}), "1970-01-01T00:00:00.000Z");

    const auto id = new_event_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id[12], '4');                                          // version 4
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);  // RFC 4122 variant
    EXPECT_NE(new_event_id(), id);
}

TEST(SentryEvent, JsonHasTheSetFieldsOnly) {
    SentryEvent event;
    event.event_id = "0123456789abcdef0123456789abcdef";
    event.level = SentryLevel::Warning;
    event.message = "hello";
    auto bare = event_to_json(event);
    EXPECT_EQ(bare["level"], "warning");
    EXPECT_EQ(bare["message"], "hello");
    EXPECT_EQ(bare["platform"], "native");
    for (const char* absent :
         {"tags", "extra", "fingerprint", "breadcrumbs", "server_name", "contexts"}) {
        EXPECT_FALSE(bare.contains(absent)) << absent;
    }

    event.tags = {{"code", "x"}};
    event.extra = {{"reason", "y"}};
    event.fingerprint = {"a", "b"};
    SentryBreadcrumb crumb;
    crumb.category = "clap.lifecycle";
    crumb.message = "create_plugin";
    crumb.data = {{"plugin_id", "com.merro-wind.kestrane"}};
    event.breadcrumbs = {crumb};
    auto full = event_to_json(event);
    EXPECT_EQ(full["tags"]["code"], "x");
    EXPECT_EQ(full["extra"]["reason"], "y");
    EXPECT_EQ(full["fingerprint"], nlohmann::json::array({"a", "b"}));
    const auto& value = full["breadcrumbs"]["values"][0];
    EXPECT_EQ(value["category"], "clap.lifecycle");
    EXPECT_EQ(value["type"], "default");
    EXPECT_EQ(value["level"], "info");
    EXPECT_EQ(value["data"]["plugin_id"], "com.merro-wind.kestrane");
}

TEST(SentryEnvelope, ItemLengthCountsBytesAndBadTextIsReplaced) {
    const auto dsn = parse_sentry_dsn("https://pub:sec@example.invalid/42").value();
    SentryEvent event;
    event.event_id = new_event_id();
    event.message = "Grüße \xff\xfe end";  // multi-byte and invalid UTF-8
    const auto body = build_event_envelope(event, dsn, std::chrono::system_clock::now());
    ASSERT_TRUE(body.ends_with("\n"));
    const auto parsed = parse_envelope(body);
    EXPECT_EQ(parsed.header["event_id"], event.event_id);
    EXPECT_EQ(parsed.header["dsn"], dsn.to_string());
    EXPECT_TRUE(parsed.header.contains("sent_at"));
    EXPECT_EQ(parsed.item_header["type"], "event");
    // The payload is exactly `length` bytes followed by the final newline.
    const auto payload_start = body.find('\n', body.find('\n') + 1) + 1;
    EXPECT_EQ(body.size(), payload_start + parsed.payload_size + 1);
    const auto message = parsed.event["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("Grüße ")) << message;
    EXPECT_TRUE(message.ends_with(" end"));

    EXPECT_EQ(auth_header(dsn, "ua/1"),
              "Sentry sentry_version=7, sentry_client=ua/1, sentry_key=pub, sentry_secret=sec");
}

TEST(SentryScope, KeepsTheNewestBreadcrumbsAndOverridesEventFields) {
    SentryScope scope;
    for (int i = 0; i < 105; ++i) {
        SentryBreadcrumb crumb;
        crumb.message = std::to_string(i);
        scope.add_breadcrumb(crumb, 100);
    }
    ASSERT_EQ(scope.breadcrumbs.size(), 100u);
    EXPECT_EQ(scope.breadcrumbs.front().message, "5");
    EXPECT_EQ(scope.breadcrumbs.back().message, "104");

    scope.set_tag("product", "kestrane");
    scope.set_extra("k", "scope");
    scope.set_fingerprint({"f"});
    SentryEvent event;
    event.tags = {{"own", "1"}, {"product", "other"}};
    event.extra = {{"k", "event"}};
    scope.apply_to(event);
    EXPECT_EQ(event.tags.at("product"), "kestrane");
    EXPECT_EQ(event.tags.at("own"), "1");
    EXPECT_EQ(event.extra.at("k"), "scope");
    EXPECT_EQ(event.fingerprint, std::vector<std::string>{"f"});
    EXPECT_EQ(event.breadcrumbs.size(), 100u);
}

// A transport that records requests and can hold every send until released
// or cancelled.
struct FakeTransport final : SentryTransport {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<SentryRequest> sent;
        bool hold = false;
        bool cancelled = false;
        bool ignore_cancel = false;  // a send stalled where no abort reaches it
        int sends_started = 0;
    };
    explicit FakeTransport(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    int send(const SentryRequest& request) override {
        std::unique_lock lock(shared->mutex);
        ++shared->sends_started;
        shared->changed.notify_all();
        shared->changed.wait(
            lock, [&] { return !shared->hold || (shared->cancelled && !shared->ignore_cancel); });
        if (shared->cancelled)
            return 0;
        shared->sent.push_back(request);
        return 200;
    }
    void cancel() override {
        std::lock_guard lock(shared->mutex);
        shared->cancelled = true;
        shared->changed.notify_all();
    }
    std::shared_ptr<Shared> shared;
};

SentryOptions fake_options(const std::shared_ptr<FakeTransport::Shared>& shared) {
    SentryOptions options;
    options.dsn = parse_sentry_dsn("https://pub@example.invalid/42").value();
    options.release = "kestrane@1.0.5";
    options.transport_factory = [shared](const SentryOptions&) {
        return std::make_unique<FakeTransport>(shared);
    };
    return options;
}

SentryEvent message_event(std::string text) {
    SentryEvent event;
    event.message = std::move(text);
    return event;
}

TEST(SentryClient, QueuesPreparedEventsForTheTransport) {
    auto shared = std::make_shared<FakeTransport::Shared>();
    auto options = fake_options(shared);
    options.before_send = [](SentryEvent event) {
        event.extra["hooked"] = "yes";
        return event;
    };
    auto client = SentryClient::start(options);
    ASSERT_TRUE(client->is_enabled());
    SentryScope scope;
    scope.set_tag("product", "kestrane");
    const auto id = client->capture_event(message_event("one"), scope);
    ASSERT_NE(id, kNilEventId);
    EXPECT_TRUE(client->flush(10s));

    std::lock_guard lock(shared->mutex);
    ASSERT_EQ(shared->sent.size(), 1u);
    const auto& request = shared->sent[0];
    EXPECT_TRUE(request.https);
    EXPECT_EQ(request.host, "example.invalid");
    EXPECT_EQ(request.path, "/api/42/envelope/");
    const auto envelope = parse_envelope(request.body);
    EXPECT_EQ(envelope.event["event_id"], id);
    EXPECT_EQ(envelope.event["release"], "kestrane@1.0.5");
    EXPECT_EQ(envelope.event["tags"]["product"], "kestrane");
    EXPECT_EQ(envelope.event["extra"]["hooked"], "yes");
    EXPECT_EQ(envelope.event["sdk"]["name"], kSdkName);
}

TEST(SentryClient, SampleRateZeroSendsNothingAndClosedClientDropsEvents) {
    auto shared = std::make_shared<FakeTransport::Shared>();
    auto options = fake_options(shared);
    options.sample_rate = 0.0;
    auto sampled_out = SentryClient::start(options);
    EXPECT_EQ(sampled_out->capture_event(message_event("x"), {}), kNilEventId);

    auto client = SentryClient::start(fake_options(shared));
    EXPECT_TRUE(client->close(1s));
    EXPECT_FALSE(client->is_enabled());
    EXPECT_EQ(client->capture_event(message_event("late"), {}), kNilEventId);
    EXPECT_TRUE(client->close(1s));  // a second close does nothing
    std::lock_guard lock(shared->mutex);
    EXPECT_TRUE(shared->sent.empty());
}

TEST(SentryClient, CloseAbortsAStuckSendAndDropsTheRest) {
    auto shared = std::make_shared<FakeTransport::Shared>();
    shared->hold = true;
    auto options = fake_options(shared);
    options.queue_capacity = 2;
    auto client = SentryClient::start(options);
    EXPECT_NE(client->capture_event(message_event("in flight"), {}), kNilEventId);
    {
        std::unique_lock lock(shared->mutex);
        ASSERT_TRUE(
            shared->changed.wait_for(lock, 10s, [&] { return shared->sends_started == 1; }));
    }
    EXPECT_NE(client->capture_event(message_event("queued 1"), {}), kNilEventId);
    EXPECT_NE(client->capture_event(message_event("queued 2"), {}), kNilEventId);
    EXPECT_EQ(client->capture_event(message_event("over capacity"), {}), kNilEventId);
    EXPECT_FALSE(client->flush(10ms));
    EXPECT_FALSE(client->close(50ms));  // returns: the stuck send was cancelled
    std::lock_guard lock(shared->mutex);
    EXPECT_TRUE(shared->cancelled);
    EXPECT_TRUE(shared->sent.empty());
    EXPECT_EQ(shared->sends_started, 1);  // the queued ones were dropped, not sent
}

// A send that no abort reaches (a connection stalled in the system) does not
// hold close beyond its limit; it finishes on its own later.
TEST(SentryClient, CloseReturnsWithinItsLimitWhileASendIgnoresTheAbort) {
    auto shared = std::make_shared<FakeTransport::Shared>();
    shared->hold = true;
    shared->ignore_cancel = true;
    auto client = SentryClient::start(fake_options(shared));
    EXPECT_NE(client->capture_event(message_event("stalled"), {}), kNilEventId);
    {
        std::unique_lock lock(shared->mutex);
        ASSERT_TRUE(
            shared->changed.wait_for(lock, 10s, [&] { return shared->sends_started == 1; }));
    }
    // Lets the send go once close returned, or after a long while, so a close
    // that waits for it ends too.
    std::promise<void> closed;
    std::thread releaser([shared, returned = closed.get_future()] {
        returned.wait_for(10s);
        std::lock_guard lock(shared->mutex);
        shared->hold = false;
        shared->changed.notify_all();
    });
    EXPECT_FALSE(client->close(200ms));
    {
        std::lock_guard lock(shared->mutex);
        EXPECT_TRUE(shared->hold) << "close waited for the stalled send";
    }
    closed.set_value();
    client.reset();
    releaser.join();
}

TEST(SentryClient, TransportThatCannotStartLeavesTheClientDisabled) {
    SentryOptions options;
    options.dsn = parse_sentry_dsn("https://pub@example.invalid/42").value();
    options.transport_factory = [](const SentryOptions&) -> std::unique_ptr<SentryTransport> {
        throw std::runtime_error("no transport");
    };
    auto client = SentryClient::start(options);
    EXPECT_FALSE(client->is_enabled());
    EXPECT_EQ(client->capture_event(message_event("x"), {}), kNilEventId);
    EXPECT_TRUE(client->flush(10ms));
}

// The platform's HTTP sender against a server on 127.0.0.1 (WinHTTP under
// Wine, sockets natively).
TEST(SentryHttpTransport, PostsTheEnvelopeWithItsHeaders) {
    LoopbackHttpServer server;
    SentryOptions options;
    options.dsn = parse_sentry_dsn(server.dsn("pubkey", "42")).value();
    auto client = SentryClient::start(options);
    const auto id = client->capture_event(message_event("over http"), {});
    ASSERT_TRUE(server.wait_for_requests(1, 20s));
    EXPECT_TRUE(client->flush(20s));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/42/envelope/");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-sentry-envelope");
    EXPECT_EQ(
        request.headers.at("x-sentry-auth"),
        "Sentry sentry_version=7, sentry_client=" + default_user_agent() + ", sentry_key=pubkey");
    EXPECT_EQ(request.headers.at("user-agent"), default_user_agent());
    const auto envelope = parse_envelope(request.body);
    EXPECT_EQ(envelope.event["event_id"], id);
    EXPECT_EQ(envelope.event["message"], "over http");
}

TEST(SentryHttpTransport, CloseReturnsWhileTheServerNeverAnswers) {
    LoopbackHttpServer server(LoopbackHttpServer::Mode::Hang);
    SentryOptions options;
    options.dsn = parse_sentry_dsn(server.dsn()).value();
    options.transport_factory = [](const SentryOptions& o) {
        return make_http_transport(o.user_agent, HttpTimeouts{1s, 1s, 1s});
    };
    auto client = SentryClient::start(options);
    client->capture_event(message_event("unanswered"), {});
    ASSERT_TRUE(server.wait_for_requests(1, 20s));
    // Close gives up on the unanswered send: the send is cancelled or, where
    // the platform cannot cancel it, ends at its receive limit. Either way
    // close comes back and reports that not everything left.
    EXPECT_FALSE(client->close(200ms));
    EXPECT_FALSE(client->is_enabled());
}

#ifndef _WIN32
TEST(SentryHttpTransport, NativeSenderTalksOnlyToLoopback) {
    auto transport = make_http_transport("ua/1");
    SentryRequest request;
    request.https = false;
    request.path = "/api/1/envelope/";
    for (const char* host : {"10.0.0.1", "192.0.2.1", "example.invalid"}) {
        request.host = host;
        request.port = 80;
        EXPECT_EQ(transport->send(request), 0) << host;
    }
    request.https = true;
    request.host = "127.0.0.1";
    EXPECT_EQ(transport->send(request), 0);
}
#endif

}  // namespace
}  // namespace kestrane::sentry

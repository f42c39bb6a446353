/*
 * Checks the rules that incoming protocol requests must meet, and the shape of outgoing responses.
 * `ProtocolRequest::create` accepts a request only if its method is a token, its header names are
 * tokens, its header values are free of control bytes, its URI parses and its body is within the
 * limit; otherwise it returns an error with a fixed message. `ProtocolUri::parse` splits a URI
 * into scheme, authority, path and query. On the way out, `header_text` turns a header list into
 * the lines that can be sent, `reason_phrase` gives each status its phrase, and
 * `ProtocolResponder` guarantees that exactly one response reaches its callback, even when it is
 * moved, assigned over or dropped.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "webview_host/protocol_request.hpp"
#include "webview_host/protocol_responder.hpp"
#include "webview_host/protocol_response.hpp"

namespace kestrane::webview_host {
namespace {

// Copies the body bytes into a string so that tests can compare them with text.
std::string body_text(const std::vector<std::uint8_t>& body) {
    return {body.begin(), body.end()};
}

// A method is valid only if it is a non-empty run of token characters. Spaces, CR LF, parentheses,
// colons, NUL and non-ASCII bytes all reject it. A valid method is kept exactly as given.
TEST(ProtocolRequest, MethodMustBeAToken) {
    struct Case {
        std::string method;
        bool valid;
    };
    const Case cases[] = {
        {"GET", true},
        {"OPTIONS", true},
        {"M-SEARCH", true},
        {"x!#$%&'*+.^_`|~9", true},
        {"", false},
        {"GE T", false},
        {"GET\r\n", false},
        {"G(ET", false},
        {"GÉT", false},
        {"GET:", false},
        {std::string("G\0T", 3), false},
    };
    // Each case reports its own method on failure, so one bad entry does not hide the others.
    for (const auto& c : cases) {
        auto request = ProtocolRequest::create(c.method, "kestrane://localhost/");
        EXPECT_EQ(request.has_value(), c.valid) << c.method;
        if (request)
            EXPECT_EQ(request->method(), c.method);
        else
            EXPECT_EQ(request.error().message, "invalid HTTP method");
    }
}

// Header names follow the same token rule as methods. Values may hold tab and bytes from 0x80
// upward, but not CR, LF, NUL, DEL or other control bytes. An empty value is allowed.
TEST(ProtocolRequest, HeaderNamesAreTokensAndValuesHaveNoControlBytesButTab) {
    struct Case {
        HttpHeader header;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {{"X-Channel-Data-Id", "5"}, std::nullopt},
        {{"accept", "text/html,\t*/*"}, std::nullopt},
        {{"x-empty", ""}, std::nullopt},
        {{"x-latin", "caf\xC3\xA9 \x80\xFF"}, std::nullopt},
        {{"", "v"}, "invalid HTTP header name"},
        {{"bad name", "v"}, "invalid HTTP header name"},
        {{"bad:name", "v"}, "invalid HTTP header name"},
        {{"x-a", "line\nfeed"}, "invalid HTTP header value"},
        {{"x-a", "cr\r"}, "invalid HTTP header value"},
        {{"x-a", std::string("nul\0", 4)}, "invalid HTTP header value"},
        {{"x-a", "del\x7F"}, "invalid HTTP header value"},
        {{"x-a", "esc\x1B"}, "invalid HTTP header value"},
    };
    for (const auto& c : cases) {
        // A fixed host header goes first, so every valid case should end up with exactly two
        // entries.
        const HttpHeader headers[] = {{"host", "kestrane.localhost"}, c.header};
        auto request = ProtocolRequest::create("GET", "kestrane://localhost/", headers);
        if (c.error) {
            ASSERT_FALSE(request) << c.header.name;
            EXPECT_EQ(request.error().message, *c.error) << c.header.name;
        } else {
            ASSERT_TRUE(request) << c.header.name << ": " << request.error().message;
            EXPECT_EQ(request->headers().size(), 2u);
        }
    }
}

// Names are stored in lower case and in arrival order, and duplicates are kept. Lookups ignore
// case: `get` returns the first match, "7" rather than "8", `get_all` returns every match in
// order, and a missing name gives nullopt.
TEST(ProtocolRequest, HeaderNamesAreKeptInLowerCaseInOrderAndLookedUpWithoutCase) {
    const HttpHeader headers[] = {
        {"X-Channel-Data-Id", "7"}, {"Accept", "a"}, {"x-channel-data-id", "8"}};
    auto request = ProtocolRequest::create("GET", "ondel-channel://localhost/fetch", headers);
    ASSERT_TRUE(request);
    const std::vector<HttpHeader> expected = {
        {"x-channel-data-id", "7"}, {"accept", "a"}, {"x-channel-data-id", "8"}};
    ASSERT_EQ(request->headers().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(request->headers().entries()[i].name, expected[i].name);
        EXPECT_EQ(request->headers().entries()[i].value, expected[i].value);
    }
    EXPECT_EQ(request->headers().get("X-CHANNEL-DATA-ID"), "7");
    EXPECT_EQ(request->headers().get_all("x-Channel-Data-Id"),
              (std::vector<std::string_view>{"7", "8"}));
    EXPECT_EQ(request->headers().get("missing"), std::nullopt);
}

// A query that is present but empty ("fetch?") gives "", not nullopt. The fragment ("#top")
// appears in neither path nor query. A path may start with "//". A URI without "//" after the
// scheme, such as "about:blank", has an empty authority and everything after the colon as its
// path.
TEST(ProtocolUri, SplitsSchemeAuthorityPathAndQuery) {
    struct Case {
        std::string text;
        std::string scheme, authority, path;
        std::optional<std::string> query;
    };
    const Case cases[] = {
        {"kestrane://localhost", "kestrane", "localhost", "", std::nullopt},
        {"kestrane://localhost/", "kestrane", "localhost", "/", std::nullopt},
        {"kestrane://localhost//index.html?x=1", "kestrane", "localhost", "//index.html", "x=1"},
        {"kestrane://localhost?x", "kestrane", "localhost", "", "x"},
        {"kestrane://localhost/a%20b.js#top", "kestrane", "localhost", "/a%20b.js", std::nullopt},
        {"ondel-channel://localhost/fetch?", "ondel-channel", "localhost", "/fetch", ""},
        {"http://127.0.0.1:8080/a/b?c=d&e", "http", "127.0.0.1:8080", "/a/b", "c=d&e"},
        {"kestrane://", "kestrane", "", "", std::nullopt},
        {"file:///C:/x.html", "file", "", "/C:/x.html", std::nullopt},
        {"about:blank", "about", "", "blank", std::nullopt},
        {"data:text/html,<p>", "data", "", "text/html,<p>", std::nullopt},
    };
    for (const auto& c : cases) {
        auto uri = ProtocolUri::parse(c.text);
        ASSERT_TRUE(uri) << c.text;
        EXPECT_EQ(uri->text(), c.text);
        EXPECT_EQ(uri->scheme(), c.scheme) << c.text;
        EXPECT_EQ(uri->authority(), c.authority) << c.text;
        EXPECT_EQ(uri->path(), c.path) << c.text;
        EXPECT_EQ(uri->query(), c.query) << c.text;
    }
    // These are refused: empty text, a missing or empty scheme, a scheme starting with a digit or
    // holding a space, a space in the authority, raw bytes above ASCII, and a control byte.
    for (std::string bad :
         {"", "localhost/index.html", ":/localhost", "1x://localhost/", "a b://c/",
          "kestrane://local host/", "kestrane://localhost/\xC3\xA9", "kestrane://localhost/\n"}) {
        auto uri = ProtocolUri::parse(bad);
        ASSERT_FALSE(uri) << bad;
        EXPECT_EQ(uri.error().message, "invalid URI");
        // Request creation runs the same parse, so every URI refused here also refuses the
        // request.
        EXPECT_FALSE(ProtocolRequest::create("GET", bad)) << bad;
    }
}

// The body is one byte over the limit and is still accepted, because page messages are not
// limited. The string is far too long for small-string storage, so a matching data pointer shows
// the buffer was moved through rather than copied.
TEST(ProtocolRequest, PageMessagesCarryTheirSourceAndTextWithoutLimitOrCopy) {
    std::string text(kMaxProtocolRequestBody + 1, 'x');
    const char* const buffer = text.data();
    auto message = ProtocolRequest::page_message("http://kestrane.localhost/", std::move(text));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->method(), "GET");
    EXPECT_EQ(message->uri().text(), "http://kestrane.localhost/");
    EXPECT_TRUE(message->headers().empty());
    EXPECT_EQ(message->body().size(), kMaxProtocolRequestBody + 1);
    EXPECT_EQ(reinterpret_cast<const char*>(message->body().data()), buffer);
    const std::string taken = message->take_body();
    EXPECT_EQ(taken.data(), buffer) << "the handler gets the very text the browser gave";
    // A source that does not parse as a URI still makes `page_message` fail.
    EXPECT_FALSE(ProtocolRequest::page_message("not a uri", "{}"));
}

// The limit is inclusive: a body of exactly `kMaxProtocolRequestBody` bytes is accepted, and one
// extra byte is refused.
TEST(ProtocolRequest, BodyUpTo16MiBIsKeptALargerOneRefused) {
    std::string limit(kMaxProtocolRequestBody, '\xAB');
    auto request = ProtocolRequest::create("POST", "kestrane://localhost/", {}, limit);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body().size(), kMaxProtocolRequestBody);
    EXPECT_EQ(request->take_body().size(), kMaxProtocolRequestBody);

    limit.push_back(0);
    auto refused = ProtocolRequest::create("POST", "kestrane://localhost/", {}, std::move(limit));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "request body larger than 16 MiB");
}

// Only the listed registered codes get their own phrase. Every other value, including 0, 418 and
// the uint16 maximum 65535, falls back to "OK".
TEST(ReasonPhrase, RegisteredPhrasesAndOkForTheRest) {
    const std::pair<std::uint16_t, std::string_view> cases[] = {
        {200, "OK"},
        {204, "No Content"},
        {301, "Moved Permanently"},
        {400, "Bad Request"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {413, "Content Too Large"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
        {299, "OK"},
        {0, "OK"},
        {418, "OK"},
        {999, "OK"},
        {65535, "OK"},
    };
    for (const auto& [status, phrase] : cases)
        EXPECT_EQ(reason_phrase(status), phrase) << status;
}

// Each line is the lower-cased name, then ": ", then the value, then "\n". Duplicates stay on
// separate lines in order. A tab inside a value is kept, and an empty value still gives "name: ".
TEST(HeaderText, OneLinePerSendableHeaderInOrder) {
    struct Case {
        HttpHeaders headers;
        std::string text;
    };
    // Names that are empty, contain a space or contain a colon are dropped in the same way as bad
    // values.
    const Case cases[] = {
        {{}, ""},
        {{{"Content-Type", "text/html"}, {"Access-Control-Allow-Origin", "*"}},
         "content-type: text/html\naccess-control-allow-origin: *\n"},
        {{{"x-multi", "a"}, {"X-Multi", "b"}}, "x-multi: a\nx-multi: b\n"},
        {{{"x-tab", "a\tb"}, {"x-empty", ""}}, "x-tab: a\tb\nx-empty: \n"},
        // Values that would break the block or are not ASCII are left out with
        // their line; the other headers still go.
        {{{"x-ok", "1"},
          {"x-lf", "a\nset-cookie: b"},
          {"x-cr", "a\r"},
          {"x-high", "caf\xC3\xA9"},
          {"x-del", "\x7F"},
          {"x-nul", std::string("\0", 1)},
          {"x-last", "2"}},
         "x-ok: 1\nx-last: 2\n"},
        {{{"bad name", "v"}, {"x:y", "v"}, {"", "v"}, {"x-ok", "v"}}, "x-ok: v\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header_text(c.headers), c.text);
}

// `plain_text` sets only a text/plain content type, and the body is exactly the given text's
// bytes.
TEST(ProtocolResponse, PlainTextCarriesTheTextAsBody) {
    auto response = ProtocolResponse::plain_text(400, "invalid HTTP method");
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(header_text(response.headers), "content-type: text/plain\n");
    EXPECT_EQ(body_text(response.body), "invalid HTTP method");
}

// A responder is pending until its first call. Any later call is ignored, which is why "second"
// never arrives.
TEST(ProtocolResponder, AnswersOnceAndAReleaseWithoutAnswerGives500) {
    std::vector<ProtocolResponse> delivered;
    const auto collect = [&delivered](ProtocolResponse r) { delivered.push_back(std::move(r)); };

    {
        ProtocolResponder responder(collect);
        EXPECT_TRUE(responder.pending());
        responder(ProtocolResponse::plain_text(200, "first"));
        EXPECT_FALSE(responder.pending());
        responder(ProtocolResponse::plain_text(200, "second"));
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(body_text(delivered[0].body), "first");

    delivered.clear();
    { ProtocolResponder dropped(collect); }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].status, 500);
    EXPECT_EQ(body_text(delivered[0].body), "Internal Server Error: no response");

    // Moving hands the duty on: only the last holder answers, once.
    delivered.clear();
    {
        ProtocolResponder a(collect);
        ProtocolResponder b(std::move(a));
        EXPECT_FALSE(a.pending());
        ProtocolResponder c([](ProtocolResponse) {});
        // The move leaves `a` no longer pending, so it sends nothing. Assigning `b` over `c` first
        // answers `c`'s own no-op callback. That leaves the single 500 in `delivered` from `c` at
        // scope end, carrying `a`'s original callback.
        c = std::move(b);
        EXPECT_TRUE(c.pending());
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].status, 500);

    // Assigning over an unanswered responder answers it first.
    delivered.clear();
    {
        ProtocolResponder d(collect);
        // At the assignment, `d`'s unanswered `collect` callback gets its 500. The replacement's
        // 500 at scope end goes to its no-op callback, so the count stays at 1.
        d = ProtocolResponder([](ProtocolResponse) {});
        EXPECT_EQ(delivered.size(), 1u);
    }
    EXPECT_EQ(delivered.size(), 1u);
}

// The handler has no return value. Moving the responder out and storing it defers the answer until
// the stored responder is called.
TEST(ProtocolResponder, AHandlerMayKeepTheResponderAndAnswerLater) {
    std::optional<ProtocolResponse> delivered;
    std::optional<ProtocolResponder> kept;
    AsyncProtocolHandler handler = [&kept](std::string_view, ProtocolRequest request,
                                           ProtocolResponder r) {
        EXPECT_EQ(request.uri().path(), "/later");
        kept.emplace(std::move(r));
    };
    handler("1", *ProtocolRequest::create("GET", "kestrane://localhost/later"),
            ProtocolResponder([&delivered](ProtocolResponse r) { delivered = std::move(r); }));
    EXPECT_FALSE(delivered);
    (*kept)(ProtocolResponse{204, {}, {}});
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->status, 204);
}

}  // namespace
}  // namespace kestrane::webview_host

/*
 * Tests channels that carry messages from native code to a page. ChannelHandle reads the page's
 * "__CHANNEL__:ID" argument and ties itself to the document of the call that opened it. Each send
 * evaluates a runCallback script with a running index, or parks a large payload in
 * ChannelDataStore. The page then collects parked payloads through answer_channel_fetch or
 * channel_fetch_handler. RecordedWebView logs every evaluated script and can be made to fail. That
 * lets the tests check exact scripts, end markers on release, and which thread, document and web
 * view may send or fetch.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ondel/channel_data_store.hpp"
#include "ondel/channel_fetch.hpp"
#include "ondel/channel_handle.hpp"
#include "recording_web_view.hpp"
#include "webview_host/protocol_request.hpp"

namespace kestrane::ondel {
namespace {

using nlohmann::json;
using testing::RecordedWebView;
using Scripts = std::vector<std::string>;

// Opens a handle for the web view's current document. The default value gives channel id 12,
// matching inline_script. A parse error is thrown so the test fails loudly.
ChannelHandle channel(const WebViewRef& webview, std::string_view value = "__CHANNEL__:12") {
    auto handle = ChannelHandle::from_args(json{{"channel", value}}, "channel",
                                           DocumentRef::current(webview));
    if (!handle)
        throw std::runtime_error(handle.error());
    return std::move(*handle);
}

// The exact inline delivery script for channel 12 carrying the given JSON text.
std::string inline_script(std::string_view message) {
    return "window.__ONDEL_INTERNALS__.runCallback(12, " + std::string(message) + ")";
}

TEST(ChannelFromArgs, Table) {
    RecordedWebView web;
    // Each case gives the arguments and either the exact error text or the id expected when error
    // is nullptr.
    struct Case {
        json args;
        const char* error;  // nullptr: a handle with id `id`
        std::uint32_t id = 0;
    };
    // Accepted ids are unsigned 32-bit decimals with an optional '+' and leading zeros. Empty,
    // non-digit, negative, 4294967296 and space-led ids fail. The prefix is case-sensitive. A
    // non-string value, a missing key, an array and null each get their own message.
    const Case cases[] = {
        {{{"channel", "__CHANNEL__:12"}}, nullptr, 12},
        {{{"channel", "__CHANNEL__:+0007"}}, nullptr, 7},
        {{{"channel", "__CHANNEL__:4294967295"}}, nullptr, 4294967295u},
        {{{"channel", "__CHANNEL__:"}},
         "Failed to parse channel ID: Invalid channel ID format: __CHANNEL__:"},
        {{{"channel", "__CHANNEL__:pending_ab"}},
         "Failed to parse channel ID: Invalid channel ID format: __CHANNEL__:pending_ab"},
        {{{"channel", "__CHANNEL__:-1"}},
         "Failed to parse channel ID: Invalid channel ID format: __CHANNEL__:-1"},
        {{{"channel", "__CHANNEL__:4294967296"}},
         "Failed to parse channel ID: Invalid channel ID format: __CHANNEL__:4294967296"},
        {{{"channel", "__CHANNEL__: 1"}},
         "Failed to parse channel ID: Invalid channel ID format: __CHANNEL__: 1"},
        {{{"channel", "12"}},
         "Invalid channel value '12', expected a string in the '__CHANNEL__:ID' format"},
        {{{"channel", "__channel__:1"}},
         "Invalid channel value '__channel__:1', expected a string in the '__CHANNEL__:ID' format"},
        {{{"channel", 12}},
         "Failed to deserialize channel ID: \"channel\" must be a string, found an integer"},
        {{{"other", "__CHANNEL__:1"}}, "Missing channel argument 'channel'"},
        {json::array({"__CHANNEL__:1"}), "Missing channel argument 'channel'"},
        {json(nullptr), "Missing channel argument 'channel'"},
    };
    for (const auto& c : cases) {
        auto handle = ChannelHandle::from_args(c.args, "channel", DocumentRef::current(*web.ref));
        if (c.error == nullptr) {
            ASSERT_TRUE(handle) << c.args.dump() << ": " << handle.error();
            EXPECT_EQ(handle->id(), c.id);
        } else {
            ASSERT_FALSE(handle) << c.args.dump();
            EXPECT_EQ(handle.error(), c.error);
        }
    }
    // A failed handle sent nothing, and the successful ones each sent an end.
    EXPECT_EQ(web.log->scripts.size(), 3u);
}

// Copies share one index counter, as indexes 0 to 3 across first and second show. Releasing second
// sends an end marker at index 4 without using it, so first's next message also has index 4. The
// handle moved into `moved` sends the final end at 5, and the moved-from first sends nothing.
TEST(ChannelSend, InlineMessagesAndEndMarkersAcrossCopies) {
    RecordedWebView web;
    {
        auto first = channel(*web.ref);
        ASSERT_TRUE(first.send(json{{"a", 1}}));
        {
            auto second = first;
            ASSERT_TRUE(second.send(json("two")));
            ASSERT_TRUE(first.send(nullptr));
            ASSERT_TRUE(second.send(json::array()));
        }
        ASSERT_TRUE(first.send(json(4.5)));
        auto moved = std::move(first);  // a move hands the handle on: no end marker
    }
    EXPECT_EQ(web.log->scripts, (Scripts{inline_script(R"({"message":{"a":1},"index":0})"),
                                         inline_script(R"({"message":"two","index":1})"),
                                         inline_script(R"({"message":null,"index":2})"),
                                         inline_script(R"({"message":[],"index":3})"),
                                         inline_script(R"({"end":true,"index":4})"),
                                         inline_script(R"({"message":4.5,"index":4})"),
                                         inline_script(R"({"end":true,"index":5})")}));
}

// {"message":"<text>","index":0} is 24 bytes plus the text.
json payload_of_message_size(std::size_t message_size) {
    // Builds a string whose serialized message reaches exactly message_size bytes. For example,
    // 8192 gives 8168 'x's plus the 24 bytes of framing. message_size must be at least 24 so the
    // length does not underflow.
    return json(std::string(message_size - 24, 'x'));
}

// Checks the inline limit at its edge: an 8191-byte message goes into the runCallback script
// directly, while an 8192-byte one is parked.
TEST(ChannelSend, MessagesOf8192BytesAreParkedAndFetchedOnce) {
    RecordedWebView web;
    auto handle = channel(*web.ref);
    ASSERT_TRUE(handle.send(payload_of_message_size(8191)));
    ASSERT_EQ(web.log->scripts.size(), 1u);
    // The inline script is the fixed wrapper plus exactly the 8191 bytes of the message.
    EXPECT_EQ(web.log->scripts[0].size(),
              std::string("window.__ONDEL_INTERNALS__.runCallback(12, )").size() + 8191);

    auto& store = ChannelDataStore::global();
    // take_data_id uses up one id of the global store, so the next parked message gets the one
    // after; if it returns 41, the payload is stored under 42.
    const auto data_id = store.take_data_id() + 1;  // the id the next parked message gets
    const auto parked = payload_of_message_size(8192);
    ASSERT_TRUE(handle.send(parked));
    ASSERT_EQ(web.log->scripts.size(), 2u);
    EXPECT_EQ(web.log->scripts[1], parked_delivery_script(data_id, 12, 1));
    // The parked script fetches by data id with a header, then runs the callback with the response
    // as the message at the same index. On a failed fetch it logs the error and reports that index
    // as skipped.
    EXPECT_EQ(parked_delivery_script(7, 12, 1),
              "window.__ONDEL_INTERNALS__.fetchChannelData('__ondel_channel_fetch_data__', "
              "{'X-Channel-Data-Id': '7'})\n"
              "                .then((response) => window.__ONDEL_INTERNALS__.runCallback(12, "
              "{ message: response, index: 1 }))\n"
              "                .catch((error) => {\n"
              "                    console.error(error);\n"
              "                    window.__ONDEL_INTERNALS__.runCallback(12, { skip: true, index: "
              "1 });\n"
              "                })");

    const auto id_text = std::to_string(data_id);
    // A fetch by another web view's id gets 404 without using up the entry, as the successful
    // fetch that follows shows.
    EXPECT_EQ(answer_channel_fetch("GET", "/fetch", id_text, store, web.ref->id() + 1).status, 404)
        << "another web view's fetch";
    auto first = answer_channel_fetch("GET", "/fetch", id_text, store, web.ref->id());
    EXPECT_EQ(first.status, 200);
    // The body is the payload alone, without the message and index framing.
    EXPECT_EQ(first.body, parked.dump()) << "the payload alone";
    EXPECT_EQ(first.headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}}));
    // The first fetch removed the entry, so a repeat gets a bare 404 with no headers and no body.
    auto second = answer_channel_fetch("GET", "/fetch", id_text, store, web.ref->id());
    EXPECT_EQ(second.status, 404);
    EXPECT_TRUE(second.headers.empty());
    EXPECT_TRUE(second.body.empty());
}

// After the web view reference is reset, send fails with closed, and messages_sent stays at 1
// because no index was taken.
TEST(ChannelSend, AfterTheWebViewIsGoneSendsFailClosedWithoutTakingAnIndex) {
    RecordedWebView web;
    auto handle = channel(*web.ref);
    ASSERT_TRUE(handle.send(json(1)));
    web.ref.reset();
    auto sent = handle.send(json(2));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), ChannelError::closed());
    EXPECT_EQ(sent.error().message(), "Channel already closed");
    EXPECT_EQ(handle.messages_sent(), 1u);
}

// A failed evaluation still uses its index: the failed send held index 0, so the next message goes
// out with index 1.
TEST(ChannelSend, EvaluationFailureIsAWebViewErrorAndUsesTheIndex) {
    RecordedWebView web;
    auto handle = channel(*web.ref);
    web.log->fail_with = "script failed";
    auto sent = handle.send(json(1));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "WebView error: script failed");
    web.log->fail_with.reset();
    ASSERT_TRUE(handle.send(json(2)));
    EXPECT_EQ(web.log->scripts.back(), inline_script(R"({"message":2,"index":1})"));
}

// The invalid byte 0xFF reaches the script as U+FFFD (EF BF BD), and the channel stays usable for
// the next message.
TEST(ChannelSend, InvalidUtf8IsWrittenWithReplacementCharacters) {
    RecordedWebView web;
    auto handle = channel(*web.ref);
    ASSERT_TRUE(
        handle.send(json("a\xFF"
                         "b")));
    ASSERT_TRUE(handle.send(json("c")));
    EXPECT_EQ(web.log->scripts, (Scripts{inline_script("{\"message\":\"a\xEF\xBF\xBD"
                                                       "b\",\"index\":0}"),
                                         inline_script(R"({"message":"c","index":1})")}));
}

// A copy made and used on another thread gets wrong_thread, and releasing it there sends no end
// marker, so the log stays empty.
TEST(ChannelSend, OtherThreadsGetAnErrorAndTheirReleasesSendNothing) {
    RecordedWebView web;
    auto handle = channel(*web.ref);
    std::optional<ChannelError> error;
    std::thread([&] {
        auto copy = handle;
        auto sent = copy.send(json(1));
        if (!sent)
            error = sent.error();
    }).join();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, ChannelError::wrong_thread());
    EXPECT_TRUE(web.log->scripts.empty());
    EXPECT_EQ(handle.messages_sent(), 0u);
}

// Once the document generation advances, the old handle is closed: send fails and its release
// sends no end marker. A handle opened afterwards works.
TEST(ChannelSend, HandlesOfAnEarlierDocumentSendNothing) {
    RecordedWebView web;
    {
        auto handle = channel(*web.ref);
        web.ref->advance_document_generation();
        auto sent = handle.send(json(1));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), ChannelError::closed());
    }
    EXPECT_TRUE(web.log->scripts.empty()) << "not even an end marker";
    auto current = channel(*web.ref);
    EXPECT_TRUE(current.send(json(1)));
}

// A command that opens its channel after the page became another document
// opens it for the call's document, not for the new one.
TEST(ChannelSend, AHandleBelongsToTheDocumentOfTheCallThatOpenedIt) {
    RecordedWebView web;
    const auto call = DocumentRef::current(*web.ref);
    web.ref->advance_document_generation();
    {
        // Parsing succeeds from the stale DocumentRef; only sending checks whether that document
        // is still current.
        auto late = ChannelHandle::from_args(json{{"channel", "__CHANNEL__:12"}}, "channel", call);
        ASSERT_TRUE(late) << "the page's argument is still read";
        auto sent = late->send(json(1));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), ChannelError::closed());
        EXPECT_EQ(late->messages_sent(), 0u);
    }
    EXPECT_TRUE(web.log->scripts.empty()) << "nothing reached the new document";
}

// Ids start at 1. After 4294967295 they wrap to 0 and then continue at 1. The constructor argument
// sets the next id to hand out.
TEST(ChannelDataStore, DataIdsCountFromOneAndWrapToZero) {
    ChannelDataStore store;
    EXPECT_EQ(store.take_data_id(), 1u);
    EXPECT_EQ(store.take_data_id(), 2u);
    ChannelDataStore late(4294967295u);
    EXPECT_EQ(late.take_data_id(), 4294967295u);
    EXPECT_EQ(late.take_data_id(), 0u);
    EXPECT_EQ(late.take_data_id(), 1u);
}

TEST(ChannelDataStore, EachWebViewHoldsAtMost1024EntriesAnd64MiBDroppingItsOldest) {
    ChannelDataStore store;
    // Fills web view 1 to its cap of 1024 entries, then adds one entry for web view 2 to show that
    // limits apply per web view.
    for (std::uint32_t id = 0; id < 1024; ++id)
        store.put(id, {ChannelData::Kind::Json, "1"}, 1);
    // A full web view does not crowd out another's payloads, nor they its.
    store.put(5000, {ChannelData::Kind::Json, "2"}, 2);
    EXPECT_EQ(store.size(), 1025u);
    EXPECT_EQ(store.size(1), 1024u);
    EXPECT_EQ(store.size(2), 1u);
    // A 1025th entry for web view 1 evicts that web view's oldest entry, id 0, while web view 2's
    // entry stays.
    store.put(1024, {ChannelData::Kind::Json, "1"}, 1);
    EXPECT_EQ(store.size(1), 1024u);
    EXPECT_FALSE(store.take(0, 1)) << "its own oldest went";
    EXPECT_TRUE(store.take(1, 1));
    EXPECT_TRUE(store.take(5000, 2));

    // Tests the byte cap. Four quarters fill web view 1's kMaxBytes share, so the fifth evicts id
    // 0. Web view 2's quarter counts only toward its own share and the total.
    ChannelDataStore big;
    const std::string quarter(ChannelDataStore::kMaxBytes / 4, 'x');
    big.put(10, {ChannelData::Kind::Json, quarter}, 2);
    for (std::uint32_t id = 0; id < 5; ++id)
        big.put(id, {ChannelData::Kind::Json, quarter}, 1);
    EXPECT_EQ(big.size(1), 4u);
    EXPECT_EQ(big.bytes(1), ChannelDataStore::kMaxBytes);
    EXPECT_EQ(big.bytes(), ChannelDataStore::kMaxBytes + quarter.size());
    EXPECT_FALSE(big.take(0, 1));
    // A payload larger than a whole share is not kept, and nothing else is evicted for it.
    big.put(9, {ChannelData::Kind::Json, std::string(ChannelDataStore::kMaxBytes + 1, 'y')}, 1);
    EXPECT_FALSE(big.take(9, 1)) << "larger than a web view's whole share";
    EXPECT_EQ(big.size(1), 4u);

    // Putting an id that exists under another owner replaces the entry and moves it to web view 2.
    // Web view 1 keeps ids 1, 2 and 4, which is three quarters.
    big.put(3, {ChannelData::Kind::Bytes, "new"}, 2);
    EXPECT_FALSE(big.take(3, 1)) << "replaced under its new owner";
    auto replaced = big.take(3, 2);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->bytes, "new");
    EXPECT_EQ(big.bytes(1), 3 * quarter.size());
    // With ids 10 and 3 taken, web view 2 holds no bytes.
    EXPECT_TRUE(big.take(10, 2));
    EXPECT_EQ(big.bytes(2), 0u);
}

// Resetting a RecordedWebView's reference removes its parked entries from the global store.
// Counting from `before` allows for entries that other tests left there.
TEST(ChannelDataStore, ParkedPayloadsGoWithTheirWebView) {
    auto& store = ChannelDataStore::global();
    const auto before = store.size();
    RecordedWebView web;
    RecordedWebView other;
    auto handle = channel(*web.ref);
    auto kept = channel(*other.ref);
    // Messages of 9000 bytes are over the inline limit, so each send parks one entry.
    ASSERT_TRUE(handle.send(payload_of_message_size(9000)));
    ASSERT_TRUE(handle.send(payload_of_message_size(9000)));
    ASSERT_TRUE(kept.send(payload_of_message_size(9000)));
    EXPECT_EQ(store.size(), before + 3);
    web.ref.reset();
    EXPECT_EQ(store.size(), before + 1);
    other.ref.reset();
    EXPECT_EQ(store.size(), before);
}

TEST(ChannelFetch, HeaderPathAndMethodTable) {
    ChannelDataStore store;
    struct Case {
        const char* method;
        const char* path;
        std::optional<std::string_view> data_id;
        std::uint16_t status;
    };
    // The data id header accepts '+' and leading zeros but rejects signs, surrounding whitespace,
    // empty text, a lone '+', 4294967296 and a missing header. The path must be exactly "/fetch".
    // GET and POST both work, and id 8 finds nothing.
    const Case cases[] = {
        {"GET", "/fetch", "+7", 200},         {"GET", "/fetch", "007", 200},
        {"POST", "/fetch", "7", 200},         {"GET", "/fetch", "-7", 404},
        {"GET", "/fetch", " 7", 404},         {"GET", "/fetch", "7 ", 404},
        {"GET", "/fetch", "7\t", 404},        {"GET", "/fetch", "4294967296", 404},
        {"GET", "/fetch", "", 404},           {"GET", "/fetch", "+", 404},
        {"GET", "/fetch", std::nullopt, 404}, {"GET", "/fetch/", "7", 404},
        {"GET", "/Fetch", "7", 404},          {"GET", "", "7", 404},
        {"GET", "/fetch", "8", 404},
    };
    for (const auto& c : cases) {
        // The entry is parked again before each case because a 200 answer uses it up.
        store.put(7, {ChannelData::Kind::Json, "[7]"}, 1);
        auto answer = answer_channel_fetch(c.method, c.path, c.data_id, store, 1);
        EXPECT_EQ(answer.status, c.status)
            << c.method << " " << c.path << " " << c.data_id.value_or("(none)");
        if (answer.status == 200) {
            EXPECT_EQ(answer.body, "[7]");
        }
    }
    // Bytes payloads are served as application/octet-stream with their NUL bytes intact.
    store.put(8, {ChannelData::Kind::Bytes, std::string("\0\1", 2)}, 1);
    // Another web view's page cannot take it, and leaves it for its owner.
    EXPECT_EQ(answer_channel_fetch("GET", "/fetch", "8", store, 2).status, 404);
    auto bytes = answer_channel_fetch("GET", "/fetch", "8", store, 1);
    EXPECT_EQ(bytes.headers.front(),
              (std::pair<std::string, std::string>{"Content-Type", "application/octet-stream"}));
    EXPECT_EQ(bytes.body, std::string("\0\1", 2));

    // OPTIONS gets the three CORS headers and an empty body for any path, even an empty one,
    // without a data id.
    for (const char* path : {"/fetch", "/anything", ""}) {
        auto preflight = answer_channel_fetch("OPTIONS", path, std::nullopt, store, 1);
        EXPECT_EQ(preflight.status, 200);
        EXPECT_EQ(preflight.headers, (std::vector<std::pair<std::string, std::string>>{
                                         {"Access-Control-Allow-Origin", "*"},
                                         {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                                         {"Access-Control-Allow-Headers", "*"}}));
        EXPECT_TRUE(preflight.body.empty());
    }
}

TEST(ChannelFetch, SchemeHandlerAnswersItsOwnWebViewOnceBeforeReturningFromTheGlobalStore) {
    auto& store = ChannelDataStore::global();
    const auto id = store.take_data_id();
    const std::uint64_t owner_id = 0xFFFF'0000'0000'0001u;
    store.put(id, {ChannelData::Kind::Json, R"({"big":true})"}, owner_id);
    // The handler reads its owner web view id from this shared atomic. While it holds 0, the
    // parked entry is not served.
    auto owner = std::make_shared<std::atomic<std::uint64_t>>(0);
    const auto handler = channel_fetch_handler(owner);
    // Sends one GET carrying one header and checks that the responder was called exactly once.
    auto fetch = [&](std::string_view uri, std::string_view header, std::string_view value) {
        const webview_host::HttpHeader headers[] = {{std::string(header), std::string(value)}};
        auto request = webview_host::ProtocolRequest::create("GET", uri, headers);
        EXPECT_TRUE(request);
        std::vector<webview_host::ProtocolResponse> answers;
        handler("webview", std::move(*request),
                webview_host::ProtocolResponder(
                    [&](webview_host::ProtocolResponse r) { answers.push_back(r); }));
        EXPECT_EQ(answers.size(), 1u);
        return answers.at(0);
    };
    EXPECT_EQ(
        fetch("ondel-channel://localhost/fetch", "X-Channel-Data-Id", std::to_string(id)).status,
        404)
        << "before its web view is known the handler owns nothing";
    owner->store(owner_id);
    // The query string is ignored and the header name matches regardless of case.
    const auto served =
        fetch("ondel-channel://localhost/fetch?x=1", "x-channel-data-id", std::to_string(id));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(std::string(served.body.begin(), served.body.end()), R"({"big":true})");
    EXPECT_EQ(served.headers.get("content-type"), "application/json");
    EXPECT_EQ(served.headers.get("access-control-allow-origin"), "*");
    const auto again =
        fetch("ondel-channel://localhost/fetch", "X-Channel-Data-Id", std::to_string(id));
    EXPECT_EQ(again.status, 404);
    EXPECT_TRUE(again.headers.empty());
    // Parks the entry again, so the no-path fetch fails for its path alone; the last fetch then
    // shows that the failed fetch did not use the entry up.
    store.put(id, {ChannelData::Kind::Json, "1"}, owner_id);
    EXPECT_EQ(fetch("ondel-channel://localhost", "X-Channel-Data-Id", std::to_string(id)).status,
              404)
        << "no path";
    EXPECT_EQ(
        fetch("ondel-channel://localhost/fetch", "X-Channel-Data-Id", std::to_string(id)).status,
        200);
}

}  // namespace
}  // namespace kestrane::ondel

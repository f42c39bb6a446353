// Invoke messages from the page through the command handler to the reply
// scripts, on a real run loop with the portable platform.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ondel/channel_handle.hpp"
#include "ondel/command_handler.hpp"
#include "ondel/invoke_request.hpp"
#include "ondel/ipc_message_handler.hpp"
#include "ondel/json_text.hpp"
#include "recording_web_view.hpp"
#include "run_loop/oneshot.hpp"
#include "run_loop_test_support.hpp"

namespace kestrane::ondel {
namespace {

using nlohmann::json;
using testing::RecordedWebView;
using Scripts = std::vector<std::string>;

// One row of the parse table: `readable` says whether parse_invoke_request returns a value, and
// the other fields are checked only when it does. `inner` is compared after json::parse, so the
// default "null" expects a null inner for a message that has none.
struct ParseCase {
    const char* text;
    bool readable;
    const char* cmd = "";
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    const char* inner = "null";
};

// Two shapes are accepted: an object with named members, in any order and with extra members
// ignored, and an array [cmd, callback, error] or [cmd, callback, error, inner]. Rejected rows
// include an inner that is present but not an object, a wrong array length, ids that are negative,
// above 4294967295, or written as 1.0, 1e0 or a string, a missing id, a non-string cmd, a repeated
// key, a trailing comma, text or a second value after the first, and a text that is null or empty.
TEST(ParseInvokeRequest, Table) {
    const ParseCase cases[] = {
        {R"({"cmd":"x","callback":1,"error":2,"inner":{"a":1}})", true, "x", 1, 2, R"({"a":1})"},
        {" \t\r\n{\"cmd\":\"x\",\"callback\":1,\"error\":2} \n", true, "x", 1, 2},
        {R"({"error":4294967295,"cmd":"y","callback":0,"extra":[1]})", true, "y", 0, 4294967295u},
        {R"(["x",3,4,{"b":true}])", true, "x", 3, 4, R"({"b":true})"},
        {R"(["x",3,4])", true, "x", 3, 4},
        {R"({"cmd":"x","callback":1,"error":2,"inner":null})", false},
        {R"({"cmd":"x","callback":1,"error":2,"inner":[]})", false},
        {R"(["x",3,4,null])", false},
        {R"(["x",3])", false},
        {R"(["x",3,4,{},5])", false},
        {R"({"cmd":"x","callback":-1,"error":2})", false},
        {R"({"cmd":"x","callback":4294967296,"error":2})", false},
        {R"({"cmd":"x","callback":1.0,"error":2})", false},
        {R"({"cmd":"x","callback":1e0,"error":2})", false},
        {R"({"cmd":"x","callback":"1","error":2})", false},
        {R"({"cmd":"x","callback":1})", false},
        {R"({"cmd":7,"callback":1,"error":2})", false},
        {R"({"cmd":"x","cmd":"y","callback":1,"error":2})", false},
        {R"({"cmd":"x","callback":1,"error":2,})", false},
        {R"({"cmd":"x","callback":1,"error":2} x)", false},
        {R"({"cmd":"x","callback":1,"error":2}{})", false},
        {"null", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto request = parse_invoke_request(c.text);
        // ASSERT ends the test on a mismatch, so the lines below never dereference an empty
        // optional.
        ASSERT_EQ(request.has_value(), c.readable) << c.text;
        if (!request)
            continue;
        EXPECT_EQ(request->cmd, c.cmd) << c.text;
        EXPECT_EQ(request->callback, c.callback) << c.text;
        EXPECT_EQ(request->error, c.error) << c.text;
        // Both sides are parsed values, so the spacing and key order in `c.inner` do not matter.
        EXPECT_EQ(request->inner, json::parse(c.inner)) << c.text;
    }
}

TEST(LoneSurrogateEscapes, RewrittenInsideStringsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(["\ud800"])", R"(["\ufffd"])"},
        {R"(["\uDC00\uD800"])", R"(["\ufffd\ufffd"])"},
        {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
        {R"(["\ud800\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
        {R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},
        {R"(["\\ud800", "\"\ud800"])", R"(["\\ud800", "\"\ufffd"])"},
        {R"(["\ud800)", R"(["\ufffd)"},
        {R"(\ud800 ["x"])", R"(\ud800 ["x"])"},
    };
    // The bindings are copies, so `text` can be rewritten in place while `original` keeps the
    // input for the failure message.
    for (auto [text, expected] : cases) {
        const std::string original = text;
        replace_lone_surrogate_escapes(text);
        EXPECT_EQ(text, expected) << original;
    }
}

// A success passes the result text unchanged to the entry of the page's invoke table under the
// callback id. An error wraps its text in new Error(...) under the error id. The largest 32-bit id
// is written out in decimal.
TEST(InvokeReplyScripts, ExactTexts) {
    EXPECT_EQ(invoke_reply_script(1, R"({"ok":true})"),
              R"(window.__ONDEL_INTERNALS__.invoke[1]({"ok":true}))");
    EXPECT_EQ(invoke_error_script(4294967295u, R"("no")"),
              R"(window.__ONDEL_INTERNALS__.invoke[4294967295](new Error("no")))");
}

// A command that finishes when the test says so.
struct Gate {
    // Filled when the command starts, so tests wait on has_value() to know the call is running. A
    // send through it finishes the call, and tests reset it to wait for the next start.
    std::optional<OneShotSender<CommandOutcome>> finish;
    // Filled only when `gated` is built with keep_document, so a test can look at the DocumentRef
    // after the web view is gone.
    std::optional<DocumentRef> kept_document;
    json args;
    // Counts starts, so a test can show that a message was never run.
    int calls = 0;
};

// The call's outcome is whatever the test sends through the gate. If the receive yields nothing
// (the sender went without sending), the call fails with "gate dropped". The unnamed shared_ptr
// lives in the coroutine frame, so its use_count shows whether the frame still exists.
Future<CommandOutcome> wait_for(OneShotReceiver<CommandOutcome> receiver, std::shared_ptr<int>) {
    auto outcome = co_await std::move(receiver).receive();
    if (!outcome)
        co_return std::unexpected(json("gate dropped"));
    co_return std::move(*outcome);
}

// Each call records itself in the shared Gate and opens a fresh oneshot pair. It keeps the sender
// in `gate->finish` and returns a future that waits on the receiver, so the call stays pending
// until the test sends.
std::shared_ptr<CommandFn> gated(std::shared_ptr<Gate> gate, bool keep_document = false,
                                 std::shared_ptr<int> alive = nullptr) {
    // `alive` is captured here once and copied again into every wait_for frame. That is the count
    // the shutdown test compares against.
    return async_command([gate, keep_document, alive](json args, DocumentRef document) {
        ++gate->calls;
        gate->args = std::move(args);
        if (keep_document)
            gate->kept_document = std::move(document);
        auto [tx, rx] = oneshot<CommandOutcome>();
        gate->finish.emplace(std::move(tx));
        return wait_for(std::move(rx), alive);
    });
}

// The handler serves `web` from the start. `run` drives one message's task to its end. Messages
// given to on_ipc_message are only posted, so those tests wait with wait_until or settle before
// they check anything.
struct Invoke : kestrane::testing::RunLoopFixture {
    void SetUp() override {
        RunLoopFixture::SetUp();
        handler->set_webview(*web.ref);
    }

    // Runs the task of one message to its end.
    void run(std::string message) {
        // invoke_task is spawned with the document `web` shows now, and block_on waits for its
        // join. Any reply script is therefore recorded when run returns.
        loop->block_on(
            loop->spawn(invoke_task(handler, DocumentRef::current(*web.ref), std::move(message)))
                .join());
    }
    // Runs the run loop until `done` holds (generous limit).
    void wait_until(std::function<bool()> done) {
        ASSERT_TRUE(loop->block_on(kestrane::testing::until(*loop, std::move(done))));
    }
    // Lets every step posted so far run.
    void settle() {
        // A closure posted now runs after every step already in the queue. Once `marker` is set,
        // those steps have run, though steps they posted in turn may still wait.
        bool marker = false;
        loop->new_sender().send([&] { marker = true; });
        wait_until([&] { return marker; });
    }
    const Scripts& scripts() const { return web.log->scripts; }

    RecordedWebView web;
    // Every test starts with a new handler that has no commands.
    std::shared_ptr<CommandHandler> handler = CommandHandler::create();
};

// Nothing is registered, so the rejection goes through error id 2, not callback id 1.
TEST_F(Invoke, UnknownCommandRejectsThroughTheErrorId) {
    run(R"({"cmd": "x", "callback": 1, "error": 2})");
    EXPECT_EQ(
        scripts(),
        Scripts{R"(window.__ONDEL_INTERNALS__.invoke[2](new Error("Command not found: x")))"});
}

TEST_F(Invoke, SyncReplyIsCompactJsonThroughTheCallbackId) {
    json seen = "unset";
    handler->register_command("x", sync_command([&](json args, DocumentRef) {
                                  seen = std::move(args);
                                  return std::expected<json, std::string>(json{{"ok", true}});
                              }));
    run(R"({"cmd": "x", "callback": 1, "error": 2})");
    // A message with no inner member hands the command null.
    EXPECT_EQ(seen, json(nullptr)) << "no inner: null arguments";
    run(R"({"cmd": "x", "callback": 3, "error": 4, "inner": {"a": [1, 2]}})");
    EXPECT_EQ(seen, json::parse(R"({"a":[1,2]})"));
    // Both replies are written compactly, whatever spacing the incoming message used.
    EXPECT_EQ(scripts(), (Scripts{R"(window.__ONDEL_INTERNALS__.invoke[1]({"ok":true}))",
                                  R"(window.__ONDEL_INTERNALS__.invoke[3]({"ok":true}))"}));
}

struct Unwritable {};
// A result whose conversion to JSON throws, so that serialization fails after the command has
// succeeded.
void to_json(json&, const Unwritable&) {
    throw std::runtime_error("cannot write Unwritable");
}

// An error string is rejected through the error id. A void success answers null through the
// callback id. A failed serialization is rejected with its exception text after a prefix. An error
// with a stray 0xC3 byte still reaches the page, with that byte replaced by the UTF-8 form of
// U+FFFD.
TEST_F(Invoke, ErrorsAndUnwritableResultsReachThePage) {
    handler->register_command(
        "fails", sync_command([](json, DocumentRef) {
            return std::expected<void, std::string>(std::unexpected("Device is busy"));
        }));
    handler->register_command(
        "done", sync_command([](json, DocumentRef) { return std::expected<void, std::string>(); }));
    handler->register_command("unwritable", sync_command([](json, DocumentRef) {
                                  return std::expected<Unwritable, std::string>(Unwritable{});
                              }));
    handler->register_command(
        "bad_utf8", sync_command([](json, DocumentRef) {
            return std::expected<std::string, std::string>(std::unexpected("bad \xC3 byte"));
        }));
    // Every message has its own ids, so each expected script shows which message it answers.
    run(R"(["fails", 1, 2])");
    run(R"(["done", 3, 4])");
    run(R"(["unwritable", 5, 6])");
    run(R"(["bad_utf8", 7, 8])");
    EXPECT_EQ(
        scripts(),
        (Scripts{
            R"(window.__ONDEL_INTERNALS__.invoke[2](new Error("Device is busy")))",
            R"(window.__ONDEL_INTERNALS__.invoke[3](null))",
            R"(window.__ONDEL_INTERNALS__.invoke[6](new Error("Failed to serialize result: cannot write Unwritable")))",
            "window.__ONDEL_INTERNALS__.invoke[8](new Error(\"bad \xEF\xBF\xBD byte\"))",
        }));
}

// Here nothing can be answered: the callback is negative, a comma trails, cmd is repeated, or text
// follows the array. The last case shows that ids are not used unless the whole text is valid
// JSON.
TEST_F(Invoke, UnreadableMessagesAndAMissingWebViewGetNoReply) {
    run(R"({"cmd": "x", "callback": -1, "error": 2})");
    run(R"({"cmd": "x", "callback": 1, "error": 2,})");
    run(R"({"cmd": "x", "cmd": "y", "callback": 1, "error": 2})");
    run("[\"x\", 1, 2] tail");
    EXPECT_TRUE(scripts().empty());
    // After clear_webview, even a well-formed message produces no script.
    handler->clear_webview();
    run(R"({"cmd": "x", "callback": 1, "error": 2})");
    EXPECT_TRUE(scripts().empty());
    EXPECT_FALSE(web.log->destroyed) << "the test's own reference keeps it";
}

// JSON.stringify writes an unpaired surrogate as an escape; the call still runs.
TEST_F(Invoke, LoneSurrogateEscapesReadAsReplacementCharacters) {
    // Copies of the arguments, because the same arguments are also moved into the reply.
    std::vector<json> seen;
    handler->register_command("echo", sync_command([&](json args, DocumentRef) {
                                  seen.push_back(args);
                                  return std::expected<json, std::string>(std::move(args));
                              }));
    // `s` holds a lone high half. `t` holds a lone low half between letters, then a proper pair.
    // Only the unpaired halves change.
    run(R"({"cmd":"echo","callback":1,"error":2,"inner":{"s":"\ud800","t":"a\udc00b\ud83d\ude00"}})");
    run(R"(["echo",3,4,{"\udbff":"\\ud800"}])");
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(scripts().size(), 2u);
    EXPECT_EQ(seen[0]["s"], "\xEF\xBF\xBD");
    EXPECT_EQ(seen[0]["t"],
              "a\xEF\xBF\xBD"
              "b\xF0\x9F\x98\x80")
        << "a pair stays one character";
    EXPECT_EQ(seen[1], (json{{"\xEF\xBF\xBD", "\\ud800"}})) << "an escaped backslash is no escape";
    EXPECT_EQ(scripts()[0],
              "window.__ONDEL_INTERNALS__.invoke[1]({\"s\":\"\xEF\xBF\xBD\",\"t\":\"a"
              "\xEF\xBF\xBD"
              "b\xF0\x9F\x98\x80\"})");
}

// A message that cannot be read but names its ids is rejected, not left pending.
TEST_F(Invoke, UnreadableMessageWithReadableIdsIsRejected) {
    // "x" is registered, so the first case shows that a bad inner is rejected even when the
    // command exists.
    handler->register_command("x", sync_command([](json, DocumentRef) {
                                  return std::expected<json, std::string>(json("ran"));
                              }));
    run(R"({"cmd":"x","callback":1,"error":2,"inner":null})");
    // In the rows below the ids are readable but cmd is missing, cmd is the integer 7, or inner is
    // an array. Each is rejected through its own error id, with a message that names the member
    // and the type found.
    run(R"({"callback":3,"error":4})");
    run(R"([7,5,6])");
    run(R"(["x",7,8,[1]])");
    EXPECT_EQ(
        scripts(),
        (Scripts{
            R"(window.__ONDEL_INTERNALS__.invoke[2](new Error("Invalid invoke message: \"inner\" must be an object, found null")))",
            R"(window.__ONDEL_INTERNALS__.invoke[4](new Error("Invalid invoke message: missing member \"cmd\"")))",
            R"(window.__ONDEL_INTERNALS__.invoke[6](new Error("Invalid invoke message: \"cmd\" must be a string, found an integer")))",
            R"(window.__ONDEL_INTERNALS__.invoke[8](new Error("Invalid invoke message: \"inner\" must be an object, found an array")))",
        }));
}

// JSON.stringify writes any depth: a call nested deeper than the reader takes
// is rejected through its top-level error id, wherever the ids stand.
TEST_F(Invoke, AMessageNestedTooDeeplyIsRejectedThroughItsTopLevelErrorId) {
    // nested(d) gives an array d levels deep, such as "[[]]" for d = 2.
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    handler->register_command("x", sync_command([](json, DocumentRef) {
                                  return std::expected<json, std::string>(json("ran"));
                              }));
    // The top object and the inner object are levels 1 and 2, so 126 arrays reach level 128 and
    // are accepted. 127 arrays reach 129 and are rejected.
    run(R"({"cmd":"x","callback":1,"error":2,"inner":{"a":)" + nested(126) + "}}");
    run(R"({"cmd":"x","callback":3,"error":4,"inner":{"a":)" + nested(127) + "}}");
    // The ids stand after a member 100000 levels deep, and the call is still rejected through
    // error id 6.
    run(R"({"inner":{"a":)" + nested(100000) + R"(},"cmd":"x","callback":5,"error":6})");
    // In the array form, the array is level 1 and the inner object level 2, so 200 arrays go past
    // the limit.
    run(R"(["x",7,8,{"a":)" + nested(200) + "}]");
    // Ids that cannot be read, given twice, or a text that is no JSON: no reply.
    run(R"({"cmd":"x","callback":-1,"error":9,"inner":{"a":)" + nested(200) + "}}");
    // "error" appears twice, which makes the ids unreadable even though both values agree.
    run(R"({"cmd":"x","callback":9,"error":9,"error":9,"inner":{"a":)" + nested(200) + "}}");
    run(R"({"cmd":"x","callback":9,"error":9,"inner":{"a":)" + nested(200) + "}} x");
    const std::string deep =
        R"(new Error("Invalid invoke message: nesting deeper than 128 levels"))";
    EXPECT_EQ(scripts(), (Scripts{
                             R"(window.__ONDEL_INTERNALS__.invoke[1]("ran"))",
                             "window.__ONDEL_INTERNALS__.invoke[4](" + deep + ")",
                             "window.__ONDEL_INTERNALS__.invoke[6](" + deep + ")",
                             "window.__ONDEL_INTERNALS__.invoke[8](" + deep + ")",
                         }));
}

// Both commands are pending at once. The second finishes first, so its reply leaves first. The
// first then fails with a JSON string, which reaches the page as an Error under error id 11.
TEST_F(Invoke, RepliesLeaveInCompletionOrder) {
    auto first = std::make_shared<Gate>();
    auto second = std::make_shared<Gate>();
    handler->register_command("first", gated(first));
    handler->register_command("second", gated(second));
    on_ipc_message(handler, *web.ref, R"(["first", 10, 11])");
    on_ipc_message(handler, *web.ref, R"(["second", 20, 21])");
    // on_ipc_message only posts the call. Neither command has started when it returns.
    EXPECT_EQ(first->calls + second->calls, 0) << "never run inside on_ipc_message";
    wait_until([&] { return first->finish && second->finish; });
    second->finish->send(json("two"));
    wait_until([&] { return scripts().size() == 1; });
    first->finish->send(std::unexpected(json("one failed")));
    wait_until([&] { return scripts().size() == 2; });
    EXPECT_EQ(scripts(),
              (Scripts{R"(window.__ONDEL_INTERNALS__.invoke[20]("two"))",
                       R"(window.__ONDEL_INTERNALS__.invoke[11](new Error("one failed")))"}));
}

// A pending call keeps the function it was dispatched to. Registering "x" again changes only calls
// that arrive later.
TEST_F(Invoke, ReplacedCommandKeepsRunningCallOnTheOldOne) {
    auto old_gate = std::make_shared<Gate>();
    handler->register_command("x", gated(old_gate));
    on_ipc_message(handler, *web.ref, R"(["x", 1, 2])");
    wait_until([&] { return old_gate->finish.has_value(); });
    handler->register_command(
        "x", sync_command([](json, DocumentRef) { return std::expected<json, json>(json("new")); }));
    old_gate->finish->send(json("old"));
    wait_until([&] { return scripts().size() == 1; });
    run(R"(["x", 3, 4])");
    EXPECT_EQ(scripts(), (Scripts{R"(window.__ONDEL_INTERNALS__.invoke[1]("old"))",
                                  R"(window.__ONDEL_INTERNALS__.invoke[3]("new"))"}));
}

// A call belongs to the web view that received it and to the document it
// showed then: an old command answers neither a new editor's page nor a page
// loaded since, and a message from a web view the handler no longer serves
// runs nothing.
TEST_F(Invoke, ACallAnswersOnlyItsOwnWebViewAndDocument) {
    auto gate = std::make_shared<Gate>();
    handler->register_command("x", gated(gate));

    on_ipc_message(handler, *web.ref, R"(["x", 1, 2])");
    wait_until([&] { return gate->finish.has_value(); });
    // A second view. set_webview moves the handler to it while the first call is still pending.
    RecordedWebView second;
    handler->set_webview(*second.ref);
    // The late result answers neither view: the call's view is no longer served, and the new view
    // never sent it.
    gate->finish->send(json("late"));
    settle();
    EXPECT_TRUE(scripts().empty());
    EXPECT_TRUE(second.log->scripts.empty());

    // The old editor's page is still alive and still sends.
    on_ipc_message(handler, *web.ref, R"(["x", 3, 4])");
    settle();
    EXPECT_EQ(gate->calls, 1) << "not run for a web view the handler no longer serves";
    EXPECT_TRUE(scripts().empty());
    EXPECT_TRUE(second.log->scripts.empty());

    // Cleared so that has_value() below signals the next start, not the old one.
    gate->finish.reset();
    on_ipc_message(handler, *second.ref, R"(["x", 5, 6])");
    wait_until([&] { return gate->finish.has_value(); });
    // The same view now shows a new document, so a result finished for the earlier document is
    // dropped.
    second.ref->advance_document_generation();
    gate->finish->send(json("reloaded"));
    settle();
    EXPECT_TRUE(second.log->scripts.empty());

    gate->finish.reset();
    on_ipc_message(handler, *second.ref, R"(["x", 7, 8])");
    wait_until([&] { return gate->finish.has_value(); });
    gate->finish->send(json("current"));
    wait_until([&] { return second.log->scripts.size() == 1; });
    EXPECT_EQ(second.log->scripts.front(), R"(window.__ONDEL_INTERNALS__.invoke[7]("current"))");
    EXPECT_TRUE(scripts().empty());
}

// Only the reply used to be held back; the command itself must not act for a
// page that is gone.
TEST_F(Invoke, ACallWhoseDocumentOrWebViewWentBeforeItRanDoesNotRun) {
    // `runs` counts executions, and each reply carries the count at that moment.
    int runs = 0;
    handler->register_command("x", sync_command([&runs](json, DocumentRef) {
                                  ++runs;
                                  return std::expected<json, json>(json(runs));
                              }));
    on_ipc_message(handler, *web.ref, R"(["x", 1, 2])");
    // The first message was posted but has not run before the document moves on. It never runs, so
    // the second call is execution 1 and answers id 3 with 1.
    web.ref->advance_document_generation();
    on_ipc_message(handler, *web.ref, R"(["x", 3, 4])");
    wait_until([&] { return !scripts().empty(); });
    settle();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(scripts(), Scripts{"window.__ONDEL_INTERNALS__.invoke[3](1)"});

    RecordedWebView second;
    // The message is posted for `web`, then the handler switches views before the loop reaches it,
    // so the call is dropped without running.
    on_ipc_message(handler, *web.ref, R"(["x", 5, 6])");
    handler->set_webview(*second.ref);
    settle();
    EXPECT_EQ(runs, 1) << "the handler serves another web view now";
    EXPECT_EQ(scripts().size(), 1u);
    EXPECT_TRUE(second.log->scripts.empty());
}

// Opens the channel named in `args` once `opened` fires and sends one message.
Future<std::expected<void, std::string>> send_once_opened(
    json args, DocumentRef document, OneShotReceiver<CommandOutcome> opened,
    std::optional<std::expected<void, ChannelError>>* sent) {
    (void)co_await std::move(opened).receive();
    // The channel is opened only after `opened` fires, from the DocumentRef the call received when
    // it started, not from whatever the view shows now.
    auto channel = ChannelHandle::from_args(args, "channel", document);
    // A failure to read the channel becomes the command's error.
    if (!channel)
        co_return std::unexpected(channel.error());
    *sent = channel->send(json("value"));
    co_return std::expected<void, std::string>();
}

// A channel the command opens after the page moved on belongs to the call's
// document: it sends nothing into the new one.
TEST_F(Invoke, AChannelOpenedByACommandBelongsToItsCallsDocument) {
    auto gate = std::make_shared<Gate>();
    std::optional<std::expected<void, ChannelError>> sent;
    handler->register_command(
        "subscribe", async_command([gate, &sent](json args, DocumentRef document) {
            auto [tx, rx] = oneshot<CommandOutcome>();
            gate->finish.emplace(std::move(tx));
            return send_once_opened(std::move(args), std::move(document), std::move(rx), &sent);
        }));
    // The page moves to a new document while the command waits. The channel it then opens belongs
    // to the old document.
    on_ipc_message(handler, *web.ref, R"(["subscribe", 1, 2, {"channel": "__CHANNEL__:9"}])");
    wait_until([&] { return gate->finish.has_value(); });
    web.ref->advance_document_generation();
    gate->finish->send(json(nullptr));
    wait_until([&] { return sent.has_value(); });
    settle();
    // The send reports an error, ChannelError::closed(), rather than delivering into the new
    // document.
    ASSERT_FALSE(*sent);
    EXPECT_EQ(sent->error(), ChannelError::closed());
    EXPECT_TRUE(scripts().empty()) << "no message, end marker or reply in the new document";
}

// The command keeps its DocumentRef, yet the view is destroyed once the handler forgets it and the
// test drops its reference. The kept DocumentRef then yields no web view, and the late result goes
// nowhere.
TEST_F(Invoke, RunningCommandDoesNotKeepAClosedEditorsWebView) {
    auto gate = std::make_shared<Gate>();
    handler->register_command("x", gated(gate, /*keep_document=*/true));
    on_ipc_message(handler, *web.ref, R"(["x", 1, 2])");
    wait_until([&] { return gate->finish.has_value(); });
    handler->clear_webview();
    web.ref.reset();
    EXPECT_TRUE(web.log->destroyed) << "the command holds what it was given, weakly";
    EXPECT_FALSE(gate->kept_document->web_view());
    gate->finish->send(json("late"));
    settle();
    EXPECT_TRUE(scripts().empty());
}

// Origins are compared by scheme and host. Another host, a host that only starts with the expected
// one, and about:blank are ignored. Differences in case, path, query and fragment are accepted,
// which is why id 7 is answered.
TEST_F(Invoke, MessageHandlerTakesOnlyTheEditorsOriginAndHoldsTheHandlerWeakly) {
    handler->register_command(
        "x", sync_command([](json, DocumentRef) { return std::expected<json, json>(json(1)); }));
    const auto own = std::make_shared<WeakWebViewRef>(web.ref->downgrade());
    auto on_message = make_ipc_message_handler(handler, "http://kestrane.localhost/", own);
    on_message("http://evil.example/", R"(["x", 1, 2])");
    on_message("http://kestrane.localhost.evil.example/", R"(["x", 3, 4])");
    on_message("about:blank", R"(["x", 5, 6])");
    on_message("HTTP://Kestrane.Localhost/index.html?x#y", R"(["x", 7, 8])");
    wait_until([&] { return scripts().size() == 1; });
    // settle after the wait shows that none of the ignored messages was queued behind the accepted
    // one.
    settle();
    EXPECT_EQ(scripts(), Scripts{"window.__ONDEL_INTERNALS__.invoke[7](1)"});

    // A handler built for about:blank accepts about:blank and ignores the editor's origin.
    auto html_page = make_ipc_message_handler(handler, "about:blank", own);
    html_page("about:blank", R"(["x", 9, 10])");
    html_page("http://kestrane.localhost/", R"(["x", 11, 12])");
    wait_until([&] { return scripts().size() == 2; });
    settle();
    EXPECT_EQ(scripts().back(), "window.__ONDEL_INTERNALS__.invoke[9](1)");

    // Each web view's handler speaks for that web view only.
    RecordedWebView second;
    // `second_page` speaks for the second view, and `not_yet_built` holds an empty weak reference.
    // Neither is answered while the handler serves `web`.
    auto second_page = make_ipc_message_handler(
        handler, "http://kestrane.localhost/", std::make_shared<WeakWebViewRef>(second.ref->downgrade()));
    auto not_yet_built =
        make_ipc_message_handler(handler, "http://kestrane.localhost/", std::make_shared<WeakWebViewRef>());
    second_page("http://kestrane.localhost/", R"(["x", 13, 14])");
    not_yet_built("http://kestrane.localhost/", R"(["x", 15, 16])");
    settle();
    EXPECT_EQ(scripts().size(), 2u);
    EXPECT_TRUE(second.log->scripts.empty());
    // Once the handler serves `second`, `web`'s message handler is ignored and `second_page` is
    // answered.
    handler->set_webview(*second.ref);
    on_message("http://kestrane.localhost/", R"(["x", 17, 18])");
    second_page("http://kestrane.localhost/", R"(["x", 19, 20])");
    wait_until([&] { return second.log->scripts.size() == 1; });
    settle();
    EXPECT_EQ(scripts().size(), 2u);
    EXPECT_EQ(second.log->scripts, Scripts{"window.__ONDEL_INTERNALS__.invoke[19](1)"});

    // The message handler holds the command handler weakly, so dropping the fixture's reference
    // ends it. The call on the next line then has nothing to reach.
    std::weak_ptr<CommandHandler> weak = handler;
    handler->clear_webview();
    handler.reset();
    EXPECT_TRUE(weak.expired()) << "the message handler does not keep the command handler";
    on_message("http://kestrane.localhost/", R"(["x", 21, 22])");
    // Dropping the test's reference destroys the view, so `on_message` holds it only weakly.
    web.ref.reset();
    EXPECT_TRUE(web.log->destroyed) << "nor its web view";
    settle();
}

// Messages sent before init, from another thread, and after deinit are dropped without a script.
// Only the message sent under the new run loop is answered, with "Command not found", which shows
// that neither the loop nor the handler was left broken.
TEST(InvokeWithoutRunLoop, MessagesAreDroppedWithoutStoppingOrPoisoning) {
    RecordedWebView web;
    auto handler = CommandHandler::create();
    handler->set_webview(*web.ref);
    on_ipc_message(handler, *web.ref, R"(["x", 1, 2])");
    ASSERT_TRUE(RunLoop::init());
    std::thread([&] { on_ipc_message(handler, *web.ref, R"(["x", 3, 4])"); }).join();
    RunLoop::deinit();
    on_ipc_message(handler, *web.ref, R"(["x", 5, 6])");
    // The run loop's state is intact: a new one works and answers.
    ASSERT_TRUE(RunLoop::init());
    {
        auto loop = RunLoop::current();
        on_ipc_message(handler, *web.ref, R"(["x", 7, 8])");
        ASSERT_TRUE(loop.block_on(
            kestrane::testing::until(loop, [&] { return !web.log->scripts.empty(); })));
    }
    RunLoop::deinit();
    EXPECT_EQ(
        web.log->scripts,
        Scripts{R"(window.__ONDEL_INTERNALS__.invoke[8](new Error("Command not found: x")))"});
}

// `idle` is the count with the command registered and no call pending. A pending call holds one
// more through its wait_for frame. After deinit the count is back to `idle`, so the pending frame
// was destroyed.
TEST(InvokeShutdown, PendingCommandIsReleasedWithoutAReply) {
    RecordedWebView web;
    auto handler = CommandHandler::create();
    handler->set_webview(*web.ref);
    auto gate = std::make_shared<Gate>();
    auto alive = std::make_shared<int>(0);
    handler->register_command("x", gated(gate, false, alive));
    const auto idle = alive.use_count();
    ASSERT_TRUE(RunLoop::init());
    {
        auto loop = RunLoop::current();
        on_ipc_message(handler, *web.ref, R"(["x", 1, 2])");
        ASSERT_TRUE(loop.block_on(
            kestrane::testing::until(loop, [&] { return gate->finish.has_value(); })));
        EXPECT_GT(alive.use_count(), idle);
    }
    RunLoop::deinit();
    EXPECT_EQ(alive.use_count(), idle) << "the aborted task released the command's operation";
    // The receiver is gone, so this send produces no reply and does not fail.
    gate->finish->send(json("too late"));
    EXPECT_TRUE(web.log->scripts.empty());
    // No task is left holding the command handler.
    EXPECT_EQ(handler.use_count(), 1);
}

}  // namespace
}  // namespace kestrane::ondel

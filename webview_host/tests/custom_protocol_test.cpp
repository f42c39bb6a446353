// Custom-scheme requests through the recording layer: what the handler
// receives, how its answer reaches the browser on the web view's thread, the
// answers the host gives by itself, and the page event callbacks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kelvra_log/log.hpp"
#include "web_view_test_support.hpp"
#include "webview_host/custom_protocol.hpp"

namespace kestrane::webview_host::testing {
namespace {

using ::testing::ElementsAre;

// Helpers and two fixtures that drive a web view through the recording layer. text_of and body_of
// turn request and response bytes back into text. CustomProtocolTest builds a view with one
// "kestrane" handler that answers at once, keeps its responder or drops it, then raises fake
// resource requests and inspects the recorded response and deferral. PageEventTest builds views
// with navigation, title, load, permission, download and message handlers, and checks what each
// raised event sets, returns and logs. Recorder::get() gives the most recent recorded web view, so
// each helper reads it right after create.
std::string text_of(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// A response with no content stream reads as the empty string, which is how tests tell a bodiless
// answer from one with text.
std::string body_of(const webview2::WebResourceResponse& response) {
    if (!response.content)
        return {};
    std::string out;
    // Reads the stream in pieces of up to 4096 bytes until a read fails or returns zero bytes. A
    // failed read ends the loop quietly with what was gathered so far.
    std::byte piece[4096];
    for (;;) {
        std::uint32_t read = 0;
        if (webview2::failed(response.content->read(piece, read)) || read == 0)
            return out;
        out.append(reinterpret_cast<const char*>(piece), read);
    }
}

// Fills size bytes with i*31+7 taken modulo 256 (0 gives 7, 1 gives 38, 9 gives 30), so the body
// is not all one value. The pattern repeats every 256 bytes.
std::vector<std::byte> bytes_of(std::size_t size) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::byte>(i * 31 + 7);
    return bytes;
}

// What the scheme handler saw, and the responder it kept (when asked to).
struct HandlerLog {
    // Counts handler calls, so tests can show that refused or foreign requests never reached the
    // handler.
    int calls = 0;
    std::string webview_id;
    // Holds the request moved out of the handler's argument, so its URI, headers and body can be
    // checked after the callback has returned.
    std::optional<ProtocolRequest> request;
    // Set only in Keep mode; tests move the responder out of it and answer from another thread or
    // after the container is gone.
    std::optional<ProtocolResponder> kept;
};

class CustomProtocolTest : public WebViewTest {
  protected:
    // AtOnce answers inside the handler, Keep stores the responder for later, and Drop lets the
    // responder be destroyed unanswered when the handler returns.
    enum class Answer { AtOnce, Keep, Drop };

    // A web view with the scheme "kestrane" whose handler answers as told.
    void make_web_view(Answer answer,
                       ProtocolResponse response = ProtocolResponse::plain_text(200, "ok")) {
        // The editor builder's own protocols are cleared, so "kestrane" is the only scheme and
        // each call counted in log_ comes from this handler.
        WebViewBuilder builder = editor_builder();
        builder.id = "view-7";
        builder.custom_protocols.clear();
        // The handler captures answer and response by value and this by pointer, so it writes into
        // log_ of the running fixture.
        builder.custom_protocols.emplace_back(
            "kestrane", [this, answer, response](std::string_view id, ProtocolRequest request,
                                                 ProtocolResponder responder) {
                ++log_.calls;
                log_.webview_id = id;
                log_.request = std::move(request);
                if (answer == Answer::AtOnce)
                    responder(response);
                else if (answer == Answer::Keep)
                    log_.kept.emplace(std::move(responder));
            });
        // The recorded web view is fetched only after create succeeds, because the recorder hands
        // back the view that was made most recently.
        auto made = create(std::move(builder));
        ASSERT_TRUE(made) << made.error().message();
        view_ = std::move(*made);
        page_ = rec::Recorder::get().web_view();
    }

    // Raises WebResourceRequested with a fresh recorded request and keeps the callback's HResult
    // in last_result_. The request object is returned so the test can read the response and
    // deferral that the host set on it.
    std::shared_ptr<rec::RecordedResourceRequest> raise(rec::PageRequest request) {
        auto args = std::make_shared<rec::RecordedResourceRequest>(std::move(request));
        last_result_ = page_->raise_web_resource_requested(args);
        return args;
    }

    // The request arguments stored here may outlive view_, so tests reset page_ and view_ on their
    // own to see what the container releases.
    HandlerLog log_;
    std::unique_ptr<WebView> view_;
    std::shared_ptr<rec::RecordedWebView> page_;
    webview2::HResult last_result_ = webview2::kOk;
};

TEST_F(CustomProtocolTest, TheHandlerGetsTheRequestWithItsSchemeRestoredAndAnswersAtOnce) {
    ProtocolResponse response;
    response.status = 404;
    // X-Bad holds a line feed and X-High holds bytes above ASCII. The expected header block below
    // shows both dropped, while the other two keep their order with lowercased names.
    response.headers = {{"Content-Type", "text/plain"},
                        {"X-Bad", "a\nb"},
                        {"X-High", "caf\xC3\xA9"},
                        {"Access-Control-Allow-Origin", "*"}};
    response.body = {'g', 'o', 'n', 'e'};
    make_web_view(Answer::AtOnce, response);

    auto args = raise({"http://kestrane.localhost/assets/a.js?x=1",
                       "GET",
                       {{"Accept", "*/*"}, {"X-Channel-Data-Id", "4"}},
                       std::nullopt});
    EXPECT_EQ(last_result_, webview2::kOk);
    ASSERT_EQ(log_.calls, 1);
    EXPECT_EQ(log_.webview_id, "view-7");
    EXPECT_EQ(log_.request->method(), "GET");
    EXPECT_EQ(log_.request->uri().text(), "kestrane://localhost/assets/a.js?x=1");
    EXPECT_EQ(log_.request->uri().path(), "/assets/a.js");
    EXPECT_THAT(log_.request->headers().entries(),
                ElementsAre(HttpHeader{"accept", "*/*"}, HttpHeader{"x-channel-data-id", "4"}));
    EXPECT_TRUE(log_.request->body().empty());

    // The 404 gets its phrase from the status, and the headers become one block of "name: value"
    // lines, each ended by a line feed. The deferral completes on the test's own thread because
    // the handler answered inside the callback.
    auto set = args->response();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status_code, 404);
    EXPECT_EQ(set->reason_phrase, "Not Found");
    EXPECT_EQ(set->headers, "content-type: text/plain\naccess-control-allow-origin: *\n");
    EXPECT_EQ(body_of(*set), "gone");
    EXPECT_TRUE(args->deferred());
    EXPECT_TRUE(args->deferral_completed());
    EXPECT_EQ(args->deferral_thread(), ::GetCurrentThreadId());
}

TEST_F(CustomProtocolTest, StatusesWithoutAPhraseSayOkAndAnEmptyBodyHasNoStream) {
    // 299 has no phrase of its own, so "OK" is expected. With no body the response carries a null
    // stream, and with no headers the header block is the empty string.
    make_web_view(Answer::AtOnce, ProtocolResponse{299, {}, {}});
    auto args = raise({"http://kestrane.localhost/", "GET", {}, std::nullopt});
    ASSERT_TRUE(args->response());
    EXPECT_EQ(args->response()->status_code, 299);
    EXPECT_EQ(args->response()->reason_phrase, "OK");
    EXPECT_EQ(args->response()->content, nullptr);
    EXPECT_EQ(args->response()->headers, "");
}

TEST_F(CustomProtocolTest, APostBodyArrivesWholeInPiecesOf1024Bytes) {
    make_web_view(Answer::AtOnce);
    // 2500 bytes is not a multiple of 1024, so the last piece is short and the reassembly of an
    // uneven tail gets tested.
    const auto body = bytes_of(2500);
    auto args = raise(
        {"http://kestrane.localhost/post", "POST", {{"Content-Type", "application/json"}}, body});
    ASSERT_EQ(log_.calls, 1);
    ASSERT_EQ(log_.request->body().size(), 2500u);
    EXPECT_TRUE(std::equal(body.begin(), body.end(),
                           reinterpret_cast<const std::byte*>(log_.request->body().data())));
    // Three reads carry 1024, 1024 and 452 bytes; a fourth finds the end.
    EXPECT_EQ(args->content_reads(), 4);
    EXPECT_EQ(args->response()->status_code, 200);
}

TEST_F(CustomProtocolTest, RequestsOfOtherHostNamesAreLeftToTheBrowser) {
    make_web_view(Answer::AtOnce);
    // Each URI fails a different way: another host, a host that only starts with "kestrane", no
    // ".localhost" suffix, https when the view intercepts http, and an IP host. None of them may
    // be deferred, answered or passed to the handler.
    for (std::string uri :
         {"http://other.localhost/", "http://kestranex.localhost/", "http://kestrane",
          "https://kestrane.localhost/", "http://127.0.0.1/kestrane."}) {
        auto args = raise({uri, "GET", {}, std::nullopt});
        EXPECT_EQ(last_result_, webview2::kOk) << uri;
        EXPECT_EQ(args->response(), nullptr) << uri;
        EXPECT_FALSE(args->deferred()) << uri;
    }
    EXPECT_EQ(log_.calls, 0);
}

TEST_F(CustomProtocolTest, AnUnreadableRequestIsReturnedToTheBrowser) {
    make_web_view(Answer::AtOnce);
    // Fails get_Request on the next raised request, so the host cannot read it. The callback
    // returns that error to the browser and sets no response.
    rec::Recorder::get().fail("WebResourceRequestedEventArgs.get_Request", webview2::kFail);
    auto args = raise({"http://kestrane.localhost/", "GET", {}, std::nullopt});
    EXPECT_EQ(last_result_, webview2::kFail);
    EXPECT_EQ(args->response(), nullptr);
    EXPECT_EQ(log_.calls, 0);
}

// A request that cannot be carried is answered 400 with the reason as a
// plain-text body (not in the header block), without calling the handler.
TEST_F(CustomProtocolTest, RequestsThatCannotBeCarriedAreAnsweredBadRequestWithTheReasonAsBody) {
    make_web_view(Answer::AtOnce);
    struct Case {
        rec::PageRequest request;
        std::string reason;
    };
    // One case per check: a method with a space, an empty method, a line feed in a header value, a
    // space in a header name, a space in the path, and a body one byte over the limit. Each reason
    // string is what the 400 body must say.
    const Case cases[] = {
        {{"http://kestrane.localhost/", "GE T", {}, std::nullopt}, "invalid HTTP method"},
        {{"http://kestrane.localhost/", "", {}, std::nullopt}, "invalid HTTP method"},
        {{"http://kestrane.localhost/", "GET", {{"X-A", "line\nfeed"}}, std::nullopt},
         "invalid HTTP header value"},
        {{"http://kestrane.localhost/", "GET", {{"Bad Name", "1"}}, std::nullopt},
         "invalid HTTP header name"},
        {{"http://kestrane.localhost/a b", "GET", {}, std::nullopt}, "invalid URI"},
        {{"http://kestrane.localhost/", "POST", {}, bytes_of(kMaxProtocolRequestBody + 1)},
         "request body larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        auto args = raise(c.request);
        EXPECT_EQ(last_result_, webview2::kOk) << c.reason;
        auto set = args->response();
        ASSERT_TRUE(set) << c.reason;
        EXPECT_EQ(set->status_code, 400);
        EXPECT_EQ(set->reason_phrase, "Bad Request");
        EXPECT_EQ(set->headers, "content-type: text/plain\n");
        EXPECT_EQ(body_of(*set), c.reason);
        // These answers are given inside the callback without taking a deferral, unlike handler
        // answers, which are always deferred.
        EXPECT_FALSE(args->deferred());
    }
    EXPECT_EQ(log_.calls, 0);
}

TEST_F(CustomProtocolTest, ABodyOf16MiBIsTakenOneByteMoreIsRefusedWithoutReadingOn) {
    make_web_view(Answer::AtOnce);
    // A body of exactly kMaxProtocolRequestBody bytes is at the limit, not over it, so it reaches
    // the handler whole.
    raise({"http://kestrane.localhost/", "POST", {}, bytes_of(kMaxProtocolRequestBody)});
    ASSERT_EQ(log_.calls, 1);
    EXPECT_EQ(log_.request->body().size(), kMaxProtocolRequestBody);

    // Reading stops at the first piece past the limit; the rest stays unread.
    auto refused =
        raise({"http://kestrane.localhost/", "POST", {}, bytes_of(kMaxProtocolRequestBody + 5000)});
    EXPECT_EQ(log_.calls, 1);
    EXPECT_EQ(refused->response()->status_code, 400);
    // Reads come in 1024-byte pieces, so kMaxProtocolRequestBody / 1024 reads fill the body
    // exactly to the limit. The next read goes over and ends the reading, and the remaining bytes
    // are never asked for.
    EXPECT_EQ(refused->content_reads(), static_cast<int>(kMaxProtocolRequestBody / 1024 + 1));
}

TEST_F(CustomProtocolTest, AResponseTheBrowserRefusesBecomesBadRequestAndLastABare400) {
    make_web_view(Answer::AtOnce);
    auto& recorder = rec::Recorder::get();

    // With one queued failure the handler's 200 cannot be made. The expected fallback is a text
    // 400 whose body is the message of the browser's error.
    recorder.fail("Environment.CreateWebResourceResponse", webview2::kInvalidArg);
    auto once = raise({"http://kestrane.localhost/", "GET", {}, std::nullopt});
    ASSERT_TRUE(once->response());
    EXPECT_EQ(once->response()->status_code, 400);
    EXPECT_EQ(once->response()->reason_phrase, "Bad Request");
    EXPECT_EQ(once->response()->headers, "content-type: text/plain\n");
    EXPECT_EQ(body_of(*once->response()), win32::webview2_error(webview2::kInvalidArg).message());
    EXPECT_TRUE(once->deferral_completed());

    // Two failures also spoil the text 400, so the last fallback is a bare 400 with no headers and
    // no stream.
    recorder.fail("Environment.CreateWebResourceResponse", webview2::kInvalidArg);
    recorder.fail("Environment.CreateWebResourceResponse", webview2::kInvalidArg);
    auto twice = raise({"http://kestrane.localhost/", "GET", {}, std::nullopt});
    ASSERT_TRUE(twice->response());
    EXPECT_EQ(twice->response()->status_code, 400);
    EXPECT_EQ(twice->response()->headers, "");
    EXPECT_EQ(twice->response()->content, nullptr);
    EXPECT_TRUE(twice->deferral_completed());

    // Nothing can be made at all: the deferral is still completed.
    for (int i = 0; i < 3; ++i)
        recorder.fail("Environment.CreateWebResourceResponse", webview2::kInvalidArg);
    auto never = raise({"http://kestrane.localhost/", "GET", {}, std::nullopt});
    EXPECT_EQ(never->response(), nullptr);
    EXPECT_TRUE(never->deferral_completed());

    // A failing put_Response or deferral is not reported.
    recorder.fail("WebResourceRequestedEventArgs.put_Response", webview2::kFail);
    auto unset = raise({"http://kestrane.localhost/", "GET", {}, std::nullopt});
    EXPECT_EQ(last_result_, webview2::kOk);
    EXPECT_TRUE(unset->deferral_completed());
    // Without a deferral the handler still answers inside the callback, so the 200 is set
    // directly.
    recorder.fail("WebResourceRequestedEventArgs.GetDeferral", webview2::kFail);
    auto undeferred = raise({"http://kestrane.localhost/", "GET", {}, std::nullopt});
    EXPECT_EQ(last_result_, webview2::kOk);
    EXPECT_EQ(undeferred->response()->status_code, 200);
}

TEST_F(CustomProtocolTest, AnAnswerFromAnotherThreadCompletesTheDeferralOnTheWebViewsThread) {
    make_web_view(Answer::Keep);
    auto args = raise({"http://kestrane.localhost/later", "GET", {}, std::nullopt});
    ASSERT_TRUE(log_.kept);
    EXPECT_TRUE(args->deferred());
    EXPECT_FALSE(args->deferral_completed());

    // The responder is moved into the thread and destroyed there after answering. The answer then
    // has to be posted to the web view's thread rather than applied on the calling thread.
    std::thread answerer([responder = std::move(*log_.kept)]() mutable {
        responder(ProtocolResponse::plain_text(201, "made"));
    });
    answerer.join();
    // Clears the moved-from optional, so the fixture holds no second responder.
    log_.kept.reset();
    // Nothing reaches the browser until the web view's thread runs the post.
    EXPECT_EQ(args->response(), nullptr);
    // pump_until runs the test thread's message loop, which is the web view's thread, until the
    // posted answer has completed the deferral.
    ASSERT_TRUE(pump_until([&] { return args->deferral_completed(); }));
    EXPECT_EQ(args->deferral_thread(), ::GetCurrentThreadId());
    EXPECT_EQ(args->response()->status_code, 201);
    EXPECT_EQ(args->response()->reason_phrase, "Created");
    EXPECT_EQ(body_of(*args->response()), "made");
}

// A responder released unanswered answers 500 itself, on whichever thread
// it goes, so the page's request never hangs.
TEST_F(CustomProtocolTest, AResponderReleasedUnansweredAnswers500) {
    // In Drop mode the responder dies inside the handler on the web view's thread, so the 500 is
    // set before raise returns.
    make_web_view(Answer::Drop);
    auto dropped = raise({"http://kestrane.localhost/", "GET", {}, std::nullopt});
    ASSERT_TRUE(dropped->response());
    EXPECT_EQ(dropped->response()->status_code, 500);
    EXPECT_EQ(dropped->response()->reason_phrase, "Internal Server Error");
    EXPECT_EQ(body_of(*dropped->response()), "Internal Server Error: no response");
    EXPECT_TRUE(dropped->deferral_completed());

    view_.reset();
    make_web_view(Answer::Keep);
    auto kept = raise({"http://kestrane.localhost/", "GET", {}, std::nullopt});
    // The responder is destroyed unanswered on another thread, so its 500 arrives through the same
    // post and pump as a real answer.
    std::thread([responder = std::move(*log_.kept)] {}).join();
    log_.kept.reset();
    ASSERT_TRUE(pump_until([&] { return kept->deferral_completed(); }));
    EXPECT_EQ(kept->deferral_thread(), ::GetCurrentThreadId());
    EXPECT_EQ(kept->response()->status_code, 500);
}

TEST_F(CustomProtocolTest, AHandlerThatThrowsStillAnswers) {
    WebViewBuilder builder = editor_builder();
    builder.custom_protocols.clear();
    // The handler throws before the responder is used. The host still answers 500, completes the
    // deferral and reports success to the browser.
    builder.custom_protocols.emplace_back("kestrane",
                                          [](std::string_view, ProtocolRequest, ProtocolResponder) {
                                              throw std::runtime_error("handler failed");
                                          });
    auto made = create(std::move(builder));
    ASSERT_TRUE(made);
    auto args = std::make_shared<rec::RecordedResourceRequest>(
        rec::PageRequest{"http://kestrane.localhost/", "GET", {}, std::nullopt});
    EXPECT_EQ(rec::Recorder::get().web_view()->raise_web_resource_requested(args), webview2::kOk);
    ASSERT_TRUE(args->response());
    EXPECT_EQ(args->response()->status_code, 500);
    EXPECT_TRUE(args->deferral_completed());
}

// The browser objects of a request are released on the web view's thread
// only: answers still queued when the container goes are freed with it, and
// the objects of answers still under way elsewhere go with the container, so
// an answer given after that has nothing left to release or leak.
TEST_F(CustomProtocolTest, BrowserObjectsOfAnAnswerAreReleasedOnlyOnTheWebViewsThread) {
    make_web_view(Answer::Keep);
    auto queued = raise({"http://kestrane.localhost/", "GET", {}, std::nullopt});
    // The answer is posted from another thread but not pumped, so it waits in the web view's
    // message queue.
    std::thread([responder = std::move(*log_.kept)]() mutable {
        responder(ProtocolResponse::plain_text(200, "late"));
    }).join();
    log_.kept.reset();
    page_.reset();
    view_.reset();  // the exec message is still queued
    EXPECT_FALSE(queued->deferral_completed());
    // A null environment means the recorder's browser objects are gone, so the queued answer's
    // references died with the container rather than waiting for the message.
    EXPECT_EQ(rec::Recorder::get().environment(), nullptr) << "the queued answer was not freed";
    // Drains the orphaned message, which must find nothing to run or release.
    pump_pending();

    make_web_view(Answer::Keep);
    auto lost = raise({"http://kestrane.localhost/", "GET", {}, std::nullopt});
    // The responder is kept here, unanswered, while the container is destroyed.
    auto responder = std::move(*log_.kept);
    log_.kept.reset();
    page_.reset();
    view_.reset();
    EXPECT_EQ(rec::Recorder::get().environment(), nullptr)
        << "the pending answer's objects went with the container";
    // A use count of one means only the test still holds the request arguments, so the later
    // answer has nothing on the host side to complete.
    EXPECT_EQ(lost.use_count(), 1) << "the host no longer holds the request";
    std::thread([&responder]() {
        responder(ProtocolResponse::plain_text(200, "too late"));
    }).join();
    pump_pending();
    EXPECT_FALSE(lost->deferral_completed());
    EXPECT_EQ(lost.use_count(), 1);
}

// A handler may keep its responder past the page's window.close: the late
// answer finds the request gone with the container and is dropped quietly,
// on the web view's thread or from another.
TEST_F(CustomProtocolTest, AnAnswerAfterThePageClosedItsWindowIsDropped) {
    // Runs the same steps twice: the late answer is given on the web view's thread, then from
    // another thread.
    for (const bool same_thread : {true, false}) {
        make_web_view(Answer::Keep);
        auto lost = raise({"http://kestrane.localhost/", "GET", {}, std::nullopt});
        auto responder = std::move(*log_.kept);
        log_.kept.reset();
        ASSERT_EQ(page_->raise_window_close_requested(), webview2::kOk);
        // Closing the window from the page destroys the host window, which takes the pending
        // request with it.
        ASSERT_FALSE(::IsWindow(static_cast<HWND>(view_->window())));
        if (same_thread)
            responder(ProtocolResponse::plain_text(200, "late"));
        else
            std::thread([&responder] {
                responder(ProtocolResponse::plain_text(200, "late"));
            }).join();
        pump_pending();
        EXPECT_EQ(lost->response(), nullptr) << same_thread;
        EXPECT_FALSE(lost->deferral_completed()) << same_thread;
        page_.reset();
        view_.reset();
    }
}

// Whatever a read of the browser's request throws is logged and answered as
// a failure, never unwound into the browser.
TEST_F(CustomProtocolTest, AThrowingRequestReadIsCaughtAndAnsweredAsAFailure) {
    // Replaces the browser's event arguments with one whose request read throws, to reach the
    // host's catch directly without the recorder.
    class ThrowingArgs final : public webview2::WebResourceRequestedEventArgs {
      public:
        webview2::HResult request(std::shared_ptr<webview2::WebResourceRequest>&) override {
            throw std::runtime_error("request unreadable");
        }
        webview2::HResult set_response(std::shared_ptr<webview2::WebResourceResponse>) override {
            return webview2::kOk;
        }
        webview2::HResult get_deferral(std::shared_ptr<webview2::Deferral>&) override {
            return webview2::kNotImplemented;
        }
    };
    make_web_view(Answer::AtOnce);
    // Builds by hand the shared state the host keeps for a view: environment, intercept scheme and
    // handler list. It is then passed straight to handle_custom_protocol_request.
    auto state = std::make_shared<CustomProtocolState>();
    state->environment = rec::Recorder::get().environment();
    state->scheme = "http";
    state->protocols.emplace_back("kestrane",
                                  [](std::string_view, ProtocolRequest, ProtocolResponder) {});
    // Captures log output for this scope, so the logged error can be checked after the call.
    log::Capture capture;
    webview2::HResult result = webview2::kOk;
    EXPECT_NO_THROW(result =
                        handle_custom_protocol_request(state, std::make_shared<ThrowingArgs>()));
    EXPECT_EQ(result, webview2::kFail);
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "WebResourceRequested callback failed: request unreadable"));
}

TEST_F(CustomProtocolTest, SchemesAreFilteredInOrderUnderTheInterceptScheme) {
    for (bool https : {false, true}) {
        // Resets the recorder each round, so web_view() below is the view made in this round.
        rec::Recorder::get().reset();
        WebViewBuilder builder = editor_builder();
        builder.https_scheme = https;
        builder.custom_protocols.emplace_back(
            "ondel-channel", [](std::string_view, ProtocolRequest, ProtocolResponder) {});
        auto made = create(std::move(builder));
        ASSERT_TRUE(made);
        const std::string scheme = https ? "https" : "http";
        EXPECT_THAT(rec::Recorder::get().web_view()->resource_filters(),
                    ElementsAre(scheme + "://kestrane.*", scheme + "://ondel-channel.*"));
    }
}

// ---- Page event callbacks ---------------------------------------------------

class PageEventTest : public WebViewTest {
  protected:
    // Returns null when creation fails after recording the failure, so the caller's ASSERT_TRUE
    // stops the test.
    std::shared_ptr<rec::RecordedWebView> make(WebViewBuilder builder) {
        auto made = create(std::move(builder));
        EXPECT_TRUE(made) << made.error().message();
        if (!made)
            return nullptr;
        view_ = std::move(*made);
        return rec::Recorder::get().web_view();
    }
    std::unique_ptr<WebView> view_;
};

TEST_F(PageEventTest, NavigationAndNewWindowAnswersSetTheFlags) {
    std::vector<std::string> seen;
    WebViewBuilder builder = editor_builder();
    // Returning true lets a navigation go on; false must be turned into cancel = true.
    builder.navigation_handler = [&](std::string url) {
        seen.push_back("nav " + url);
        return url.find("allowed") != std::string::npos;
    };
    // Here true means the browser may open the window itself, so handled stays false; false must
    // set handled = true and block it.
    builder.new_window_handler = [&](std::string url) {
        seen.push_back("window " + url);
        return url.find("allowed") != std::string::npos;
    };
    auto page = make(std::move(builder));
    ASSERT_TRUE(page);

    const auto allowed = page->raise_navigation_starting("https://allowed.example/");
    EXPECT_EQ(allowed.handler_result, webview2::kOk);
    EXPECT_EQ(allowed.cancel, false);
    EXPECT_EQ(page->raise_navigation_starting("https://elsewhere.example/").cancel, true);
    const auto opened = page->raise_new_window_requested("https://allowed.example/w");
    EXPECT_EQ(opened.handled, false);
    EXPECT_EQ(page->raise_new_window_requested("https://elsewhere.example/w").handled, true);
    EXPECT_THAT(seen, ElementsAre("nav https://allowed.example/", "nav https://elsewhere.example/",
                                  "window https://allowed.example/w",
                                  "window https://elsewhere.example/w"));

    // A failed read ends the callback with its error; the handler is not asked.
    seen.clear();
    // With the URI unreadable the callback returns the error and leaves cancel unset, since the
    // handler had no URL to judge.
    rec::Recorder::get().fail("NavigationStartingEventArgs.get_Uri", webview2::kFail);
    const auto failed_nav = page->raise_navigation_starting("https://allowed.example/");
    EXPECT_EQ(failed_nav.handler_result, webview2::kFail);
    EXPECT_EQ(failed_nav.cancel, std::nullopt);
    // The handler runs first and the put of handled fails after it. That is why the seen list
    // below still holds this one window entry.
    rec::Recorder::get().fail("NewWindowRequestedEventArgs.put_Handled", webview2::kAbort);
    EXPECT_EQ(page->raise_new_window_requested("https://x/").handler_result, webview2::kAbort);
    EXPECT_THAT(seen, ElementsAre("window https://x/"));
}

TEST_F(PageEventTest, TitleAndPageLoadReachTheirHandlers) {
    std::vector<std::string> seen;
    WebViewBuilder builder = editor_builder();
    builder.document_title_handler = [&](std::string title) { seen.push_back("title " + title); };
    // Started is raised at content loading and the finish at navigation completed, both with the
    // view's current source as the URL.
    builder.page_load_handler = [&](PageLoadEvent event, std::string url) {
        seen.push_back((event == PageLoadEvent::Started ? "started " : "finished ") + url);
    };
    auto page = make(std::move(builder));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->raise_document_title_changed("Kestrane"), webview2::kOk);
    EXPECT_EQ(page->raise_content_loading(), webview2::kOk);
    EXPECT_EQ(page->raise_navigation_completed(), webview2::kOk);
    const std::string source = page->current_source();
    EXPECT_THAT(seen, ElementsAre("title Kestrane", "started " + source, "finished " + source));

    seen.clear();
    // Each failed read returns its error from the callback, and neither handler is called, as the
    // empty list shows.
    rec::Recorder::get().fail("CoreWebView2.get_Source", webview2::kFail);
    EXPECT_EQ(page->raise_content_loading(), webview2::kFail);
    rec::Recorder::get().fail("CoreWebView2.get_DocumentTitle", webview2::kFail);
    EXPECT_EQ(page->raise_document_title_changed("x"), webview2::kFail);
    EXPECT_TRUE(seen.empty());
}

// Only a navigation that replaces the document reaches the new-document
// handler: at its source change and at its content loading, before the page's
// scripts; a reload has no source change; a fragment, a download or a 204
// answer, and a cancelled navigation never reach it.
TEST_F(PageEventTest, OnlyANewDocumentReachesTheNewDocumentHandler) {
    std::vector<std::string> seen;
    WebViewBuilder builder = editor_builder();
    builder.navigation_handler = [&](std::string url) {
        seen.push_back("starting " + url);
        return url.find("cancelled") == std::string::npos;
    };
    builder.page_load_handler = [&](PageLoadEvent event, std::string url) {
        seen.push_back((event == PageLoadEvent::Started ? "content " : "completed ") + url);
    };
    // Counted both at a source change that reports a new document and at content loading, so one
    // full navigation can log it twice.
    builder.new_document_handler = [&] { seen.push_back("new document"); };
    auto page = make(std::move(builder));
    ASSERT_TRUE(page);
    EXPECT_THAT(page->subscriptions(), ::testing::Contains("add_SourceChanged"));

    using Outcome = rec::NavigationOutcome;
    struct Case {
        const char* uri;
        Outcome outcome;
        bool committed;
        std::vector<std::string> seen;
    };
    // In order: a first load logs "new document" at both events. A reload of the same URI has no
    // source change, so it logs once. A fragment change logs nothing. A download that never
    // commits, and a navigation the handler cancels, only report completion with the source still
    // in place, the fragment URL.
    const Case cases[] = {
        {"https://a.example/", Outcome::NewDocument, true,
         {"starting https://a.example/", "new document", "content https://a.example/",
          "new document", "completed https://a.example/"}},
        {"https://a.example/", Outcome::NewDocument, true,
         {"starting https://a.example/", "content https://a.example/", "new document",
          "completed https://a.example/"}},
        {"https://a.example/#settings", Outcome::SameDocument, false, {}},
        {"https://a.example/export.zip", Outcome::NotCommitted, false,
         {"starting https://a.example/export.zip", "completed https://a.example/#settings"}},
        {"https://cancelled.example/", Outcome::NewDocument, false,
         {"starting https://cancelled.example/", "completed https://a.example/#settings"}},
    };
    for (const auto& c : cases) {
        seen.clear();
        const auto navigation = page->navigate_page(c.uri, c.outcome);
        EXPECT_EQ(navigation.committed, c.committed) << c.uri;
        EXPECT_EQ(seen, c.seen) << c.uri;
    }
    EXPECT_EQ(page->current_source(), "https://a.example/#settings");

    // A failed read ends the callback with its error; the handler is not called.
    seen.clear();
    // The new-document flag cannot be read, so the source-changed callback returns the error
    // without calling the handler.
    rec::Recorder::get().fail("SourceChangedEventArgs.get_IsNewDocument", webview2::kFail);
    EXPECT_EQ(page->raise_source_changed("https://b.example/", true), webview2::kFail);
    EXPECT_TRUE(seen.empty());
}

TEST_F(PageEventTest, ClipboardReadIsAllowedOnlyWhenAskedForOtherKindsAreLeftAlone) {
    WebViewBuilder with_clipboard = editor_builder();
    with_clipboard.clipboard = true;
    auto page = make(std::move(with_clipboard));
    ASSERT_TRUE(page);
    // With clipboard enabled, only clipboard reads are granted; camera keeps no state, which
    // leaves the choice to the browser.
    EXPECT_EQ(page->raise_permission_requested(webview2::PermissionKind::ClipboardRead).state,
              webview2::PermissionState::Allow);
    const auto camera = page->raise_permission_requested(webview2::PermissionKind::Camera);
    EXPECT_EQ(camera.handler_result, webview2::kOk);
    EXPECT_EQ(camera.state, std::nullopt);
    rec::Recorder::get().fail("PermissionRequestedEventArgs.get_PermissionKind", webview2::kFail);
    EXPECT_EQ(
        page->raise_permission_requested(webview2::PermissionKind::ClipboardRead).handler_result,
        webview2::kFail);

    view_.reset();
    rec::Recorder::get().reset();
    // Without the clipboard option, a clipboard read is left unanswered too.
    auto plain = make(editor_builder());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->raise_permission_requested(webview2::PermissionKind::ClipboardRead).state,
              std::nullopt);
}

TEST_F(PageEventTest, DownloadsFollowTheStartedAnswerAndReportHowTheyEnded) {
    std::vector<std::string> seen;
    WebViewBuilder builder = editor_builder();
    // Gets the URL and the browser's proposed path. Returning false cancels the download; true
    // keeps it under the path the handler may have changed.
    builder.download_started_handler = [&](std::string url, std::filesystem::path& path) {
        seen.push_back("start " + url + " " + path.generic_string());
        if (url.find("refused") != std::string::npos)
            return false;
        path = "C:/chosen/file.bin";
        return true;
    };
    builder.download_completed_handler = std::make_shared<DownloadCompletedHandler>(
        [&](std::string url, std::optional<std::filesystem::path> path, bool success) {
            seen.push_back("end " + url + " " + (path ? path->generic_string() : "(none)") +
                           (success ? " ok" : " failed"));
        });
    auto page = make(std::move(builder));
    ASSERT_TRUE(page);

    // This download is accepted with the path rewritten, so handled is set, cancel is left alone,
    // and the result path is the chosen one.
    auto accepted = std::make_shared<rec::RecordedDownload>("https://x/a.bin", "C:/dl/a.bin");
    const auto started = page->raise_download_starting(accepted, "C:/dl/a.bin");
    EXPECT_EQ(started.handler_result, webview2::kOk);
    EXPECT_EQ(started.handled, true);
    EXPECT_EQ(started.cancel, std::nullopt);
    EXPECT_EQ(started.result_file_path, "C:/chosen/file.bin");
    // The InProgress change logs nothing, and only the Completed change reaches the completion
    // handler, as the single end entry below shows.
    EXPECT_EQ(accepted->change_state(webview2::DownloadState::InProgress), webview2::kOk);
    EXPECT_EQ(accepted->change_state(webview2::DownloadState::Completed), webview2::kOk);

    auto refused = std::make_shared<rec::RecordedDownload>("https://x/refused.bin", "C:/dl/r.bin");
    // A refusal sets cancel and leaves handled unset. The later interruption reports no path and
    // failure.
    const auto cancelled = page->raise_download_starting(refused, "C:/dl/r.bin");
    EXPECT_EQ(cancelled.cancel, true);
    EXPECT_EQ(cancelled.handled, std::nullopt);
    EXPECT_EQ(refused->change_state(webview2::DownloadState::Interrupted), webview2::kOk);

    EXPECT_THAT(seen, ElementsAre("start https://x/a.bin C:/dl/a.bin",
                                  "end https://x/a.bin " + accepted->path + " ok",
                                  "start https://x/refused.bin C:/dl/r.bin",
                                  "end https://x/refused.bin (none) failed"));
}

// A handler that throws must not unwind into the browser's event dispatch:
// each callback logs it and answers the event as failed.
TEST_F(PageEventTest, HandlerExceptionsAreCaughtLoggedAndAnsweredAsFailures) {
    // The status the message callback must return when its handler throws std::bad_alloc, as the
    // first expected result shows.
    constexpr webview2::HResult kOutOfMemory = static_cast<webview2::HResult>(0x8007000E);
    const auto fail = [] { throw std::runtime_error("handler failed"); };
    WebViewBuilder builder = editor_builder();
    builder.ipc_handler = [](ProtocolRequest) { throw std::bad_alloc(); };
    builder.navigation_handler = [&](std::string) -> bool {
        fail();
        return true;
    };
    builder.new_window_handler = [&](std::string) -> bool {
        fail();
        return true;
    };
    builder.document_title_handler = [&](std::string) { fail(); };
    builder.page_load_handler = [&](PageLoadEvent, std::string) { fail(); };
    builder.download_started_handler = [&](std::string, std::filesystem::path&) -> bool {
        fail();
        return true;
    };
    builder.download_completed_handler = std::make_shared<DownloadCompletedHandler>(
        [&](std::string, std::optional<std::filesystem::path>, bool) { fail(); });
    auto page = make(std::move(builder));
    ASSERT_TRUE(page);
    log::Capture capture;

    std::vector<webview2::HResult> results;
    // Each event is raised once in order. The list below pairs every result with its event,
    // starting with the web message whose handler throws bad_alloc.
    EXPECT_NO_THROW({
        results.push_back(page->raise_web_message("http://kestrane.localhost/", "{}"));
        results.push_back(page->raise_navigation_starting("https://a.example/").handler_result);
        results.push_back(page->raise_new_window_requested("https://b.example/").handler_result);
        results.push_back(page->raise_document_title_changed("title"));
        results.push_back(page->raise_content_loading());
        results.push_back(page->raise_navigation_completed());
        auto download = std::make_shared<rec::RecordedDownload>("https://x/a.bin", "C:/dl/a.bin");
        results.push_back(page->raise_download_starting(download, "C:/dl/a.bin").handler_result);
        results.push_back(download->change_state(webview2::DownloadState::Completed));
    });
    EXPECT_THAT(results,
                ElementsAre(kOutOfMemory, webview2::kFail, webview2::kFail, webview2::kFail,
                            webview2::kFail, webview2::kFail, webview2::kFail, webview2::kFail));
    EXPECT_TRUE(
        capture.contains(log::Level::Error, "WebMessageReceived callback failed: out of memory"));
    EXPECT_TRUE(
        capture.contains(log::Level::Error, "NavigationStarting callback failed: handler failed"));
    EXPECT_TRUE(
        capture.contains(log::Level::Error, "StateChanged callback failed: handler failed"));

    // The new-document handler, at both of its events.
    view_.reset();
    rec::Recorder::get().reset();
    WebViewBuilder documents = editor_builder();
    documents.new_document_handler = fail;
    auto next = make(std::move(documents));
    ASSERT_TRUE(next);
    EXPECT_NO_THROW({
        EXPECT_EQ(next->raise_source_changed("https://c.example/", true), webview2::kFail);
        EXPECT_EQ(next->raise_content_loading(), webview2::kFail);
    });
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "SourceChanged new document callback failed: handler failed"));
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "ContentLoading new document callback failed: handler failed"));
}

TEST_F(PageEventTest, WebMessagesReachTheHandlerOnlyAsStrings) {
    std::vector<std::string> seen;
    WebViewBuilder builder = editor_builder();
    // The handler gets a request whose URI is the message source and whose body is the message
    // text.
    builder.ipc_handler = [&](ProtocolRequest request) {
        seen.push_back(request.uri().text() + " " + text_of(request.body()));
    };
    auto page = make(std::move(builder));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->raise_web_message("http://kestrane.localhost/", "{\"cmd\":\"a\"}"),
              webview2::kOk);
    // The last argument false marks the message as not a string; the callback must reject it with
    // kInvalidArg before the handler sees it.
    EXPECT_EQ(page->raise_web_message("http://kestrane.localhost/", "{\"cmd\":\"b\"}", false),
              webview2::kInvalidArg);
    // A source outside the intercept scheme still reaches the handler, since only the message type
    // is checked.
    EXPECT_EQ(page->raise_web_message("about:blank", "from a text page"), webview2::kOk);
    // With the source unreadable the message is lost and the callback returns the error.
    rec::Recorder::get().fail("WebMessageReceivedEventArgs.get_Source", webview2::kFail);
    EXPECT_EQ(page->raise_web_message("http://kestrane.localhost/", "lost"), webview2::kFail);
    EXPECT_THAT(seen, ElementsAre("http://kestrane.localhost/ {\"cmd\":\"a\"}",
                                  "about:blank from a text page"));

    // Without a handler messages are dropped silently.
    view_.reset();
    rec::Recorder::get().reset();
    WebViewBuilder without = editor_builder();
    // No ipc_handler at all: messages must still be answered kOk rather than rejected.
    without.ipc_handler = nullptr;
    auto quiet = make(std::move(without));
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->raise_web_message("http://kestrane.localhost/", "x"), webview2::kOk);
}

}  // namespace
}  // namespace kestrane::webview_host::testing

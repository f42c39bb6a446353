// The Chromium-backed WebView2 layer on its own, against the real browser:
// every call goes through the layer's interfaces as the web view host makes
// them, and every completion and event arrives in this thread's message
// dispatch.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser_harness/message_pump.hpp"
#include "browser_harness/test_window.hpp"
#include "browser_harness/webview2_chromium.hpp"
#include "webview_host/webview2_api.hpp"

namespace wv = kestrane::webview2;
using namespace std::chrono_literals;

namespace {

using kestrane::browser_harness::pump_until;

// Copies the view's bytes into a new vector with no terminator added, so an empty body gives an
// empty stream; the served pages' bodies are turned into memory streams this way.
std::vector<std::byte> bytes_of(std::string_view text) {
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return {begin, begin + text.size()};
}

// Drains the stream in 1024-byte reads until a read fails or returns zero bytes. A null stream,
// such as a GET request with no content, gives an empty string. A 2500-byte POST body arrives as
// reads of 1024, 1024 and 452 bytes, and then a read of 0 ends the loop.
std::string read_all(const std::shared_ptr<wv::Stream>& stream) {
    std::string out;
    if (!stream) {
        return out;
    }
    std::byte chunk[1024];
    std::uint32_t read = 0;
    while (wv::succeeded(stream->read(chunk, read)) && read > 0) {
        out.append(reinterpret_cast<const char*>(chunk), read);
    }
    return out;
}

// One canned answer. `headers` holds newline-separated "name: value" lines, passed as they are to
// create_web_resource_response. A default entry is a 200 text/html page, so a test only has to set
// its body.
struct Served {
    int status = 200;
    std::string headers = "content-type: text/html\n";
    std::string body;
};

// A copy of one intercepted request. It is taken before the handler decides whether to answer, so
// it exists for served and unserved requests alike.
struct SeenRequest {
    std::string method;
    std::string uri;
    std::string body;
    std::vector<wv::HttpHeader> headers;
};

// The window and the environment are shared by every test in the suite. Each test gets a new
// controller and core view with the message handler already installed, and tests opt into serving
// pages with serve_site.
class ChromiumLayerTest : public ::testing::Test {
  protected:
    // The environment is created once, asynchronously. An engaged `failure` means the call itself
    // was refused, and its message is shown. A completion that has already run when the call
    // returns fails the test, because completions must arrive only through this thread's message
    // dispatch.
    static void SetUpTestSuite() {
        parent_ = kestrane::browser_harness::create_test_window(640, 480);
        ASSERT_NE(parent_, nullptr);

        bool done = false;
        wv::HResult result = wv::kFail;
        const auto failure = wv::create_environment_with_options(
            std::nullopt, "", wv::EnvironmentOptions{},
            [&](wv::HResult hr, std::shared_ptr<wv::Environment> environment) {
                result = hr;
                environment_ = std::move(environment);
                done = true;
            });
        ASSERT_FALSE(failure.has_value()) << failure->message;
        ASSERT_FALSE(done) << "the completion must come from message dispatch";
        // Pumping this thread's messages is what delivers the completion set up above.
        ASSERT_TRUE(pump_until([&] { return done; }));
        ASSERT_EQ(result, wv::kOk);
    }

    // The environment is released before the parent window it was made for is destroyed.
    static void TearDownTestSuite() {
        environment_.reset();
        DestroyWindow(parent_);
    }

    // The controller is created under the shared parent window. Its completion is pumped for, and
    // then the core view is taken from it. Only after that can handlers be attached.
    void SetUp() override {
        ASSERT_NE(environment_, nullptr);
        bool done = false;
        wv::HResult result = wv::kFail;
        ASSERT_EQ(environment_->create_core_web_view2_controller(
                      parent_,
                      [&](wv::HResult hr, std::shared_ptr<wv::Controller> controller) {
                          result = hr;
                          controller_ = std::move(controller);
                          done = true;
                      }),
                  wv::kOk);
        ASSERT_TRUE(pump_until([&] { return done; }));
        ASSERT_EQ(result, wv::kOk);
        ASSERT_EQ(controller_->core_web_view2(core_), wv::kOk);

        wv::EventToken token = 0;
        ASSERT_EQ(
            core_->add_web_message_received(
                [this](const auto&, const std::shared_ptr<wv::WebMessageReceivedEventArgs>& args) {
                    std::string text;
                    // The string read fails for a message that is not a string, such as an object.
                    // Such a message is kept in its JSON form instead, and the message test relies
                    // on this split.
                    if (wv::succeeded(args->try_get_web_message_as_string(text))) {
                        messages_.push_back(text);
                    } else {
                        std::string json;
                        args->web_message_as_json(json);
                        non_strings_.push_back(json);
                    }
                    // Overwritten on each message, so it holds only the latest message's source.
                    args->source(last_source_);
                    return wv::kOk;
                },
                token),
            wv::kOk);
    }

    // Closes the controller before dropping both handles. The null check covers a SetUp that
    // failed before a controller existed. The call-record test also calls this directly between
    // its own SetUp calls.
    void TearDown() override {
        if (controller_) {
            controller_->close();
        }
        core_.reset();
        controller_.reset();
    }

    // Serves `site` for http://site.localhost/ and records every request.
    void serve_site() {
        // The wildcard host matches any localhost subdomain, so both site.localhost and
        // other.localhost pass through the handler below, for every resource context.
        ASSERT_EQ(core_->add_web_resource_requested_filter("http://*.localhost/*",
                                                           wv::WebResourceContext::All),
                  wv::kOk);
        wv::EventToken token = 0;
        // Every matched request is recorded first, including ones the site does not answer, such
        // as an unknown path or a CORS preflight. Tests can then check what the browser actually
        // sent.
        ASSERT_EQ(core_->add_web_resource_requested(
                      [this](const auto&,
                             const std::shared_ptr<wv::WebResourceRequestedEventArgs>& args) {
                          std::shared_ptr<wv::WebResourceRequest> request;
                          EXPECT_EQ(args->request(request), wv::kOk);
                          SeenRequest seen;
                          request->method(seen.method);
                          request->uri(seen.uri);
                          request->headers(seen.headers);
                          std::shared_ptr<wv::Stream> content;
                          request->content(content);
                          seen.body = read_all(content);
                          requests_.push_back(seen);
                          const auto page = site_.find(seen.uri);
                          if (page == site_.end()) {
                              return wv::kOk;  // left to the browser
                          }
                          std::shared_ptr<wv::WebResourceResponse> response;
                          EXPECT_EQ(
                              environment_->create_web_resource_response(
                                  std::make_shared<wv::MemoryStream>(bytes_of(page->second.body)),
                                  page->second.status, "", page->second.headers, response),
                              wv::kOk);
                          // The response is set at once, but the deferral is completed 50 ms later
                          // from a detached thread. The layer has to accept that completion off
                          // the message thread. The thread holds its own copy of the deferral
                          // handle, so it outlives the handler.
                          if (defer_from_thread_) {
                              std::shared_ptr<wv::Deferral> deferral;
                              EXPECT_EQ(args->get_deferral(deferral), wv::kOk);
                              EXPECT_EQ(args->set_response(response), wv::kOk);
                              std::thread([deferral] {
                                  std::this_thread::sleep_for(50ms);
                                  deferral->complete();
                              }).detach();
                              return wv::kOk;
                          }
                          // In the undeferred case, the handler returns whatever set_response
                          // returns.
                          return args->set_response(response);
                      },
                      token),
                  wv::kOk);
    }

    // Registers a script for every document created from now on. It waits, by pumping, until the
    // layer confirms the registration. The string the completion carries is ignored.
    void add_script(const std::string& script) {
        bool done = false;
        wv::HResult result = wv::kFail;
        ASSERT_EQ(
            core_->add_script_to_execute_on_document_created(script,
                                                             [&](wv::HResult hr, std::string) {
                                                                 result = hr;
                                                                 done = true;
                                                             }),
            wv::kOk);
        ASSERT_TRUE(pump_until([&] { return done; }));
        ASSERT_EQ(result, wv::kOk);
    }

    // Returns the completion's HResult and JSON text. The kFail-and-empty starting pair is what a
    // caller sees if the completion never arrives. EXPECT is used rather than ASSERT because
    // gtest's ASSERT macros only work in functions returning void.
    std::pair<wv::HResult, std::string> run_script(const std::string& script) {
        bool done = false;
        std::pair<wv::HResult, std::string> outcome{wv::kFail, ""};
        EXPECT_EQ(core_->execute_script(script,
                                        [&](wv::HResult hr, std::string json) {
                                            outcome = {hr, json};
                                            done = true;
                                        }),
                  wv::kOk);
        EXPECT_TRUE(pump_until([&] { return done; }));
        return outcome;
    }

    // Notes "starting <uri>" for every navigation start.
    void record_navigation_starts(std::vector<std::string>& events) {
        wv::EventToken token = 0;
        core_->add_navigation_starting(
            [&events](const auto&, const std::shared_ptr<wv::NavigationStartingEventArgs>& args) {
                std::string uri;
                args->uri(uri);
                events.push_back("starting " + uri);
                return wv::kOk;
            },
            token);
    }

    // The count is cumulative since SetUp, not a count of new messages: after a reload, the test
    // waits for 2.
    bool wait_for_messages(std::size_t count) {
        return pump_until([&] { return messages_.size() >= count; });
    }

    // Static inline, so one window and one environment are shared by every test of the suite.
    static inline HWND parent_ = nullptr;
    static inline std::shared_ptr<wv::Environment> environment_;
    std::shared_ptr<wv::Controller> controller_;
    std::shared_ptr<wv::CoreWebView2> core_;
    std::vector<std::string> messages_;
    std::vector<std::string> non_strings_;
    std::string last_source_;
    std::map<std::string, Served> site_;
    std::vector<SeenRequest> requests_;
    // Chooses between the deferred and immediate answer paths in serve_site. It must be set before
    // the navigation it should affect.
    bool defer_from_thread_ = false;
};

// Both document-created scripts run in registration order before the page's own script, so the
// page posts "first,second,page". After a reload they run again on a fresh window, so the second
// message is the same rather than growing.
TEST_F(ChromiumLayerTest, DocumentScriptsRunInOrderBeforeThePageAndAgainAfterAReload) {
    serve_site();
    site_["http://site.localhost/"].body =
        "<script>order.push('page'); chrome.webview.postMessage(order.join())</script>";
    add_script("window.order = ['first'];");
    add_script("window.order.push('second');");

    ASSERT_EQ(core_->navigate("http://site.localhost/"), wv::kOk);
    ASSERT_TRUE(wait_for_messages(1));
    EXPECT_EQ(messages_[0], "first,second,page");
    EXPECT_EQ(last_source_, "http://site.localhost/");

    // The script's own result is ignored; the message from the reloaded page is what is awaited.
    run_script("location.reload()");
    ASSERT_TRUE(wait_for_messages(2));
    EXPECT_EQ(messages_[1], "first,second,page");
}

// The object is posted before the string. Once the one string has arrived, the object has already
// been routed to non_strings_.
TEST_F(ChromiumLayerTest, MessagesArriveAsStringsOrAsJsonThatFailsTheStringRead) {
    ASSERT_EQ(
        core_->navigate_to_string("<script>chrome.webview.postMessage({kind: 'object', n: 1});"
                                  "chrome.webview.postMessage('a \"quoted\" text')</script>"),
        wv::kOk);
    ASSERT_TRUE(wait_for_messages(1));
    EXPECT_EQ(messages_, std::vector<std::string>{"a \"quoted\" text"});
    // The JSON form is compact, with no spaces, and quotes the keys.
    EXPECT_EQ(non_strings_, std::vector<std::string>{R"({"kind":"object","n":1})"});
}

TEST_F(ChromiumLayerTest, ScriptsReturnTheirJsonValueAndAThrowingScriptStillSucceeds) {
    ASSERT_EQ(core_->navigate_to_string("<p id=text>HTML content</p>"), wv::kOk);
    // navigate_to_string completes asynchronously, so the script is re-run on each pump until the
    // paragraph exists. Before that, `?.` yields undefined, which comes back as "null".
    ASSERT_TRUE(pump_until([&] {
        return run_script("document.getElementById('text')?.textContent").second ==
               "\"HTML content\"";
    }));
    EXPECT_EQ(run_script("({a: [1, 2]})"), std::make_pair(wv::kOk, std::string(R"({"a":[1,2]})")));
    // A script that throws still completes with kOk. Its result is "null", the same as a script
    // whose value is undefined.
    EXPECT_EQ(run_script("throw new Error('in the page')"),
              std::make_pair(wv::kOk, std::string("null")));
    EXPECT_EQ(run_script("undefined"), std::make_pair(wv::kOk, std::string("null")));
}

TEST_F(ChromiumLayerTest, BoundsSetThePageSize) {
    ASSERT_EQ(core_->navigate_to_string("<p>sized</p>"), wv::kOk);
    // After each resize, the page's inner size must equal the requested size exactly. For example,
    // 375 by 250 reads back as "[375,250]".
    for (const auto& [width, height] : {std::pair{375, 250}, std::pair{960, 440}}) {
        ASSERT_EQ(controller_->set_bounds({0, 0, width, height}), wv::kOk);
        EXPECT_EQ(run_script("[innerWidth, innerHeight]").second,
                  "[" + std::to_string(width) + "," + std::to_string(height) + "]");
    }
}

TEST_F(ChromiumLayerTest, RequestsCarryTheirBodiesAndPreflightsAndResponsesKeepStatusAndHeaders) {
    serve_site();
    // With this set, every served answer goes through the deferral path, completed from another
    // thread.
    defer_from_thread_ = true;  // every answer comes through a deferral completed elsewhere
    // Promise.all keeps the order of its inputs. The message is the same-origin POST, then the
    // cross-origin JSON POST (its custom header forces a preflight), then /missing. Because the
    // site has no answer for /missing, that fetch rejects and reports 'failed'.
    site_["http://site.localhost/"].body = R"(<script>
        const post = (url, init) => fetch(url, init).then(
            async r => `${r.status} ${r.headers.get('x-answer')} ${await r.text()}`,
            e => 'failed');
        Promise.all([
          post('/echo', {method: 'POST', body: 'x'.repeat(2500)}),
          post('http://other.localhost/cross', {method: 'POST', body: '{}',
               headers: {'content-type': 'application/json', 'x-extra': '1'}}),
          post('/missing'),
        ]).then(all => chrome.webview.postMessage(all.join('|')));
        </script>)";
    site_["http://site.localhost/echo"] = {201, "x-answer: yes\n", "echoed"};
    // The CORS headers let the cross-origin response reach the page. Exposing x-answer is what
    // lets r.headers.get return "cross".
    site_["http://other.localhost/cross"] = {
        200,
        "access-control-allow-origin: *\naccess-control-allow-headers: *\n"
        "access-control-allow-methods: POST\naccess-control-expose-headers: x-answer\n"
        "x-answer: cross\n",
        "crossed"};

    ASSERT_EQ(core_->navigate("http://site.localhost/"), wv::kOk);
    ASSERT_TRUE(wait_for_messages(1));
    EXPECT_EQ(messages_[0], "201 yes echoed|200 cross crossed|failed");

    // Keyed by "METHOD uri"; a later request with the same key overwrites an earlier one.
    std::map<std::string, SeenRequest> by_target;
    for (const auto& request : requests_) {
        by_target[request.method + " " + request.uri] = request;
    }
    ASSERT_TRUE(by_target.contains("POST http://site.localhost/echo"));
    EXPECT_EQ(by_target["POST http://site.localhost/echo"].body, std::string(2500, 'x'));
    // The preflight reaching the handler as OPTIONS shows that preflights are intercepted as well
    // as the requests they guard.
    ASSERT_TRUE(by_target.contains("OPTIONS http://other.localhost/cross"));
    ASSERT_TRUE(by_target.contains("POST http://other.localhost/cross"));
    EXPECT_EQ(by_target["POST http://other.localhost/cross"].body, "{}");
    EXPECT_TRUE(by_target.contains("GET http://site.localhost/missing"));
}

// One vector records starts, completions and close requests in arrival order. The token is reused
// for each registration, and only its last value remains.
TEST_F(ChromiumLayerTest, NavigationEventsAndAPageCloseRequestReachTheirHandlers) {
    std::vector<std::string> events;
    wv::EventToken token = 0;
    record_navigation_starts(events);
    core_->add_navigation_completed(
        [&](const auto&) {
            events.push_back("completed");
            return wv::kOk;
        },
        token);
    core_->add_window_close_requested(
        [&](const auto&) {
            events.push_back("close requested");
            return wv::kOk;
        },
        token);
    serve_site();
    site_["http://site.localhost/"].body = "<p>page</p>";

    ASSERT_EQ(core_->navigate("http://site.localhost/"), wv::kOk);
    ASSERT_TRUE(pump_until([&] { return !events.empty() && events.back() == "completed"; }));
    EXPECT_EQ(events.front(), "starting http://site.localhost/");
    // The page's own window.close() must reach the close-requested handler.
    run_script("window.close()");
    ASSERT_TRUE(pump_until([&] { return events.back() == "close requested"; }));

    // HTML content completes once, after it is written.
    ASSERT_EQ(core_->navigate_to_string("<p id=done>written</p>"), wv::kOk);
    ASSERT_TRUE(pump_until([&] { return events.back() == "completed"; }));
    EXPECT_EQ(run_script("document.getElementById('done').textContent").second, "\"written\"");
    // Exactly two completions: one for the site navigation and one for the written HTML content.
    EXPECT_EQ(std::count(events.begin(), events.end(), "completed"), 2);
}

// HTML content reports about:blank as its source. A reload makes a fresh document from it:
// document-created scripts run again, and the `kept` global set before the reload is gone. A
// script sent from the starting handler during the reload targets the outgoing document, so `late`
// stays undefined in the new one.
TEST_F(ChromiumLayerTest, AReloadLoadsHtmlContentAgainAsANewDocumentWithItsScriptsAndEvents) {
    std::vector<std::string> events;
    bool reloading = false;
    wv::EventToken token = 0;
    core_->add_navigation_starting(
        [&](const auto& sender, const std::shared_ptr<wv::NavigationStartingEventArgs>& args) {
            std::string uri;
            args->uri(uri);
            events.push_back("starting " + uri);
            if (!reloading) {
                return wv::kOk;
            }
            // Meant for the document that is going away.
            return sender->execute_script("window.late = true", [](wv::HResult, std::string) {});
        },
        token);
    core_->add_navigation_completed(
        [&](const auto& sender) {
            std::string source;
            sender->source(source);
            events.push_back("completed " + source);
            return wv::kOk;
        },
        token);
    add_script("window.early = 'script';");
    ASSERT_EQ(core_->navigate_to_string(
                  "<p id=text>HTML content</p>"
                  "<script>chrome.webview.postMessage([early, typeof kept, typeof late].join())"
                  "</script>"),
              wv::kOk);
    ASSERT_TRUE(wait_for_messages(1));
    // The first load gives exactly one start and one completion.
    ASSERT_TRUE(pump_until([&] { return events.size() == 2; }));

    reloading = true;
    run_script("window.kept = true; location.reload()");
    ASSERT_TRUE(wait_for_messages(2));
    ASSERT_TRUE(pump_until([&] { return events.size() == 4; }));
    EXPECT_EQ(messages_, (std::vector<std::string>{"script,undefined,undefined",
                                                   "script,undefined,undefined"}));
    // Messages from HTML content carry about:blank as their source.
    EXPECT_EQ(last_source_, "about:blank");
    EXPECT_EQ(events, (std::vector<std::string>{"starting about:blank", "completed about:blank",
                                                "starting about:blank", "completed about:blank"}));
    EXPECT_EQ(run_script("typeof window.late").second, "\"undefined\"");
    EXPECT_EQ(run_script("document.getElementById('text').textContent").second, "\"HTML content\"");
    // Nothing else is served at the content's address.
    run_script(
        "fetch('/other').then(() => 'served', () => 'failed')"
        ".then((r) => chrome.webview.postMessage(r))");
    ASSERT_TRUE(wait_for_messages(3));
    EXPECT_EQ(messages_[2], "failed");
}

// As in WebView2: a navigation inside the document (a fragment) is only a
// source change; one answered 204 (No Content) starts but leaves the document
// in place; only a committed navigation changes the source as a new document
// and loads content.
TEST_F(ChromiumLayerTest, OnlyANewDocumentLoadsContentAFragmentIsASourceChangeOnly) {
    // Starts, source changes and content loading share one list, so their relative order is
    // checked.
    std::vector<std::string> events;
    wv::EventToken token = 0;
    record_navigation_starts(events);
    core_->add_source_changed(
        [&](const auto& sender, const std::shared_ptr<wv::SourceChangedEventArgs>& args) {
            bool new_document = false;
            args->is_new_document(new_document);
            std::string source;
            sender->source(source);
            events.push_back((new_document ? "new document " : "same document ") + source);
            return wv::kOk;
        },
        token);
    core_->add_content_loading(
        [&](const auto& sender) {
            std::string source;
            sender->source(source);
            events.push_back("content " + source);
            return wv::kOk;
        },
        token);
    serve_site();
    site_["http://site.localhost/"].body = "<p>page</p>";
    site_["http://site.localhost/nothing"] = {204, "", ""};

    ASSERT_EQ(core_->navigate("http://site.localhost/"), wv::kOk);
    // A committed navigation gives exactly these three events, in this order.
    ASSERT_TRUE(pump_until([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (std::vector<std::string>{"starting http://site.localhost/",
                                                "new document http://site.localhost/",
                                                "content http://site.localhost/"}));

    events.clear();
    run_script("window.kept = true; location.hash = '#settings'");
    // Each step is waited for before the next script runs, so the event order cannot interleave.
    ASSERT_TRUE(pump_until([&] { return !events.empty(); }));
    run_script("history.pushState(null, '', '/pushed')");
    ASSERT_TRUE(pump_until([&] { return events.size() == 2; }));
    // A step back in history inside the document goes through the browser.
    run_script("history.back()");
    ASSERT_TRUE(pump_until([&] { return events.size() == 3; }));
    run_script("history.forward()");
    ASSERT_TRUE(pump_until([&] { return events.size() == 4; }));
    // The predicate is never true, so this simply pumps for 300 ms. Any late or extra event
    // therefore shows up in the exact comparison below; the return value is ignored.
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(events, (std::vector<std::string>{"same document http://site.localhost/#settings",
                                                "same document http://site.localhost/pushed",
                                                "same document http://site.localhost/#settings",
                                                "same document http://site.localhost/pushed"}));

    events.clear();
    run_script("location.href = '/nothing'");
    // A 204 answer raises no event beyond the start, so the request reaching the handler is what
    // shows the navigation ran.
    ASSERT_TRUE(pump_until([&] {
        return std::ranges::any_of(requests_,
                                   [](const auto& r) { return r.uri.ends_with("/nothing"); });
    }));
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(events, std::vector<std::string>{"starting http://site.localhost/nothing"});
    // `kept` survives and the address is still /pushed, where history.forward() left it: the 204
    // left the document in place.
    EXPECT_EQ(run_script("String(window.kept) + ' ' + location.href").second,
              "\"true http://site.localhost/pushed\"");
}

TEST_F(ChromiumLayerTest, FocusAndVisibilityAreRecorded) {
    // Empties the harness's call record, so only the two calls below are compared. The
    // Programmatic reason is recorded as 0.
    kestrane::browser_harness::clear_recorded_calls();
    EXPECT_EQ(controller_->set_is_visible(false), wv::kOk);
    EXPECT_EQ(controller_->move_focus(wv::MoveFocusReason::Programmatic), wv::kOk);
    EXPECT_EQ(kestrane::browser_harness::recorded_calls(),
              (std::vector<std::string>{"Controller::set_is_visible(false)",
                                        "Controller::move_focus(0)"}));
}

// A long session opens and closes web views again and again: the layer's
// record of calls keeps the newest only, so it does not grow with them.
TEST_F(ChromiumLayerTest, TheCallRecordDoesNotGrowWithWebViewsOpenedAndClosed) {
    namespace harness = kestrane::browser_harness;
    // Fills the record to exactly its limit with repeated calls, so any growth from the cycles
    // below would show as a larger size.
    for (std::size_t i = 0; i < harness::kRecordedCallLimit; ++i) {
        controller_->set_is_visible(true);
    }
    const auto full = harness::recorded_calls().size();
    EXPECT_EQ(full, harness::kRecordedCallLimit);
    // Each cycle closes the web view and makes a new one. A posted message proves the new view
    // works; messages_ is cleared so the next cycle's wait needs a new message.
    for (int cycle = 0; cycle < 10; ++cycle) {
        TearDown();
        SetUp();
        ASSERT_EQ(core_->navigate_to_string("<script>chrome.webview.postMessage('up')</script>"),
                  wv::kOk);
        ASSERT_TRUE(wait_for_messages(1));
        messages_.clear();
    }
    controller_->move_focus(wv::MoveFocusReason::Programmatic);
    const auto calls = harness::recorded_calls();
    // The size stays at the limit, and the newest call is last.
    EXPECT_EQ(calls.size(), full);
    EXPECT_EQ(calls.back(), "Controller::move_focus(0)") << "the newest calls are kept";
}

TEST_F(ChromiumLayerTest, ThePageSeesAWindowsUserAgent) {
    ASSERT_EQ(core_->navigate_to_string("<p>agent</p>"), wv::kOk);
    const auto agent = run_script("navigator.userAgent").second;
    // The agent must name Windows and must not contain "Headless".
    EXPECT_NE(agent.find("Windows"), std::string::npos) << agent;
    EXPECT_EQ(agent.find("Headless"), std::string::npos) << agent;
}

}  // namespace

// The bootstrap scripts, command invocation and channels in a real browser
// (headless Chromium through the browser harness): the page's own view of
// replies, errors, ordered channel delivery with a parked message, a reload
// with a call pending, and a subframe and a page of another origin.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_harness/message_pump.hpp"
#include "ondel/async_protocol.hpp"
#include "ondel/channel_handle.hpp"
#include "ondel/ondel_builder.hpp"
#include "run_loop/oneshot.hpp"
#include "run_loop/run_loop.hpp"

namespace kestrane::ondel {
namespace {

using browser_harness::pump_until;
using nlohmann::json;
using webview_host::ProtocolRequest;
using webview_host::ProtocolResponder;
using webview_host::ProtocolResponse;

// First load: every kind of call, then a channel whose first message is
// parked (it arrives after the two inline ones), then a call left pending.
constexpr const char* kFirstPage = R"html(<!doctype html><html><body><script>
window.addEventListener('load', async () => {
  const report = {};
  try {
    report.echo = await window.invoke('echo', { a: 1 });
    try { await window.invoke('fail'); } catch (e) { report.fail = e.message; }
    try { await window.invoke('nope'); } catch (e) { report.unknown = e.message; }
    const got = [];
    const channel = new Channel((m) => got.push(typeof m === 'string' ? 'big:' + m.length : m));
    await window.invoke('stream', { channel: channel.toIPC() });
    const until = Date.now() + 20000;
    while (got.length < 3 && Date.now() < until) {
      await new Promise((r) => setTimeout(r, 20));
    }
    report.stream = got;
    report.leftovers = Object.keys(window.__ONDEL_INTERNALS__.invoke).length +
        window.__ONDEL_INTERNALS__.callbacks.size;
  } catch (e) {
    report.error = String(e);
  }
  window.invoke('hang');
  await window.invoke('report', report);
});
</script></body></html>)html";

// After the reload: notes every look-up in the invoke table that finds
// nothing (a reply meant for the document before).
constexpr const char* kReloadedPage = R"html(<!doctype html><html><body><script>
window.__strays = [];
const table = window.__ONDEL_INTERNALS__.invoke;
window.__ONDEL_INTERNALS__.invoke = new Proxy(table, {
  get(target, key) { if (!(key in target)) window.__strays.push(String(key)); return target[key]; }
});
window.invoke('report', { reloaded: true });
</script></body></html>)html";

// Served by the "other" scheme at "/". The fetch of /done lets the test know that the script ran.
constexpr const char* kOtherPage = R"html(<!doctype html><html><body><script>
window.invoke('report', { from: 'other' });
fetch('/done');
</script></body></html>)html";

// The fetch of /framed-done tells the test that the subframe's script ran.
constexpr const char* kOtherFrame = R"html(<!doctype html><html><body><script>
window.invoke('report', { from: 'subframe' });
fetch('/framed-done');
</script></body></html>)html";

// Each path maps to a list of versions. While more than one is left, the first is served and then
// removed, and the last is served for every later request. For /index.html with {first, reloaded},
// the first load gets the first page and each later load gets the reloaded page. Every request's
// full URI text is recorded in `paths`.
webview_host::AsyncProtocolHandler pages(std::map<std::string, std::vector<std::string>>& served,
                                         std::vector<std::string>& paths) {
    return
        [&served, &paths](std::string_view, ProtocolRequest request, ProtocolResponder responder) {
            const auto& path = request.uri().path();
            paths.push_back(request.uri().text());
            // operator[] adds an empty list for an unknown path, which then reads as 404.
            auto& versions = served[path];
            if (versions.empty()) {
                responder(ProtocolResponse::plain_text(404, "Not Found"));
                return;
            }
            ProtocolResponse response;
            response.headers.append("Content-Type", "text/html");
            const auto& body = versions.size() > 1 ? versions.front() : versions.back();
            response.body.assign(body.begin(), body.end());
            if (versions.size() > 1)
                versions.erase(versions.begin());
            responder(std::move(response));
        };
}

// A command that stays pending until the test answers it through `answer`.
std::shared_ptr<CommandFn> pending_command(std::optional<OneShotSender<CommandOutcome>>& answer) {
    // Each call replaces `answer` with a new sender. The call's outcome is whatever is sent, or
    // the error "gone" if receive yields nothing. The receiver is a coroutine parameter, so it
    // lives in the frame.
    return async_command([&answer](json, DocumentRef) {
        auto [tx, rx] = oneshot<CommandOutcome>();
        answer.emplace(std::move(tx));
        return [](OneShotReceiver<CommandOutcome> receiver) -> Future<CommandOutcome> {
            auto outcome = co_await std::move(receiver).receive();
            co_return outcome.value_or(std::unexpected(json("gone")));
        }(std::move(rx));
    });
}

// A command that keeps every argument object it gets and answers `reply`.
std::shared_ptr<CommandFn> report_command(std::vector<json>& reports, json reply = nullptr) {
    // `reply` is captured by value. `reports` is captured by reference and must outlive every
    // call.
    return sync_command([&reports, reply](json args, DocumentRef) {
        reports.push_back(std::move(args));
        return std::expected<json, json>(reply);
    });
}

// Each test initializes the run loop and a top-level Win32 window that the web view is built into
// as a child.
class OndelInBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(RunLoop::init());
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = ::DefWindowProcW;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"OndelBrowserTestParent";
        ::RegisterClassExW(&window_class);
        parent = ::CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0,
                                   800, 600, nullptr, nullptr, window_class.hInstance, nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override {
        ::DestroyWindow(parent);
        RunLoop::deinit();
    }

    // An editor-like web view: `handler` and the "kestrane" scheme served by
    // `pages`, started at kestrane://localhost/index.html.
    std::expected<WebViewRef, OndelError> build(
        std::shared_ptr<CommandHandler> handler, webview_host::AsyncProtocolHandler pages,
        webview_host::NewDocumentHandler on_new_document = nullptr) {
        // The scheme handler and the optional new-document callback are put into the builder's web
        // view settings before the URL is set and the view built.
        auto builder = OndelBuilder(context).with_command_handler(std::move(handler));
        builder.web_view_builder() = add_async_protocol(std::move(builder.web_view_builder()),
                                                        "kestrane", std::move(pages));
        builder.web_view_builder().new_document_handler = std::move(on_new_document);
        return std::move(builder)
            .with_url("kestrane://localhost/index.html")
            .build_as_child(webview_host::ParentWindow::win32(parent));
    }

    // Lets the browser and the run loop catch up.
    static void linger() {
        // The condition is never true, so the full 300 ms always pass. This gives time to
        // something that should not happen to show itself.
        pump_until([] { return false; }, std::chrono::milliseconds(300));
    }

    HWND parent = nullptr;
    // A web data folder in the temp directory, shared by every test.
    const WebContext context{std::filesystem::temp_directory_path() / "ondel-browser-test"};
};

TEST_F(OndelInBrowser, InvokeChannelsReloadAndForeignOrigin) {
    std::vector<json> reports;
    std::optional<OneShotSender<CommandOutcome>> hang;
    auto handler = CommandHandler::create();
    handler->register_command("echo", sync_command([](json args, DocumentRef) {
                                  return std::expected<json, json>(std::move(args));
                              }));
    handler->register_command(
        "fail", sync_command([](json, DocumentRef) {
            return std::expected<void, std::string>(std::unexpected("Device is busy"));
        }));
    std::optional<ChannelHandle> kept_channel;
    handler->register_command(
        "stream",
        sync_command(
            [&kept_channel](json args, DocumentRef document) -> std::expected<void, std::string> {
                // The channel gets a 9000-character string, then 1 and 2. The page records a
                // string as "big:" plus its length, and its report shows the three in send order.
                auto channel = ChannelHandle::from_args(args, "channel", document);
                if (!channel)
                    return std::unexpected(channel.error());
                (void)channel->send(json(std::string(9000, 'x')));
                (void)channel->send(json(1));
                (void)channel->send(json(2));
                // A copy is kept so the test can send on it after the reload.
                kept_channel = *channel;
                return {};
            }));
    handler->register_command("hang", pending_command(hang));
    handler->register_command("report", report_command(reports));

    // /framed has a single version, so it is served for every request. Any other path, /done
    // included, gets 404, but its request is still recorded.
    std::map<std::string, std::vector<std::string>> kestrane_pages{
        {"/index.html", {kFirstPage, kReloadedPage}}, {"/framed", {kOtherFrame}}};
    std::map<std::string, std::vector<std::string>> other_pages{{"/", {kOtherPage}}};
    std::vector<std::string> kestrane_paths;
    std::vector<std::string> other_paths;

    auto builder = OndelBuilder(context).with_command_handler(handler);
    builder.web_view_builder() = add_async_protocol(
        std::move(builder.web_view_builder()), "kestrane", pages(kestrane_pages, kestrane_paths));
    builder.web_view_builder() = add_async_protocol(std::move(builder.web_view_builder()), "other",
                                                    pages(other_pages, other_paths));
    auto webview = std::move(builder)
                       .with_url("kestrane://localhost/index.html")
                       .build_as_child(webview_host::ParentWindow::win32(parent));
    ASSERT_TRUE(webview) << webview.error().display();

    // The page asks for 'hang' just before its report, so both are waited for.
    ASSERT_TRUE(pump_until([&] { return reports.size() == 1 && hang.has_value(); }))
        << "the first page never reported";
    const auto& first = reports[0];
    EXPECT_EQ(first.value("error", ""), "");
    EXPECT_EQ(first["echo"], json::parse(R"({"a":1})"));
    EXPECT_EQ(first["fail"], "Device is busy");
    EXPECT_EQ(first["unknown"], "Command not found: nope");
    EXPECT_EQ(first["stream"], json::parse(R"(["big:9000", 1, 2])"))
        << "the parked message keeps its place";
    EXPECT_EQ(first["leftovers"], 1) << "settled calls leave nothing; only the channel stays";

    // Reload with 'hang' pending: its late reply must not reach the new page.
    ASSERT_TRUE(webview->evaluate_script("location.reload()"));
    ASSERT_TRUE(pump_until([&] { return reports.size() == 2; })) << "no report after the reload";
    EXPECT_EQ(reports[1], json::parse(R"({"reloaded":true})"));
    ASSERT_TRUE(kept_channel);
    // The channel belonged to the first document, so the send after the reload fails as closed.
    auto sent = kept_channel->send(json(3));
    ASSERT_FALSE(sent) << "the reloaded page's channels are not the old one's";
    EXPECT_EQ(sent.error(), ChannelError::closed());
    hang->send(json("late"));
    // The run loop's queue is in order: once this closure ran, the finished
    // call's step has run too, and its reply (if any) was evaluated first.
    bool stepped = false;
    ASSERT_TRUE(RunLoop::current().new_sender().send([&stepped] { stepped = true; }));
    ASSERT_TRUE(pump_until([&] { return stepped; }));
    // An empty strays list shows that the late 'hang' reply made no look-up in the new page's
    // table.
    ASSERT_TRUE(webview->evaluate_script("window.invoke('report', { strays: window.__strays })"));
    ASSERT_TRUE(pump_until([&] { return reports.size() == 3; }));
    EXPECT_EQ(reports[2], json::parse(R"({"strays":[]})"));

    // A subframe of another origin is not heard, nor is a page of another
    // origin. (The subframe differs by its port: a subframe of another site
    // runs out of the page's process, where the harness does not reach.)
    ASSERT_TRUE(webview->evaluate_script(
        "document.body.appendChild(Object.assign(document.createElement('iframe'), "
        "{ src: 'http://kestrane.localhost:8080/framed' }))"));
    ASSERT_TRUE(pump_until([&] {
        return std::ranges::find(kestrane_paths, "kestrane://localhost:8080/framed-done") !=
               kestrane_paths.end();
    }));
    linger();
    EXPECT_EQ(reports.size(), 3u) << "the subframe's call was heard";
    // kOtherPage calls report, then fetches /done on the "other" scheme. Waiting for that fetch,
    // then lingering, shows that its call was not heard.
    ASSERT_TRUE(webview->evaluate_script("location.href = 'http://other.localhost/'"));
    ASSERT_TRUE(pump_until([&] {
        return std::ranges::find(other_paths, "other://localhost/done") != other_paths.end();
    }));
    linger();
    EXPECT_EQ(reports.size(), 3u);

    // The channel, the handler's view and the web view are released here, before TearDown destroys
    // the parent window and the run loop. `webview` is then left holding an error, not a
    // moved-from reference.
    kept_channel.reset();
    handler->clear_webview();
    { auto released = std::move(*webview); }
    webview = std::unexpected(OndelError::web_view("released"));
}

// The page opens a channel and leaves a call pending, then moves between
// fragments (a step back in history included) and starts a navigation
// answered 204 (No Content): none replaces the document, so its call settles
// and its channel delivers.
constexpr const char* kStayingPage = R"html(<!doctype html><html><body><script>
window.addEventListener('load', async () => {
  const got = [];
  const channel = new Channel((m) => got.push(m));
  await window.invoke('subscribe', { channel: channel.toIPC() });
  const answer = window.invoke('hang');
  location.hash = '#help';
  location.hash = '#settings';
  history.back();
  while (location.hash !== '#help') {
    await new Promise((r) => setTimeout(r, 10));
  }
  location.href = '/no-content';
  await window.invoke('report', { navigating: true });
  const value = await answer;
  const until = Date.now() + 20000;
  while (got.length < 1 && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 20));
  }
  await window.invoke('report', { answer: value, got, hash: location.hash });
});
</script></body></html>)html";

TEST_F(OndelInBrowser, NavigationsThatLeaveTheDocumentInPlaceKeepItsCallsAndChannels) {
    std::vector<json> reports;
    std::optional<OneShotSender<CommandOutcome>> hang;
    std::optional<ChannelHandle> channel;
    auto handler = CommandHandler::create();
    handler->register_command(
        "subscribe",
        sync_command([&channel](json args, DocumentRef document) -> std::expected<void, std::string> {
            auto opened = ChannelHandle::from_args(args, "channel", document);
            if (!opened)
                return std::unexpected(opened.error());
            channel.emplace(std::move(*opened));
            return {};
        }));
    handler->register_command("hang", pending_command(hang));
    handler->register_command("report", report_command(reports));
    std::vector<std::string> paths;
    // /index.html serves the page. Every other path, /no-content included, answers 204 with no
    // body.
    auto pages = [&paths](std::string_view, ProtocolRequest request, ProtocolResponder responder) {
        paths.push_back(request.uri().path());
        ProtocolResponse response;
        if (request.uri().path() == "/index.html") {
            response.headers.append("Content-Type", "text/html");
            response.body.assign(kStayingPage, kStayingPage + std::string_view(kStayingPage).size());
        } else {
            response.status = 204;
        }
        responder(std::move(response));
    };
    // Counts new documents, so the test can show that the fragment moves and the 204 navigation
    // created none.
    int new_documents = 0;
    auto webview = build(handler, pages, [&new_documents] { ++new_documents; });
    ASSERT_TRUE(webview) << webview.error().display();

    // The first report is sent after the page starts the /no-content navigation. Waiting for the
    // report, the pending 'hang' and the request means all navigations have begun.
    ASSERT_TRUE(pump_until([&] {
        return reports.size() == 1 && hang.has_value() &&
               std::ranges::find(paths, "/no-content") != paths.end();
    })) << "the page never started its navigations";
    linger();
    // A snapshot taken after the initial load. The final check needs the count to be unchanged.
    const int loaded = new_documents;
    EXPECT_GT(loaded, 0);

    ASSERT_TRUE(channel);
    // Sent before 'hang' is answered. The page awaits the answer first, then waits for this
    // message.
    EXPECT_TRUE(channel->send(json("after"))) << "the page's channel is still open";
    hang->send(json("answered"));
    ASSERT_TRUE(pump_until([&] { return reports.size() == 2; }))
        << "the page's pending call never settled";
    // The hash is "#help" because history.back() undid the move to "#settings".
    EXPECT_EQ(reports[1], json::parse(R"({"answer":"answered","got":["after"],"hash":"#help"})"));
    EXPECT_EQ(new_documents, loaded) << "no new document";

    channel.reset();
    handler->clear_webview();
}

// A torn-down editor whose page is still alive: the editor built after it with
// the same command handler neither hears it nor answers it.
constexpr const char* kLoadReportingPage = R"html(<!doctype html><html><body><script>
window.invoke('report', { phase: 'load' });
</script></body></html>)html";

TEST_F(OndelInBrowser, AnOlderWebViewsPageIsNotHeardByTheNewerOne) {
    std::vector<json> reports;
    auto handler = CommandHandler::create();
    // Every report is answered with "heard", so a reply reaching a page shows up as a follow-up
    // report.
    handler->register_command("report", report_command(reports, json("heard")));
    std::vector<std::string> paths;
    auto pages = [&paths](std::string_view, ProtocolRequest request, ProtocolResponder responder) {
        paths.push_back(request.uri().path());
        ProtocolResponse response;
        response.headers.append("Content-Type", "text/html");
        response.body.assign(kLoadReportingPage,
                             kLoadReportingPage + std::string_view(kLoadReportingPage).size());
        responder(std::move(response));
    };
    auto first = build(handler, pages);
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(pump_until([&] { return reports.size() == 1; }));

    // The first editor's view stays alive, but the handler is detached from it before the second
    // editor is built with the same handler.
    handler->clear_webview();
    auto second = build(handler, pages);
    ASSERT_TRUE(second) << second.error().display();
    ASSERT_TRUE(pump_until([&] { return reports.size() == 2; }));

    // The first page, still alive, calls again; then the second.
    ASSERT_TRUE(first->evaluate_script(
        "window.invoke('report', { from: 'first', phase: 'late' })"
        ".then((r) => window.invoke('report', { from: 'first', reply: r }));"
        "fetch('/first-sent')"));
    ASSERT_TRUE(pump_until([&] {
        return std::ranges::find(paths, "/first-sent") != paths.end();
    }));
    ASSERT_TRUE(second->evaluate_script(
        "window.invoke('report', { from: 'second', phase: 'late' })"
        ".then((r) => window.invoke('report', { from: 'second', reply: r }))"));
    // Four reports are expected: the two load reports, then the second page's late call and its
    // follow-up.
    ASSERT_TRUE(pump_until([&] { return reports.size() == 4; }));
    linger();
    // The third report is the second page's, so the first page's late call never ran. Its
    // follow-up never came, so it got no reply.
    EXPECT_EQ(reports[2], json::parse(R"({"from":"second","phase":"late"})"));
    EXPECT_EQ(reports[3], json::parse(R"({"from":"second","reply":"heard"})"));
    EXPECT_EQ(reports.size(), 4u) << "nothing of the first page was run or answered";

    // The handler is detached before `first` and `second` are destroyed at the end of the test.
    handler->clear_webview();
}

}  // namespace
}  // namespace kestrane::ondel

// The builder against the recording WebView2 layer: what the web view gets,
// page messages through the run loop to reply scripts, the channel-data
// scheme, and the failures.
#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ondel/async_protocol.hpp"
#include "ondel/channel_data_store.hpp"
#include "ondel/channel_handle.hpp"
#include "ondel/init_script.hpp"
#include "ondel/ondel_builder.hpp"
#include "run_loop/oneshot.hpp"
#include "run_loop/run_loop.hpp"
#include "web_view_test_support.hpp"

namespace kestrane::ondel {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
namespace rec = webview2::recording;

// Each test gets the WebViewTest parent window and recording layer plus a run loop; the loop
// starts after the base set-up and stops before the base tear-down, so command replies queued on
// it can be pumped while the web view exists.
class OndelBuilderTest : public webview_host::testing::WebViewTest {
  protected:
    void SetUp() override {
        WebViewTest::SetUp();
        // Asserting here stops every test when the loop cannot start, since command outcomes reach
        // the page only through it.
        ASSERT_TRUE(RunLoop::init());
    }
    void TearDown() override {
        RunLoop::deinit();
        WebViewTest::TearDown();
    }

    // Consumes the builder and builds a child of the fixture's parent window; the result is the
    // new WebViewRef or the OndelError that stopped the build.
    std::expected<WebViewRef, OndelError> build(OndelBuilder builder) {
        return std::move(builder).build_as_child(webview_host::ParentWindow::win32(parent_));
    }

    // An editor-like builder: a command handler with one command and the
    // "kestrane" scheme as the start page.
    OndelBuilder editor(std::shared_ptr<CommandHandler> handler) {
        // echo gives back its arguments as the success value, so each reply script shows exactly
        // what the page sent.
        handler->register_command("echo", sync_command([](json args, DocumentRef) {
                                      return std::expected<json, json>(std::move(args));
                                  }));
        // The web context folder given here is the one the first test finds as the recorder's user
        // data folder.
        auto builder = OndelBuilder(WebContext("C:\\data")).with_command_handler(handler);
        // The builder's web view settings are moved out and the result assigned back, so earlier
        // settings are kept and the "kestrane" scheme is added; its responder never answers
        // because no test fetches from that scheme.
        builder.web_view_builder() =
            add_async_protocol(std::move(builder.web_view_builder()), "kestrane",
                               [](std::string_view, webview_host::ProtocolRequest,
                                  webview_host::ProtocolResponder) {});
        return std::move(builder).with_url("kestrane://localhost/");
    }

    // Reads the web view the recorder saw created last, which after a second build is the newer
    // page.
    static std::vector<std::string> executed() {
        return rec::Recorder::get().web_view()->executed_scripts();
    }
    static bool pump_until(const std::function<bool()>& done) {
        return webview_host::testing::pump_until(done);
    }
};

TEST_F(OndelBuilderTest, EditorWebViewGetsTheSchemesScriptsAndAnswersInvokes) {
    auto handler = CommandHandler::create();
    auto made = build(editor(handler));
    ASSERT_TRUE(made) << made.error().display();
    // Building binds the handler to the very web view the build returned.
    ASSERT_TRUE(handler->webview());
    EXPECT_TRUE(handler->webview()->same_web_view(*made));

    auto page = rec::Recorder::get().web_view();
    // The last document-created script is the init script built with true; the test without a
    // handler expects the false form.
    EXPECT_EQ(page->document_created_scripts().back(), build_init_script(true));
    // The channel-data scheme is filtered first, then the page's own scheme, each as its http
    // host.
    EXPECT_THAT(page->resource_filters(),
                ElementsAre("http://ondel-channel.*", "http://kestrane.*"));
    EXPECT_EQ(rec::Recorder::get().user_data_folder(), "C:\\data");
    EXPECT_THAT(rec::Recorder::get().calls_starting_with("CoreWebView2.Navigate"),
                ElementsAre("CoreWebView2.Navigate(http://kestrane.localhost/)"));

    // The object form names cmd, the success callback 7, the error callback 8 and the arguments
    // under inner; the reply calls callback 7 with those arguments.
    ASSERT_EQ(page->raise_web_message("http://kestrane.localhost/index.html",
                                      R"({"cmd":"echo","callback":7,"error":8,"inner":{"a":1}})"),
              webview2::kOk);
    // Raising the message only queues the command, so no script has run until the loop is pumped.
    EXPECT_TRUE(executed().empty()) << "the task runs later, from the run loop";
    ASSERT_TRUE(pump_until([] { return !executed().empty(); }));
    EXPECT_THAT(executed(), ElementsAre(R"(window.__ONDEL_INTERNALS__.invoke[7]({"a":1}))"));

    // Another origin (a page navigated to elsewhere, a frame) is not heard.
    page->raise_web_message("http://evil.example/", R"(["echo",9,10,{}])");
    // Had the message from the other origin been answered, it would have been the second script
    // and held invoke[9]; the second is invoke[11], so only the page's own origin is heard.
    page->raise_web_message("http://kestrane.localhost/", R"(["echo",11,12,{}])");
    ASSERT_TRUE(pump_until([] { return executed().size() == 2; }));
    EXPECT_EQ(executed().back(), "window.__ONDEL_INTERNALS__.invoke[11]({})");

    // Unbinds the handler so it no longer holds this test's web view.
    handler->clear_webview();
}

// Navigations that leave the document in place (a download or a 204 answer,
// a fragment) keep the page's pending calls, its channels and the editor's;
// only a new document ends them, before any of its scripts run.
TEST_F(OndelBuilderTest, OnlyANewDocumentEndsThePagesCallsAndChannels) {
    auto handler = CommandHandler::create();
    // Holds the sender of the current wait call, so the test chooses when it ends and with what.
    std::optional<OneShotSender<CommandOutcome>> pending;
    handler->register_command("wait", async_command([&pending](json, DocumentRef) {
                                  auto [tx, rx] = oneshot<CommandOutcome>();
                                  pending.emplace(std::move(tx));
                                  // The command's future waits on the receiver; if the sender is
                                  // dropped without sending, receive yields nothing and the call
                                  // fails with "gone".
                                  return [](OneShotReceiver<CommandOutcome> receiver)
                                             -> Future<CommandOutcome> {
                                      auto outcome = co_await std::move(receiver).receive();
                                      co_return outcome.value_or(std::unexpected(json("gone")));
                                  }(std::move(rx));
                              }));
    auto builder = editor(handler);
    std::vector<std::uint64_t> new_documents;  // the generation each one saw
    std::optional<WebViewRef> made_ref;
    // Records the document generation each time the builder reports a new document; it records 0
    // while made_ref is still empty.
    builder.web_view_builder().new_document_handler = [&] {
        new_documents.push_back(made_ref ? made_ref->document_generation() : 0);
    };
    auto made = build(std::move(builder));
    ASSERT_TRUE(made);
    made_ref = *made;
    auto page = rec::Recorder::get().web_view();
    // The first navigation makes a new document, which the handler hears of once.
    EXPECT_TRUE(page->navigate_page("http://kestrane.localhost/", rec::NavigationOutcome::NewDocument)
                    .committed);
    ASSERT_EQ(new_documents.size(), 1u);

    // The channel is tied to the document shown after that first navigation.
    auto channel = ChannelHandle::from_args(json{{"channel", "__CHANNEL__:3"}}, "channel",
                                            DocumentRef::current(*made));
    ASSERT_TRUE(channel);
    page->raise_web_message("http://kestrane.localhost/", R"(["wait",1,2,{}])");
    ASSERT_TRUE(pump_until([&] { return pending.has_value(); }));

    // Neither the download, which never commits, nor the fragment jump, which stays in the same
    // document, reports a new document.
    const auto download = page->navigate_page("http://kestrane.localhost/support.zip",
                                              rec::NavigationOutcome::NotCommitted);
    EXPECT_FALSE(download.committed);
    EXPECT_FALSE(page->navigate_page("http://kestrane.localhost/#settings",
                                     rec::NavigationOutcome::SameDocument)
                     .committed);
    EXPECT_EQ(new_documents.size(), 1u);
    EXPECT_TRUE(channel->send(json(1))) << "the page's channel still works";
    // The pending call still answers into the document that made it, through its callback 1.
    pending->send(json("done"));
    ASSERT_TRUE(pump_until([] { return executed().size() == 2; }));
    EXPECT_EQ(executed().back(), R"(window.__ONDEL_INTERNALS__.invoke[1]("done"))");

    // A reload: a new document with the same address.
    pending.reset();
    page->raise_web_message("http://kestrane.localhost/#settings", R"(["wait",3,4,{}])");
    ASSERT_TRUE(pump_until([&] { return pending.has_value(); }));
    // A reload commits a new document at the same address, and the generation moves before the
    // editor's handler runs, so its second entry is larger than the first.
    EXPECT_TRUE(page->navigate_page("http://kestrane.localhost/#settings",
                                    rec::NavigationOutcome::NewDocument)
                    .committed);
    ASSERT_EQ(new_documents.size(), 2u);
    EXPECT_GT(new_documents.back(), new_documents.front())
        << "the generation has moved when the editor hears of the new document";
    // The channel belonged to the old document, so it no longer sends.
    EXPECT_FALSE(channel->send(json(2)));
    // Completing the old document's call after the reload yields no script: the count stays at 2.
    pending->send(json("late"));
    webview_host::testing::pump_pending();
    EXPECT_EQ(executed().size(), 2u) << "nothing of the old document reaches the new one";

    // A source change that reports a new document counts on its own.
    page->raise_source_changed("http://kestrane.localhost/other.html", true);
    EXPECT_EQ(new_documents.size(), 3u);
    // Drops the test's own strong copy before unbinding the handler.
    made_ref.reset();
    handler->clear_webview();
}

// A torn-down editor's page that is still alive is not heard by the editor
// built after it, and does not get its replies.
TEST_F(OndelBuilderTest, MessagesOfAnOlderWebViewAreNotAnsweredIntoTheNewerOne) {
    auto handler = CommandHandler::create();
    auto first = build(editor(handler));
    ASSERT_TRUE(first);
    auto first_page = rec::Recorder::get().web_view();
    // Unbinding frees the handler to be bound by the next build, which the recorder records as a
    // different web view.
    handler->clear_webview();
    auto second = build(editor(handler));
    ASSERT_TRUE(second);
    auto second_page = rec::Recorder::get().web_view();
    ASSERT_NE(first_page, second_page);
    ASSERT_TRUE(handler->webview()->same_web_view(*second));

    // Both pages send echo; only the second page's message may produce a reply, and only into the
    // second page.
    first_page->raise_web_message("http://kestrane.localhost/", R"(["echo",1,2,{"from":1}])");
    second_page->raise_web_message("http://kestrane.localhost/", R"(["echo",3,4,{"from":2}])");
    ASSERT_TRUE(pump_until([&] { return !second_page->executed_scripts().empty(); }));
    // After the second page's reply, pending work is flushed so a late reply from the first page
    // would show up too.
    webview_host::testing::pump_pending();
    EXPECT_THAT(second_page->executed_scripts(),
                ElementsAre(R"(window.__ONDEL_INTERNALS__.invoke[3]({"from":2}))"));
    EXPECT_TRUE(first_page->executed_scripts().empty());
    handler->clear_webview();
}

TEST_F(OndelBuilderTest, ChannelDataSchemeServesItsOwnParkedPayloadsOnce) {
    auto made = build(OndelBuilder(WebContext("C:\\data")).with_html("<p>editor</p>"));
    ASSERT_TRUE(made);
    // The store is shared by all web views; each payload is parked under a fresh data id together
    // with the id of the web view that may fetch it.
    auto& store = ChannelDataStore::global();
    const auto id = store.take_data_id();
    store.put(id, {ChannelData::Kind::Json, "[1,2]"}, made->id());
    // Parked by another editor's web view: this page cannot fetch it by id.
    const auto foreign_id = store.take_data_id();
    // Any owner id other than this web view's id stands for another editor; adding 1000 gives one.
    const std::uint64_t foreign_owner = made->id() + 1000;
    store.put(foreign_id, {ChannelData::Kind::Json, "[3]"}, foreign_owner);
    auto page = rec::Recorder::get().web_view();
    // Each fetch is a GET to the channel-data host with the data id in X-Channel-Data-Id; it waits
    // until the request has a response and returns its status code.
    auto fetch = [&](std::uint32_t data_id) {
        auto request = std::make_shared<rec::RecordedResourceRequest>(
            rec::PageRequest{"http://ondel-channel.localhost/fetch",
                             "GET",
                             {{"X-Channel-Data-Id", std::to_string(data_id)}},
                             std::nullopt});
        EXPECT_EQ(page->raise_web_resource_requested(request), webview2::kOk);
        EXPECT_TRUE(pump_until([&] { return request->response() != nullptr; }));
        return request->response()->status_code;
    };
    // A payload parked for another owner answers 404 here; the page's own payload answers 200 once
    // and 404 after, as fetching removes it.
    EXPECT_EQ(fetch(foreign_id), 404);
    EXPECT_EQ(fetch(id), 200);
    EXPECT_EQ(fetch(id), 404);
    // The 404 left the foreign payload in place, so its owner can still take it.
    EXPECT_TRUE(store.take(foreign_id, foreign_owner)) << "left for its owner";
}

TEST_F(OndelBuilderTest, WithoutCommandHandlerThePageHasNoInvokeAndMessagesAreIgnored) {
    auto made = build(OndelBuilder(WebContext("C:\\data")).with_url("https://example.com/"));
    ASSERT_TRUE(made) << made.error().display();
    auto page = rec::Recorder::get().web_view();
    // With no command handler the init script is the false form, and page messages produce no
    // script.
    EXPECT_EQ(page->document_created_scripts().back(), build_init_script(false));
    page->raise_web_message("https://example.com/", R"(["echo",1,2])");
    webview_host::testing::pump_pending();
    EXPECT_TRUE(executed().empty());
}

TEST_F(OndelBuilderTest, SecondCommandHandlerIsTheOneBoundAndHeard) {
    auto first = CommandHandler::create();
    auto second = CommandHandler::create();
    // The second with_command_handler replaces the first, and HTML set after a URL does not
    // replace that URL.
    auto builder = editor(first).with_command_handler(second).with_html("<p>unused</p>");
    auto made = build(std::move(builder));
    ASSERT_TRUE(made);
    EXPECT_FALSE(first->webview());
    ASSERT_TRUE(second->webview());
    EXPECT_THAT(rec::Recorder::get().calls_starting_with("CoreWebView2.Navigate"),
                ElementsAre("CoreWebView2.Navigate(http://kestrane.localhost/)"))
        << "the URL wins over HTML set after it";
    // echo was registered only on the first handler, so the bound one answers through the error
    // callback 2 with "Command not found".
    rec::Recorder::get().web_view()->raise_web_message("http://kestrane.localhost/",
                                                       R"(["echo",1,2,{}])");
    ASSERT_TRUE(pump_until([] { return !executed().empty(); }));
    EXPECT_EQ(executed().front(),
              R"(window.__ONDEL_INTERNALS__.invoke[2](new Error("Command not found: echo")))");
    second->clear_webview();
}

TEST_F(OndelBuilderTest, DuplicateChannelSchemeFailsTheBuildAndBindsNoHandler) {
    auto handler = CommandHandler::create();
    auto builder = OndelBuilder(WebContext("C:\\data")).with_command_handler(handler);
    // The builder adds its own "ondel-channel" scheme, so adding one here makes a duplicate that
    // fails the build.
    builder.web_view_builder() = add_async_protocol(
        std::move(builder.web_view_builder()), "ondel-channel",
        [](std::string_view, webview_host::ProtocolRequest, webview_host::ProtocolResponder) {});
    auto made = build(std::move(builder).with_html("<p>x</p>"));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().display(),
              "WebView error: Duplicate custom protocol 'ondel-channel' registered on the "
              "WebViewBuilder");
    EXPECT_FALSE(handler->webview());
    // A use count of 1 means the failed build kept no reference to the handler, and the child
    // count of 0 means it left no window under the parent.
    EXPECT_EQ(handler.use_count(), 1) << "the failed build let go of the handler";
    EXPECT_EQ(webview_host::testing::child_count(parent_), 0);
}

TEST_F(OndelBuilderTest, UnreadableArchiveIsAnIoError) {
    // Seven bytes that are not a ZIP archive make serve_zip fail with the Io kind, whose display
    // and debug texts begin with the Io prefixes.
    const std::uint8_t not_a_zip[] = {'n', 'o', 't', ' ', 'z', 'i', 'p'};
    auto served = OndelBuilder(WebContext("C:\\data")).serve_zip("kestrane", not_a_zip);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().kind(), OndelError::Kind::Io);
    EXPECT_TRUE(served.error().display().starts_with("IO error: "));
    EXPECT_TRUE(served.error().debug().starts_with("Io(\""));
}

TEST(EditorOrigin, CustomSchemesMapToTheirHttpHost) {
    webview_host::WebViewBuilder builder;
    // A builder with no URL has the origin about:blank.
    EXPECT_EQ(editor_origin(builder), "about:blank");
    builder = add_async_protocol(std::move(builder), "kestrane", nullptr);
    builder.url = "kestrane://localhost/index.html";
    // A URL in a registered custom scheme maps to http or, with https_scheme, https on the host
    // named by the scheme plus .localhost.
    EXPECT_EQ(editor_origin(builder), "http://kestrane.localhost");
    builder.https_scheme = true;
    EXPECT_EQ(editor_origin(builder), "https://kestrane.localhost");
    // An ordinary URL keeps its scheme and port, has its host lowercased, and loses path and
    // query.
    builder.url = "https://Example.com:8443/x?y";
    EXPECT_EQ(editor_origin(builder), "https://example.com:8443");
}

}  // namespace
}  // namespace kestrane::ondel

// The recording layer itself: completions arrive only through the thread's
// messages, and the page's events raised from another thread run on the web
// view's thread.

#include <gmock/gmock.h>

#include <thread>

#include "web_view_test_support.hpp"

namespace kestrane::webview_host::testing {
namespace {

// The completion callback of `create_environment_with_options` must not run during the call
// itself. It runs only once `pump_until` dispatches the thread's messages, and the recorder keeps
// the same environment object that the callback received.
TEST_F(WebViewTest, RecordingLayerDeliversThroughTheThreadsMessages) {
    bool completed = false;
    std::shared_ptr<webview2::Environment> environment;
    const auto failure = webview2::create_environment_with_options(
        std::nullopt, "", {},
        [&](webview2::HResult code, std::shared_ptr<webview2::Environment> made) {
            EXPECT_EQ(code, webview2::kOk);
            environment = std::move(made);
            completed = true;
        });
    ASSERT_FALSE(failure);
    EXPECT_FALSE(completed);  // not before the thread dispatches its messages
    ASSERT_TRUE(pump_until([&] { return completed; }));
    ASSERT_TRUE(environment);
    EXPECT_EQ(rec::Recorder::get().environment(), environment);
}

// The event is posted from a second thread and joined before any pumping. The handler therefore
// cannot run inside `post_web_resource_requested`, and it has to wait until the test thread
// dispatches its messages.
TEST_F(WebViewTest, RecordingLayerRaisesRequestsPostedFromAnotherThread) {
    auto made = create(editor_builder());
    ASSERT_TRUE(made);
    auto page = rec::Recorder::get().web_view();
    DWORD handled_on = 0;
    webview2::EventToken token = 0;
    ASSERT_EQ(page->add_web_resource_requested(
                  [&](const std::shared_ptr<webview2::CoreWebView2>&,
                      const std::shared_ptr<webview2::WebResourceRequestedEventArgs>& args) {
                      handled_on = ::GetCurrentThreadId();
                      std::shared_ptr<webview2::WebResourceRequest> request;
                      EXPECT_EQ(args->request(request), webview2::kOk);
                      std::string uri;
                      request->uri(uri);
                      EXPECT_EQ(uri, "http://kestrane.localhost/a");
                      return webview2::kOk;
                  },
                  token),
              webview2::kOk);
    auto args = std::make_shared<rec::RecordedResourceRequest>(
        rec::PageRequest{"http://kestrane.localhost/a", "GET", {}, std::nullopt});
    std::thread other([&] { EXPECT_TRUE(page->post_web_resource_requested(args)); });
    other.join();
    ASSERT_TRUE(pump_until([&] { return handled_on != 0; }));
    // Comparing thread ids shows the handler ran on the web view's thread and not on the posting
    // one.
    EXPECT_EQ(handled_on, ::GetCurrentThreadId());
}

}  // namespace
}  // namespace kestrane::webview_host::testing

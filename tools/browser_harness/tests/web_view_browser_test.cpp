// The web view host over a real browser: web views built by
// WebView::create_as_child inside a test window, with the host's own
// controller set-up, page-message and window code, shown in headless Chromium
// through the browser harness.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser_harness/message_pump.hpp"
#include "browser_harness/test_window.hpp"
#include "browser_harness/webview2_chromium.hpp"
#include "webview_host/web_view.hpp"
#include "webview_host/web_view_builder.hpp"

namespace host = kestrane::webview_host;
using namespace std::chrono_literals;

namespace {

using kestrane::browser_harness::pump_until;

host::WebViewBounds physical(std::uint32_t width, std::uint32_t height) {
    return {host::PhysicalPosition{0, 0}, host::PhysicalSize{width, height}};
}

class WebViewInBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        parent_ = kestrane::browser_harness::create_test_window(1000, 700);
        ASSERT_NE(parent_, nullptr);
    }

    void TearDown() override {
        web_view_.reset();
        DestroyWindow(parent_);
    }

    // A builder with two scripts in order and a handler that keeps every
    // page message.
    host::WebViewBuilder builder() {
        host::WebViewBuilder builder;
        builder.add_init_script("window.order = ['first'];", false);
        builder.add_init_script("window.order.push('second');", false);
        builder.ipc_handler = [this](host::ProtocolRequest request) {
            const auto& body = request.body();
            messages_.emplace_back(body.begin(), body.end());
        };
        builder.bounds = physical(640, 400);
        return builder;
    }

    void create(host::WebViewBuilder builder) {
        auto created =
            host::WebView::create_as_child(std::move(builder), host::ParentWindow::win32(parent_));
        ASSERT_TRUE(created.has_value()) << created.error().message();
        web_view_ = std::move(*created);
    }

    // Runs `expression` in the page and waits for the page to post its value.
    std::string page_value(const std::string& expression) {
        const auto before = messages_.size();
        EXPECT_TRUE(web_view_->evaluate_script("ipc.postMessage(String(" + expression + "))"));
        EXPECT_TRUE(pump_until([&] { return messages_.size() > before; }));
        return messages_.size() > before ? messages_.back() : std::string();
    }

    // Serves `html` at http://page.localhost/ through the browser control's
    // own request event (the host's custom schemes are not involved).
    void serve_page(std::string html) {
        namespace wv = kestrane::webview2;
        const auto& core = web_view_->webview();
        ASSERT_EQ(core->add_web_resource_requested_filter("http://page.localhost/*",
                                                          wv::WebResourceContext::All),
                  wv::kOk);
        wv::EventToken token = 0;
        ASSERT_EQ(
            core->add_web_resource_requested(
                [environment = web_view_->environment(), html](
                    const auto&, const std::shared_ptr<wv::WebResourceRequestedEventArgs>& args) {
                    std::shared_ptr<wv::WebResourceResponse> response;
                    const auto* bytes = reinterpret_cast<const std::byte*>(html.data());
                    environment->create_web_resource_response(
                        std::make_shared<wv::MemoryStream>(
                            std::vector<std::byte>(bytes, bytes + html.size())),
                        200, "OK", "content-type: text/html\n", response);
                    return args->set_response(response);
                },
                token),
            wv::kOk);
    }

    bool wait_for_messages(std::size_t count) {
        return pump_until([&] { return messages_.size() >= count; });
    }

    HWND parent_ = nullptr;
    std::unique_ptr<host::WebView> web_view_;
    std::vector<std::string> messages_;
};

TEST_F(WebViewInBrowserTest, APageGetsTheScriptsInOrderItsMessagesItsBoundsAndAReload) {
    kestrane::browser_harness::clear_recorded_calls();
    auto web = builder();
    web.html = "<script>ipc.postMessage('start')</script>";
    create(std::move(web));
    ASSERT_TRUE(wait_for_messages(1));
    serve_page(
        "<script>"
        "order.push('page');"
        "chrome.webview.postMessage({not: 'a string'});"
        "ipc.postMessage(order.join());"
        "</script>");
    ASSERT_TRUE(web_view_->evaluate_script("location.href = 'http://page.localhost/'"));

    // The object posted first fails the string read, whose failure goes back
    // to the browser control, and never reaches the handler; the string
    // after it does.
    ASSERT_TRUE(wait_for_messages(2));
    EXPECT_EQ(messages_, (std::vector<std::string>{"start", "first,second,page"}));
    const auto calls = kestrane::browser_harness::recorded_calls();
    EXPECT_EQ(
        std::count(calls.begin(), calls.end(), "WebMessageReceived handler failed with 0x80070057"),
        1);

    EXPECT_TRUE(web_view_->evaluate_script("throw new Error('thrown in the page')"));
    EXPECT_EQ(page_value("innerWidth"), "640");
    ASSERT_TRUE(web_view_->set_bounds(physical(375, 250)));
    EXPECT_EQ(page_value("[innerWidth, innerHeight]"), "375,250");

    // A reload runs the document-created scripts again.
    const auto before = messages_.size();
    ASSERT_TRUE(web_view_->evaluate_script("location.reload()"));
    ASSERT_TRUE(wait_for_messages(before + 1));
    EXPECT_EQ(messages_[before], "first,second,page");
}

TEST_F(WebViewInBrowserTest, HtmlContentRunsAfterTheScripts) {
    auto web = builder();
    web.html = "<p id=text>HTML content</p><script>ipc.postMessage('html ' + order)</script>";
    create(std::move(web));

    ASSERT_TRUE(wait_for_messages(1));
    EXPECT_EQ(messages_[0], "html first,second");
    EXPECT_EQ(page_value("document.getElementById('text').textContent"), "HTML content");
}

}  // namespace

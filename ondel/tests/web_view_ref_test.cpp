/*
 * Tests WebViewRef, DocumentRef and OndelError, wrapping a RecordingWebView whose shared log shows
 * what reached the core. A call from a thread other than the creating one throws OndelPanic before
 * anything is logged, and failure text from the core comes back as a web-view OndelError. Strong
 * copies share one core and one document generation; weak references and DocumentRefs keep nothing
 * alive.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ondel/ondel_error.hpp"
#include "ondel/ondel_panic.hpp"
#include "ondel/web_view_ref.hpp"
#include "recording_web_view.hpp"

namespace kestrane::ondel {
namespace {

using testing::RecordedWebView;

// The panic stops the call before the core sees it, which is why the log stays empty; after that
// the owning thread can still use the same reference.
TEST(WebViewRef, OperationsFromAnotherThreadStopAndRunNothing) {
    RecordedWebView web;
    std::string stop;
    std::thread([&] {
        try {
            (void)web.ref->evaluate_script("1");
        } catch (const OndelPanic& e) {
            stop = e.what();
        }
        EXPECT_THROW((void)web.ref->focus(), OndelPanic);
    }).join();
    EXPECT_EQ(stop,
              "WebViewRef::evaluate_script called from a thread other than the one the web view "
              "was created on");
    EXPECT_TRUE(web.log->scripts.empty());
    EXPECT_EQ(web.log->focus_calls, 0);
    ASSERT_TRUE(web.ref->evaluate_script("2"));
    EXPECT_EQ(web.log->scripts, std::vector<std::string>{"2"});
}

TEST(WebViewRef, HostFailuresBecomeWebViewErrors) {
    RecordedWebView web;
    // With fail_with set, each core operation returns that text, and WebViewRef wraps it as a
    // web-view error whose display text adds the "WebView error: " prefix.
    web.log->fail_with = "WebView2 error: 0x80004005";
    auto result = web.ref->evaluate_script("x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), OndelError::web_view("WebView2 error: 0x80004005"));
    EXPECT_EQ(result.error().display(), "WebView error: WebView2 error: 0x80004005");
    EXPECT_FALSE(web.ref->focus());
}

// The core is destroyed only when the last strong copy goes; resetting ref alone leaves copy
// holding it, so weak.lock() still succeeds.
TEST(WebViewRef, WeakReferenceYieldsOnlyWhileAStrongCopyLives) {
    RecordedWebView web;
    auto weak = web.ref->downgrade();
    auto copy = *web.ref;
    web.ref.reset();
    ASSERT_TRUE(weak.lock().has_value());
    EXPECT_FALSE(web.log->destroyed);
    { auto gone = std::move(copy); }
    EXPECT_TRUE(web.log->destroyed);
    EXPECT_FALSE(weak.lock().has_value());
    EXPECT_TRUE(weak.expired());
}

// Advancing through one copy shows in the other, so the generation lives in the shared state
// rather than in each copy.
TEST(WebViewRef, CopiesShareOneDocumentGeneration) {
    RecordedWebView web;
    auto copy = *web.ref;
    EXPECT_EQ(copy.document_generation(), 0u);
    web.ref->advance_document_generation();
    EXPECT_EQ(copy.document_generation(), 1u);
    EXPECT_TRUE(copy.same_web_view(*web.ref));
    RecordedWebView other;
    EXPECT_FALSE(copy.same_web_view(*other.ref));
    EXPECT_NE(copy.id(), other.ref->id());
}

// A DocumentRef holds the generation it was taken at: lock() fails once that moves on, while
// web_view() still gives the view until it is destroyed.
TEST(DocumentRef, YieldsTheWebViewOnlyWhileItShowsThatDocumentAndKeepsNothingAlive) {
    RecordedWebView web;
    const auto first = DocumentRef::current(*web.ref);
    EXPECT_EQ(first.generation(), 0u);
    ASSERT_TRUE(first.lock());
    EXPECT_TRUE(first.lock()->same_web_view(*web.ref));

    web.ref->advance_document_generation();
    EXPECT_FALSE(first.lock()) << "another document now";
    ASSERT_TRUE(first.web_view()) << "the web view itself is still there";
    const auto second = DocumentRef::current(*web.ref);
    EXPECT_EQ(second.generation(), 1u);
    EXPECT_TRUE(second.lock());

    bool stopped = false;
    std::thread([&] {
        try {
            (void)second.lock();
        } catch (const OndelPanic&) {
            stopped = true;
        }
    }).join();
    EXPECT_TRUE(stopped) << "another thread may not use it";
    web.ref.reset();
    EXPECT_TRUE(web.log->destroyed);
    EXPECT_FALSE(second.lock());
    EXPECT_FALSE(second.web_view());
    EXPECT_FALSE(DocumentRef().web_view());
}

TEST(OndelError, DisplayAndDebugTexts) {
    const auto web = OndelError::web_view("Duplicate \"x\"\\\n");
    EXPECT_EQ(web.display(), "WebView error: Duplicate \"x\"\\\n");
    EXPECT_EQ(web.debug(), R"(WebView("Duplicate \"x\"\\\n"))");
    const auto io =
        OndelError::io("archive is not a ZIP file", "InvalidArchive(\"no end record\")");
    EXPECT_EQ(io.display(), "IO error: archive is not a ZIP file");
    EXPECT_EQ(io.debug(), "Io(InvalidArchive(\"no end record\"))");
    EXPECT_EQ(quoted_debug_text(std::string("a\x01\t", 3)), "\"a\\u{1}\\t\"");
}

}  // namespace
}  // namespace kestrane::ondel

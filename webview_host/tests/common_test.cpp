/*
 * Unit tests of the platform-free helpers: custom-scheme URL mapping, base36 ids, browser
 * arguments, builder defaults, bounds scaling and error texts, each pinned by exact expected
 * values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "webview_host/base36_time_id.hpp"
#include "webview_host/host_error.hpp"
#include "webview_host/url_helpers.hpp"
#include "webview_host/web_view_bounds.hpp"
#include "webview_host/web_view_builder.hpp"

namespace kestrane::webview_host {
namespace {

TEST(UrlHelpers, MapCustomSchemesOntoInterceptHosts) {
    struct Case {
        const char* url;
        bool https;
        const char* name;
        const char* mapped;
    };
    const Case cases[] = {
        {"kestrane://localhost/", false, "kestrane", "http://kestrane.localhost/"},
        {"kestrane://localhost/", true, "kestrane", "https://kestrane.localhost/"},
        {"https://example.com/", false, "kestrane", "https://example.com/"},
        // Every occurrence, left to right.
        {"kestrane://a/?next=kestrane://b", false, "kestrane",
         "http://kestrane.a/?next=http://kestrane.b"},
        {"", false, "kestrane", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(to_custom_protocol_url(c.url, intercept_scheme(c.https), c.name), c.mapped);
        EXPECT_EQ(from_custom_protocol_url(c.mapped, intercept_scheme(c.https), c.name), c.url);
    }
    EXPECT_EQ(from_custom_protocol_url("http://kestrane.localhost/assets/a.js", "http", "kestrane"),
              "kestrane://localhost/assets/a.js");
}

// Matches are taken left to right and the scan resumes after each replacement, so "aaa" gives
// "ba", not "bb"; an empty pattern leaves the text as it is.
TEST(UrlHelpers, ReplaceAllDoesNotOverlap) {
    EXPECT_EQ(replace_all("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(replace_all("xyz", "q", "b"), "xyz");
    EXPECT_EQ(replace_all("xyz", "", "b"), "xyz");
}

TEST(UrlHelpers, FilterAndMatch) {
    EXPECT_EQ(custom_protocol_filter("http", "kestrane"), "http://kestrane.*");
    EXPECT_EQ(custom_protocol_filter("https", "ondel-channel"), "https://ondel-channel.*");
    struct Case {
        const char* uri;
        bool matches;
    };
    const Case cases[] = {
        {"http://kestrane.localhost/", true},
        {"http://kestrane.", true},
        {"http://kestrane", false},
        {"http://kestranex.localhost/", false},
        {"https://kestrane.localhost/", false},
        {"HTTP://kestrane.localhost/", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(custom_protocol_uri_matches(c.uri, "http", "kestrane"), c.matches) << c.uri;
}

// Digits are 0-9 then upper-case A-Z, most significant first: 35 is "Z" and 36 is "10"; the
// largest 64-bit value needs 13 digits.
TEST(Base36, DigitsMostSignificantFirst) {
    EXPECT_EQ(base36(0), "0");
    EXPECT_EQ(base36(35), "Z");
    EXPECT_EQ(base36(36), "10");
    EXPECT_EQ(base36(1'700'000'000'000ULL), "LOYW3V28");
    EXPECT_EQ(base36(std::numeric_limits<std::uint64_t>::max()), "3W5E11264SGSF");
    const std::string now = base36_time_id();
    EXPECT_GE(now.size(), 8u);
    EXPECT_EQ(now.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
}

// The size check pins the default switches. Autoplay adds its switch by default and the proxy
// switch comes after it, with the port kept as given ("08080" stays so); browser_args, once set,
// replaces everything, defaults and proxy included.
TEST(BrowserArguments, DefaultsProxyAndOverride) {
    const std::string base = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
    EXPECT_EQ(base.size(), 62u);
    WebViewBuilder builder;
    EXPECT_EQ(browser_arguments(builder), base + " --autoplay-policy=no-user-gesture-required");
    builder.autoplay = false;
    EXPECT_EQ(browser_arguments(builder), base);
    builder.proxy = BrowserProxy{BrowserProxy::Kind::Socks5, "h", "1080"};
    EXPECT_EQ(browser_arguments(builder), base + " --proxy-server=socks5://h:1080");
    builder.proxy = BrowserProxy{BrowserProxy::Kind::Http, "proxy.local", "08080"};
    builder.autoplay = true;
    EXPECT_EQ(browser_arguments(builder), base +
                                              " --autoplay-policy=no-user-gesture-required"
                                              " --proxy-server=http://proxy.local:08080");
    builder.browser_args = "--custom";
    EXPECT_EQ(browser_arguments(builder), "--custom");
}

TEST(Builder, InitScriptsAndDefaults) {
    WebViewBuilder builder;
    // The empty script is dropped, so three calls leave two entries; each call returns the
    // builder, so they chain.
    builder.add_init_script("", true).add_init_script("a()", true).add_init_script("b()", false);
    ASSERT_EQ(builder.init_scripts.size(), 2u);
    EXPECT_EQ(builder.init_scripts[0].script, "a()");
    EXPECT_TRUE(builder.init_scripts[0].main_frame_only);
    EXPECT_FALSE(builder.init_scripts[1].main_frame_only);
    ASSERT_TRUE(builder.bounds);
    EXPECT_EQ(creation_rect(*builder.bounds, 1.0), (PixelRect{0, 0, 200, 200}));
    EXPECT_TRUE(builder.visible);
    EXPECT_TRUE(builder.autoplay);
    EXPECT_TRUE(builder.focused);
    EXPECT_TRUE(builder.default_context_menus);
    EXPECT_TRUE(builder.browser_accelerator_keys);
    EXPECT_FALSE(builder.clipboard);
}

// Logical values are multiplied by the scale, rounded half away from zero and clamped to the
// 32-bit signed range; the 120 DPI case implies a scale of 1.25, so 10 becomes 12.5 and then 13.
// Only a negative size differs: creation clamps it to 0, resize keeps it. NaN becomes 0, infinity
// the maximum.
TEST(Bounds, ScaledRoundedAndClamped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        WebViewBounds bounds;
        double scale;
        PixelRect at_creation;
        PixelRect on_resize;
    };
    const Case cases[] = {
        {"logical at 120 DPI, 12.5 rounds up",
         {LogicalPosition{10, 20}, LogicalSize{300, 200}},
         scale_for_dpi(120),
         {13, 25, 375, 250},
         {13, 25, 375, 250}},
        {"logical 200 x 200 at 144 DPI",
         {LogicalPosition{0, 0}, LogicalSize{200, 200}},
         scale_for_dpi(144),
         {0, 0, 300, 300},
         {0, 0, 300, 300}},
        {"halves away from zero",
         {LogicalPosition{-0.5, 0.5}, LogicalSize{2.5, 1.5}},
         1.0,
         {-1, 1, 3, 2},
         {-1, 1, 3, 2}},
        {"physical width above the signed range",
         {PhysicalPosition{-5, 7}, PhysicalSize{4000000000u, 10}},
         1.0,
         {-5, 7, 2147483647, 10},
         {-5, 7, 2147483647, 10}},
        {"negative logical size",
         {LogicalPosition{0, 0}, LogicalSize{-10, -20}},
         1.0,
         {0, 0, 0, 0},
         {0, 0, -10, -20}},
        {"huge and NaN logical values",
         {LogicalPosition{1e12, nan}, LogicalSize{inf, nan}},
         1.0,
         {2147483647, 0, 2147483647, 0},
         {2147483647, 0, 2147483647, 0}},
        {"very negative position",
         {LogicalPosition{-1e12, 0}, LogicalSize{1, 1}},
         2.0,
         {-2147483647 - 1, 0, 2, 2},
         {-2147483647 - 1, 0, 2, 2}},
        {"physical values ignore the scale",
         {PhysicalPosition{3, 4}, PhysicalSize{5, 6}},
         0.0,
         {3, 4, 5, 6},
         {3, 4, 5, 6}},
    };
    // Both functions are checked on every case, so where they differ shows case by case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(creation_rect(c.bounds, c.scale), c.at_creation);
        EXPECT_EQ(resize_rect(c.bounds, c.scale), c.on_resize);
    }
}

// A logical position with a scale of zero, NaN or a denormal aborts with a "scale factor" message,
// even when the size is physical. The threadsafe style runs the dying statement in a freshly
// started copy of the test binary.
TEST(BoundsDeathTest, LogicalValuesNeedANormalScale) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const WebViewBounds logical{LogicalPosition{1, 1}, PhysicalSize{1, 1}};
    EXPECT_DEATH(creation_rect(logical, 0.0), "scale factor");
    EXPECT_DEATH(resize_rect(logical, std::numeric_limits<double>::quiet_NaN()), "scale factor");
    EXPECT_DEATH(resize_rect(logical, std::numeric_limits<double>::denorm_min()), "scale factor");
}

// Only the WebView2 and IO kinds prefix their text; an HTTP error's message is its text alone.
TEST(HostError, DisplayTexts) {
    EXPECT_EQ(HostError::webview2("0x80004005: Unspecified error").message(),
              "WebView2 error: 0x80004005: Unspecified error");
    EXPECT_EQ(HostError::http("invalid HTTP method").message(), "invalid HTTP method");
    EXPECT_EQ(HostError::io("No such file").message(), "IO error: No such file");
    EXPECT_EQ(HostError::unsupported_window_handle().message(),
              "the window handle kind is not supported");
    EXPECT_EQ(HostError::duplicate_custom_protocol("kestrane").message(),
              "Duplicate custom protocol 'kestrane' registered on the WebViewBuilder");
}

}  // namespace
}  // namespace kestrane::webview_host

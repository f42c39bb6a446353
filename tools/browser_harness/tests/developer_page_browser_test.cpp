// The editor end to end: the browser-test DLL in the test host under Wine,
// its plug-in without GUI content, whose editor (the built-in developer page)
// runs in headless Chromium. The page is driven as a user drives it: DevTools
// input events at its elements' positions, from this program's own
// connection to the browser.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "browser_harness/browser_plugin.hpp"
#include "editor_page.hpp"

namespace bh = kestrane::browser_harness;
namespace th = kestrane::test_host;
using bh::Json;
using bh::pump_until;
using kestrane::editor_tests::EditorPage;
using kestrane::editor_tests::page_target_exists;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPageTitle = "Kelvra Builtin Dev UI";

class EditorInBrowser : public kestrane::editor_tests::PluginEditorTest {
  protected:
    EditorInBrowser() : PluginEditorTest(bh::kDeveloperPagePluginId) {}

    // show; then the page, loaded.
    EditorPage open_editor() {
        return open_page(kestrane::editor_tests::titled(kPageTitle),
                         "titled " + std::string(kPageTitle),
                         "document.querySelectorAll('#params .row').length === 5");
    }
};

TEST_F(EditorInBrowser, OpensWithTheParametersThenSendsADragToTheHostAndTakesTheHostsValues) {
    EditorPage page = open_editor();
    EXPECT_EQ(page.evaluate("[...document.querySelectorAll('#params label')].map((l) => "
                            "l.htmlFor).join()"),
              "param-1,param-2,param-7,param-4,param-5");
    EXPECT_EQ(page.evaluate("document.getElementById('title').textContent"),
              "Kestrane Developer Page");
    const auto folder = th::program_directory().parent_path() / "ui-screenshots";
    EXPECT_TRUE(page.screenshot(folder / "developer-page-e2e.png"));

    // Page to host: the drag asks for a flush, and the flush carries the
    // gesture around the values.
    // The page's parameter requests, each marked once the plug-in answered.
    page.evaluate(R"((() => {
        const invoke = window.invoke;
        window.answered = [];
        window.invoke = (command, args) => invoke(command, args).then((reply) => {
            if (command === 'apply_param_change') window.answered.push(args.request);
            return reply;
        });
    })())");
    host_->clear_calls();
    page.drag("#param-1", 0.2, 0.6);
    ASSERT_TRUE(page.wait_for("window.answered.some((r) => r.gesture === 'end')"));
    ASSERT_TRUE(pump_until([&] { return host_->calls().params_request_flush > 0; }));
    th::InputEventList in;
    th::OutputEventList out;
    ASSERT_TRUE(plugin_.flush_params(in, out));
    std::vector<std::uint16_t> types;
    for (size_t i = 0; i < out.size(); ++i) {
        types.push_back(out.get(i)->type);
    }
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(types.back(), CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_TRUE(std::all_of(types.begin() + 1, types.end() - 1,
                            [](auto t) { return t == CLAP_EVENT_PARAM_VALUE; }));
    const double sent =
        page.evaluate("Number(document.getElementById('param-1').value)").get<double>();
    const auto* last = reinterpret_cast<const clap_event_param_value_t*>(out.get(out.size() - 2));
    EXPECT_NEAR(last->value, sent, 1e-9);

    // Host to page: a value the host sends in process reaches the slider.
    ASSERT_TRUE(plugin_.activate(48000.0, 1, 256));
    render(kestrane::e2e::test_input(2, 48000.0, 256, 0), {{5, 0.25}});
    EXPECT_TRUE(page.wait_for("document.getElementById('param-5').value === '0.25'"));
    plugin_.deactivate();
}

TEST_F(EditorInBrowser, TheCommandBoxShowsAResultAndTheDevicesErrorText) {
    EditorPage page = open_editor();
    page.type_into("#commandJson", R"({"type":"kestrane.get_oversampling"})");
    page.click("#sendBtn");
    ASSERT_TRUE(page.wait_for(
        "document.getElementById('cmdResult').textContent.includes('effective_factor')"));
    const Json shown = Json::parse(
        page.evaluate("document.getElementById('cmdResult').textContent").get<std::string>());
    EXPECT_EQ(shown["ok"], true);
    EXPECT_EQ(shown["result"]["state"]["mode"], "balanced");

    page.type_into("#commandJson", R"({"type":"show_window"})");
    page.click("#sendBtn");
    ASSERT_TRUE(page.wait_for(
        "document.getElementById('cmdResult').textContent.startsWith('Command failed: ')"));
    const std::string text =
        page.evaluate("document.getElementById('cmdResult').textContent").get<std::string>();
    EXPECT_NE(
        text.find(
            "Code: INVALID_ARGUMENT\nMessage: Unsupported Kestrane custom command: show_window"),
        std::string::npos)
        << text;
}

TEST_F(EditorInBrowser, AReloadedPageWorksAgainAndGetsNothingOfTheOldDocument) {
    EditorPage page = open_editor();
    // Every later document records the replies and channel messages that
    // name no callback of its own: those were meant for an earlier document.
    // The watch is in place whether this script runs before or after the
    // page bootstrap's.
    page.add_document_script(R"((() => {
        window.strays = [];
        const watchReplies = (table) => new Proxy(table, {
            get(target, key) {
                if (typeof key === 'string' && !(key in target)) window.strays.push('reply ' + key);
                return target[key];
            },
        });
        const watch = (internals) => {
            const run = internals.runCallback;
            internals.runCallback = (id, data) => {
                if (!internals.callbacks.has(id)) window.strays.push('channel ' + id);
                return run(id, data);
            };
            let replies = internals.invoke && watchReplies(internals.invoke);
            Object.defineProperty(internals, 'invoke', {
                configurable: true, enumerable: true,
                get: () => replies,
                set: (table) => { replies = watchReplies(table); },
            });
        };
        if (window.__ONDEL_INTERNALS__) {
            watch(window.__ONDEL_INTERNALS__);
            return;
        }
        let internals;
        Object.defineProperty(window, '__ONDEL_INTERNALS__', {
            configurable: true, enumerable: true,
            get: () => internals,
            set: (value) => { internals = value; watch(value); },
        });
    })())");
    // The old document leaves a request unanswered and its parameter
    // subscription open.
    page.evaluate("window.oldDocument = true; void window.invoke('init_gui_state')");
    page.evaluate("location.reload()");
    ASSERT_TRUE(
        page.wait_for("!window.oldDocument && Array.isArray(window.strays) && "
                      "document.querySelectorAll('#params .row').length === 5"))
        << page.evaluate(
               "JSON.stringify({url: location.href, old: window.oldDocument ?? null, "
               "strays: window.strays ?? null, rows: document.querySelectorAll('#params .row')"
               ".length, result: document.getElementById('cmdResult')?.textContent ?? null})");

    // The host's value reaches the new document's slider, and only through
    // the new document's channel.
    ASSERT_TRUE(plugin_.activate(48000.0, 1, 256));
    render(kestrane::e2e::test_input(2, 48000.0, 256, 0), {{4, 0.5}});
    EXPECT_TRUE(page.wait_for("document.getElementById('param-4').value === '0.5'"));
    plugin_.deactivate();

    // A drag in the new document reaches the host, and the host's answer
    // reaches the slider's text.
    host_->clear_calls();
    page.drag("#param-2", 0.3, 0.7);
    EXPECT_TRUE(pump_until([&] { return host_->calls().params_request_flush > 0; }));
    EXPECT_TRUE(page.wait_for(R"((() => {
        const input = document.getElementById('param-2');
        const text = document.querySelector('#param-2 + .muted').textContent;
        return input.value !== '0.75' && text.endsWith(' (' + Number(input.value).toFixed(4) + ')');
    })())"));
    EXPECT_EQ(page.evaluate("window.strays"), Json::array());
    EXPECT_EQ(page.evaluate("document.getElementById('cmdResult').textContent"), "");
}

// A navigation inside the page (here a step back in its history) leaves its
// document in place: the editor keeps its channels, so the host's values
// still reach the page.
TEST_F(EditorInBrowser, AFragmentNavigationKeepsTheEditorsChannels) {
    EditorPage page = open_editor();
    page.evaluate("window.sameDocument = true; location.hash = '#settings'; history.back()");
    ASSERT_TRUE(page.wait_for("location.hash === ''"));
    // The browser's events about the navigation reach the plug-in meanwhile.
    pump_until([] { return false; }, 300ms);

    ASSERT_TRUE(plugin_.activate(48000.0, 1, 256));
    render(kestrane::e2e::test_input(2, 48000.0, 256, 0), {{5, 0.25}});
    EXPECT_TRUE(page.wait_for("document.getElementById('param-5').value === '0.25'"));
    plugin_.deactivate();
    EXPECT_EQ(page.evaluate("window.sameDocument"), Json(true));
}

TEST_F(EditorInBrowser, DestroyingTheEditorOrThePluginLeavesNoWebView) {
    EditorPage page = open_editor();
    gui_->destroy(plugin_.clap());
    EXPECT_TRUE(pump_until([&] { return !page_target_exists(page.target()); }));

    ASSERT_TRUE(attach());
    EditorPage again = open_editor();
    plugin_.destroy();
    EXPECT_TRUE(pump_until([&] { return !page_target_exists(again.target()); }));
}

}  // namespace

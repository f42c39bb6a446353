// The editor end to end: the browser-test DLL in the test host under Wine,
// its plug-in without GUI content, whose editor (the built-in developer page)
// runs in headless Chromium. The page is driven as a user drives it: DevTools
// input events at its elements' positions, from this program's own
// connection to the browser.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "browser_harness/browser_connection.hpp"
#include "browser_harness/browser_plugin.hpp"
#include "browser_harness/message_pump.hpp"
#include "e2e_support.hpp"

namespace bh = kestrane::browser_harness;
namespace th = kestrane::test_host;
using bh::Json;
using bh::pump_until;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPageTitle = "Kelvra Builtin Dev UI";

// A DevTools call that waits for its reply while this thread's messages (the
// plug-in's run loop and web view among them) keep being dispatched.
bh::Reply call(bh::BrowserConnection& connection, std::string_view method, Json params,
               std::string_view session = {}) {
    std::optional<bh::Reply> reply;
    connection.call(method, std::move(params), session, [&](bh::Reply r) { reply = std::move(r); });
    if (!pump_until([&] { return reply.has_value(); })) {
        return bh::Reply::failure(std::string(method) + ": no reply");
    }
    return std::move(*reply);
}

// The editor's tab, found by the page's title and attached from here.
class EditorPage {
  public:
    static std::expected<EditorPage, std::string> find() {
        auto connection = bh::BrowserConnection::shared();
        if (!connection) {
            return std::unexpected(connection.error());
        }
        std::string target;
        pump_until([&] {
            auto targets = call(**connection, "Target.getTargets", Json::object());
            if (targets) {
                for (const auto& info : (*targets)["targetInfos"]) {
                    if (info.value("type", "") == "page" && info.value("title", "") == kPageTitle) {
                        target = info.value("targetId", "");
                    }
                }
            }
            return !target.empty();
        });
        if (target.empty()) {
            return std::unexpected("no tab titled " + std::string(kPageTitle));
        }
        auto attached =
            call(**connection, "Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
        if (!attached) {
            return std::unexpected(attached.error());
        }
        return EditorPage(*connection, target, (*attached)["sessionId"].get<std::string>());
    }

    const std::string& target() const { return target_; }

    // The value of `expression` (awaited when it is a promise); null when it threw.
    Json evaluate(const std::string& expression) {
        auto reply =
            call(*connection_, "Runtime.evaluate",
                 {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                 session_);
        if (!reply || reply->contains("exceptionDetails")) {
            return nullptr;
        }
        return (*reply)["result"].value("value", Json());
    }

    bool wait_for(const std::string& condition) {
        return pump_until([&] { return evaluate("Boolean(" + condition + ")") == Json(true); });
    }

    // The centre line of an element: {x, y, width} in CSS pixels.
    struct Box {
        double left = 0, y = 0, width = 0;
    };
    Box box(const std::string& selector) {
        const Json r = evaluate("(() => { const r = document.querySelector('" + selector +
                                "').getBoundingClientRect(); return [r.left, r.top + r.height / "
                                "2, r.width]; })()");
        if (!r.is_array()) {
            return {};
        }
        return {r[0].get<double>(), r[1].get<double>(), r[2].get<double>()};
    }

    void mouse(const std::string& type, double x, double y, int buttons) {
        Json event = {{"type", type},       {"x", x},         {"y", y}, {"button", "left"},
                      {"buttons", buttons}, {"clickCount", 1}};
        if (type == "mouseMoved") {
            event["button"] = buttons ? "left" : "none";
        }
        call(*connection_, "Input.dispatchMouseEvent", event, session_);
    }

    void drag(const std::string& selector, double from, double to) {
        const Box b = box(selector);
        const double x0 = b.left + b.width * from, x1 = b.left + b.width * to;
        mouse("mouseMoved", x0, b.y, 0);
        mouse("mousePressed", x0, b.y, 1);
        for (int step = 1; step <= 4; ++step) {
            mouse("mouseMoved", x0 + (x1 - x0) * step / 4, b.y, 1);
        }
        mouse("mouseReleased", x1, b.y, 0);
    }

    // A script run at the start of every later document of the tab. The
    // browser runs a session's document scripts only while its Page domain
    // is on.
    void add_document_script(const std::string& source) {
        call(*connection_, "Page.enable", Json::object(), session_);
        call(*connection_, "Page.addScriptToEvaluateOnNewDocument", {{"source", source}}, session_);
    }

    void click(const std::string& selector) {
        const Box b = box(selector);
        mouse("mouseMoved", b.left + 10, b.y, 0);
        mouse("mousePressed", b.left + 10, b.y, 1);
        mouse("mouseReleased", b.left + 10, b.y, 0);
    }

    void type_into(const std::string& selector, const std::string& text) {
        evaluate("document.querySelector('" + selector + "').value = ''");
        click(selector);
        call(*connection_, "Input.insertText", {{"text", text}}, session_);
    }

    bool screenshot(const std::filesystem::path& file) {
        auto shot = call(*connection_, "Page.captureScreenshot", {{"format", "png"}}, session_);
        if (!shot) {
            return false;
        }
        const std::string data = (*shot)["data"].get<std::string>();
        std::vector<char> bytes;
        int bits = 0, buffer = 0;
        for (char c : data) {
            const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            const char* at = std::strchr(table, c);
            if (c == '=' || at == nullptr) {
                continue;
            }
            buffer = (buffer << 6) | static_cast<int>(at - table);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
            }
        }
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }

  private:
    EditorPage(std::shared_ptr<bh::BrowserConnection> connection, std::string target,
               std::string session)
        : connection_(std::move(connection)),
          target_(std::move(target)),
          session_(std::move(session)) {}

    std::shared_ptr<bh::BrowserConnection> connection_;
    std::string target_;
    std::string session_;
};

bool page_target_exists(const std::string& target) {
    auto connection = bh::BrowserConnection::shared();
    if (!connection) {
        return false;
    }
    auto targets = call(**connection, "Target.getTargets", Json::object());
    if (!targets) {
        return false;
    }
    const auto& infos = (*targets)["targetInfos"];
    return std::any_of(infos.begin(), infos.end(),
                       [&](const Json& info) { return info.value("targetId", "") == target; });
}

class EditorInBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"EditorInBrowserParent";
        RegisterClassExW(&window_class);
        parent_ = CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0,
                                  1000, 1100, nullptr, nullptr, window_class.hInstance, nullptr);
        ASSERT_NE(parent_, nullptr);

        host_ = std::make_unique<th::TestHost>();
        auto created = th::PluginInstance::create(kestrane::e2e::library().plugin_factory(),
                                                  host_->clap(), bh::kDeveloperPagePluginId);
        ASSERT_TRUE(created) << created.error();
        plugin_ = std::move(*created);
        ASSERT_TRUE(plugin_.init());
        gui_ = plugin_.gui();
        if (gui_ == nullptr) {
            GTEST_SKIP() << "the plug-in offers no clap.gui";
        }
        // Until the product's entry binds its editor host, set_parent cannot
        // build a web view.
        if (!attach()) {
            GTEST_SKIP() << "gui.set_parent failed: no editor host bound in the entry";
        }
    }

    void TearDown() override {
        if (plugin_.alive()) {
            plugin_.destroy();
        }
        DestroyWindow(parent_);
    }

    // create, set_scale 1.5, set_parent.
    bool attach() {
        const auto* p = plugin_.clap();
        EXPECT_TRUE(gui_->create(p, "win32", false));
        EXPECT_TRUE(gui_->set_scale(p, 1.5));
        clap_window_t window{};
        window.api = "win32";
        window.win32 = parent_;
        return gui_->set_parent(p, &window);
    }

    // show; then the page, loaded.
    EditorPage open_editor() {
        EXPECT_TRUE(gui_->show(plugin_.clap()));
        auto page = EditorPage::find();
        if (!page) {
            throw std::runtime_error(page.error());
        }
        EXPECT_TRUE(page->wait_for("document.querySelectorAll('#params .row').length === 5"));
        return std::move(*page);
    }

    HWND parent_ = nullptr;
    std::unique_ptr<th::TestHost> host_;
    th::PluginInstance plugin_{nullptr};
    const clap_plugin_gui_t* gui_ = nullptr;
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
    th::RenderOptions options;
    options.max_frames = 256;
    th::render(plugin_, kestrane::e2e::test_input(2, 48000.0, 256, 0), options,
               [](uint64_t start, uint32_t, th::InputEventList& events) {
                   if (start == 0) {
                       events.push(th::param_value_event(0, 5, 0.25).header);
                   }
               });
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
    th::RenderOptions options;
    options.max_frames = 256;
    th::render(plugin_, kestrane::e2e::test_input(2, 48000.0, 256, 0), options,
               [](uint64_t start, uint32_t, th::InputEventList& events) {
                   if (start == 0) {
                       events.push(th::param_value_event(0, 4, 0.5).header);
                   }
               });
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

#pragma once
// What the end-to-end editor tests share: DevTools calls that keep this
// thread's messages flowing, the editor's tab driven by input events, and a
// fixture with a host, one plug-in instance of the loaded test DLL (see
// e2e_support.hpp) and its editor attached to a parent window.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "browser_harness/browser_connection.hpp"
#include "browser_harness/message_pump.hpp"
#include "browser_harness/test_window.hpp"
#include "e2e_support.hpp"

namespace kestrane::editor_tests {

namespace bh = kestrane::browser_harness;
namespace th = kestrane::test_host;
using bh::Json;
using bh::pump_until;

// A DevTools call that waits for its reply while this thread's messages (the
// plug-in's run loop and web view among them) keep being dispatched.
inline bh::Reply call(bh::BrowserConnection& connection, std::string_view method, Json params,
                      std::string_view session = {}) {
    std::optional<bh::Reply> reply;
    connection.call(method, std::move(params), session, [&](bh::Reply r) { reply = std::move(r); });
    if (!pump_until([&] { return reply.has_value(); })) {
        return bh::Reply::failure(std::string(method) + ": no reply");
    }
    return std::move(*reply);
}

// Picks the editor's tab from the browser's target infos.
using TargetMatch = std::function<bool(const Json& info)>;

inline TargetMatch titled(std::string title) {
    return [title = std::move(title)](const Json& info) {
        return info.value("type", "") == "page" && info.value("title", "") == title;
    };
}

// The editor's tab, found and attached from here.
class EditorPage {
  public:
    static std::expected<EditorPage, std::string> find(const TargetMatch& match,
                                                       const std::string& what) {
        auto connection = bh::BrowserConnection::shared();
        if (!connection) {
            return std::unexpected(connection.error());
        }
        std::string target;
        pump_until([&] {
            auto targets = call(**connection, "Target.getTargets", Json::object());
            if (targets) {
                for (const auto& info : (*targets)["targetInfos"]) {
                    if (match(info)) {
                        target = info.value("targetId", "");
                    }
                }
            }
            return !target.empty();
        });
        if (target.empty()) {
            return std::unexpected("no tab " + what);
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

    // A left-button drag along the element's centre line, between fractions of its width.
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

    // A click 10 px in from the element's left edge, or at the fraction
    // `at` of its width when given.
    void click(const std::string& selector, double at = -1) {
        const Box b = box(selector);
        const double x = at < 0 ? b.left + 10 : b.left + b.width * at;
        mouse("mouseMoved", x, b.y, 0);
        mouse("mousePressed", x, b.y, 1);
        mouse("mouseReleased", x, b.y, 0);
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

inline bool page_target_exists(const std::string& target) {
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

// The screenshots folder of the build, beside the test programs' folder.
inline std::filesystem::path screenshot_folder() {
    return th::program_directory().parent_path() / "ui-screenshots";
}

// A host with one instance of the plug-in `plugin_id`, its editor created at
// scale 1.5 and attached to a parent window (skipped when it has no editor).
class PluginEditorTest : public ::testing::Test {
  protected:
    explicit PluginEditorTest(std::string plugin_id) : plugin_id_(std::move(plugin_id)) {}

    void SetUp() override {
        parent_ = kestrane::browser_harness::create_test_window(1000, 1100);
        ASSERT_NE(parent_, nullptr);

        host_ = std::make_unique<th::TestHost>();
        auto created = th::PluginInstance::create(kestrane::e2e::library().plugin_factory(),
                                                  host_->clap(), plugin_id_.c_str());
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

    // show; then the page `match` picks, once `ready` holds in it.
    EditorPage open_page(const TargetMatch& match, const std::string& what,
                         const std::string& ready) {
        EXPECT_TRUE(gui_->show(plugin_.clap()));
        auto page = EditorPage::find(match, what);
        if (!page) {
            throw std::runtime_error(page.error());
        }
        EXPECT_TRUE(page->wait_for(ready)) << ready;
        return std::move(*page);
    }

    // Renders `input` in 256-frame blocks, with `events` (param id, value)
    // at the start of the first block.
    void render(const std::vector<std::vector<double>>& input,
                std::vector<std::pair<clap_id, double>> events = {}) {
        th::RenderOptions options;
        options.max_frames = 256;
        const auto result = th::render(
            plugin_, input, options, [&](uint64_t start, uint32_t, th::InputEventList& list) {
                if (start == 0) {
                    for (const auto& [id, value] : events) {
                        list.push(th::param_value_event(0, id, value).header);
                    }
                }
            });
        EXPECT_EQ(result.non_finite, 0u);
    }

    HWND parent_ = nullptr;
    std::unique_ptr<th::TestHost> host_;
    th::PluginInstance plugin_{nullptr};
    const clap_plugin_gui_t* gui_ = nullptr;

  private:
    std::string plugin_id_;
};

}  // namespace kestrane::editor_tests

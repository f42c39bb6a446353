// The editor of kestrane_browser.clap in a real browser: the test host opens
// it in a window of its own and the page, once the plug-in has answered its
// init_gui_state call, shows the main view; a resize the page asks for goes
// through the host, which resizes its window and the editor before answering.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_harness/browser_connection.hpp"
#include "browser_harness/message_pump.hpp"
#include "clap_test_host/clap_library.hpp"
#include "clap_test_host/editor_window.hpp"
#include "clap_test_host/plugin_instance.hpp"
#include "clap_test_host/test_host.hpp"

namespace kestrane {
namespace {

using browser_harness::BrowserConnection;
using browser_harness::Json;
using browser_harness::pump_until;
using browser_harness::Reply;

// One browser call, waited for by dispatching messages.
std::optional<Reply> call(BrowserConnection& connection, std::string_view method, Json params,
                          std::string_view session = {}) {
    std::optional<Reply> reply;
    connection.call(method, std::move(params), session, [&](Reply r) { reply = std::move(r); });
    if (!pump_until([&] { return reply.has_value(); }))
        return std::nullopt;
    return reply;
}

// The id of the page the editor loaded, once the browser has one.
std::optional<std::string> editor_target(BrowserConnection& connection) {
    auto targets = call(connection, "Target.getTargets", Json::object());
    if (!targets || !*targets)
        return std::nullopt;
    for (const Json& target : (*targets)->value("targetInfos", Json::array())) {
        if (target.value("type", "") == "page" &&
            target.value("url", "").find("kestrane") != std::string::npos)
            return target.value("targetId", "");
    }
    return std::nullopt;
}

TEST(EditorInBrowser, TheTestHostOpensTheEditorThePageShowsAndResizesIt) {
    auto library =
        test_host::ClapLibrary::load(test_host::program_directory() / "kestrane_browser.clap");
    ASSERT_TRUE(library) << library.error();
    const clap_plugin_entry& entry = *(*library)->entry();
    ASSERT_TRUE(entry.init((*library)->path_utf8().c_str()));
    {
        const auto* factory =
            static_cast<const clap_plugin_factory*>(entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE(factory, nullptr);
        test_host::HostOptions options;
        options.gui_resize_applies = true;
        test_host::TestHost host(options);
        auto made =
            test_host::PluginInstance::create(factory, host.clap(), "com.merro-wind.kestrane");
        ASSERT_TRUE(made) << made.error();
        test_host::PluginInstance& plugin = *made;
        ASSERT_TRUE(plugin.init());
        const clap_plugin_gui_t* gui = plugin.gui();
        ASSERT_NE(gui, nullptr);
        const clap_plugin* p = plugin.clap();
        ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_WIN32, false));

        ASSERT_TRUE(gui->set_scale(p, 1.0));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(gui->get_size(p, &width, &height));
        test_host::EditorWindow window(width, height);
        ASSERT_NE(window.handle(), nullptr);
        host.set_gui_plugin(p, [&](uint32_t w, uint32_t h) { window.resize(w, h); });
        const clap_window parent = window.clap();
        ASSERT_TRUE(gui->set_parent(p, &parent));

        auto connection = BrowserConnection::shared();
        ASSERT_TRUE(connection) << connection.error();
        BrowserConnection& browser = **connection;

        std::optional<std::string> target;
        ASSERT_TRUE(pump_until([&] { return (target = editor_target(browser)).has_value(); }));
        auto attached =
            call(browser, "Target.attachToTarget", Json{{"targetId", *target}, {"flatten", true}});
        ASSERT_TRUE(attached && *attached) << (attached ? attached->error() : "no reply");
        const std::string session = (*attached)->value("sessionId", "");

        // The main view replaces the loading message only after the reply.
        const Json shown{{"expression", "document.querySelector('.main-view') !== null"},
                         {"returnByValue", true}};
        const bool main_view = pump_until([&] {
            auto result = call(browser, "Runtime.evaluate", shown, session);
            return result && *result && (*result)->value("/result/value"_json_pointer, false);
        });
        ASSERT_TRUE(main_view);

        const Json resize{{"expression",
                           "window.invoke('request_gui_resize', {request: {width: 1000, height: "
                           "500}}).then((r) => JSON.stringify(r), (e) => 'error: ' + e.message)"},
                          {"awaitPromise", true},
                          {"returnByValue", true}};
        auto resized = call(browser, "Runtime.evaluate", resize, session);
        ASSERT_TRUE(resized && *resized);
        const std::string answer = (*resized)->value("/result/value"_json_pointer, "");
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(Json::parse(answer), Json::parse(R"({"height":500,"ok":true,"width":1000})"))
            << answer;
        EXPECT_EQ(host.calls().gui_request_resize,
                  (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 500}}));
        EXPECT_EQ(window.client_size(), (std::pair<uint32_t, uint32_t>{1000, 500}));
        ASSERT_TRUE(gui->get_size(p, &width, &height));
        EXPECT_EQ(width, 1000u);
        EXPECT_EQ(height, 500u);

        gui->destroy(p);
        EXPECT_EQ(host.calls().count_logs(CLAP_LOG_ERROR), 0u);
    }
    entry.deinit();
}

}  // namespace
}  // namespace kestrane

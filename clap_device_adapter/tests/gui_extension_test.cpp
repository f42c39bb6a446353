/*
 * Tests an adapter plugin instance's CLAP GUI extension against the fakes of AdapterRig: thread
 * checks on every gui call, size and scale conversion, editor building through set_parent, the
 * page commands that need a host, and how editors end. GuiInstance creates and initialises one
 * instance, fetches its gui table, and exposes the instance's main-thread state, the latest web
 * view and command handler. With these a test can invoke page commands and flush the parameter
 * table's host events. The rig's loop stands in for the host's main loop: advance moves fake time
 * and fires timers, run_pending runs queued main-thread work. Several tests run code from the fake
 * editor host's during_build callback to make host calls while a web view is being built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "adapter_fakes.hpp"
#include "clap_device_adapter/gui_size.hpp"
#include "kelvra_log/log.hpp"
#include "recording_channel.hpp"
#include "recording_output_events.hpp"

namespace kestrane {
namespace {

using nlohmann::json;
using testing::AdapterRig;
using testing::ChannelLog;
using namespace std::chrono_literals;

// An initialised instance with its "clap.gui" table and a window to attach to.
struct GuiInstance {
    // Every test gets an initialised instance; gui calls on an instance whose init did not succeed
    // answer false, as OperationsOnAndOffTheMainThread shows.
    explicit GuiInstance(AdapterRig& r) : rig(r), factory(rig.factory()) {
        plugin = factory->clap()->create_plugin(factory->clap(), rig.host.clap(),
                                                "com.merro-wind.kestrane");
        EXPECT_TRUE(plugin->init(plugin));
        gui = static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
        // Host callbacks from the rig, such as resize requests, reach this instance through this
        // pointer.
        rig.host.plugin = plugin;
    }
    // A test that destroys the plugin itself sets plugin to null so it is not destroyed a second
    // time here.
    ~GuiInstance() {
        if (plugin != nullptr)
            plugin->destroy(plugin);
    }
    // The instance's main-thread state, reached from the plugin pointer; valid only while the
    // plugin lives.
    AdapterMainThread& main() { return *instance_of(plugin)->main; }
    // The open editor's web view (null without one) and whether it is shown.
    std::shared_ptr<CommandWebView> shown_web_view() {
        // Null whenever the instance has no editor session, for example after gui.destroy or a
        // failed set_parent.
        return main().editor ? main().editor->web_view() : nullptr;
    }
    // False when there is no editor, so tests can check visibility after the editor has ended.
    bool visible() { return main().editor && main().editor->visible()->load(); }
    // The command handler made most recently by the rig, which is this instance's while it is the
    // newest one.
    testing::RecordingCommandHandler& handler() { return *rig.handlers.back(); }
    // A win32 window pointing at window_handle, so tests can check that the build request carries
    // that same parent.
    bool attach() {
        clap_window window{CLAP_WINDOW_API_WIN32, {}};
        window.win32 = &window_handle;
        return gui->set_parent(plugin, &window);
    }
    // The most recently built web view, which after a reopen during a build is not always the
    // shown one.
    std::shared_ptr<testing::RecordingWebView> web_view() {
        return rig.editor_host->web_views.back();
    }
    // run_pending lets the command's main-thread work finish before returning; a command waiting
    // for a queue turn is returned still pending.
    std::shared_ptr<testing::CommandTask> invoke(const std::string& name, const std::string& args) {
        auto task = handler().invoke(name, json::parse(args), web_view());
        rig.loop->main.run_pending();
        return task;
    }
    // Uses operator[], so an id the page never subscribed with gets an empty entry instead of
    // throwing.
    std::shared_ptr<ChannelLog> page_channel(std::uint32_t id) { return web_view()->channels[id]; }
    // get_size must succeed here, so this helper is only for the main thread.
    std::pair<std::uint32_t, std::uint32_t> size() {
        std::uint32_t w = 0, h = 0;
        EXPECT_TRUE(gui->get_size(plugin, &w, &h));
        return {w, h};
    }
    // Drains the parameter table's queued host events into a recording output list; the device
    // event buffer of capacity 64 is scratch for the call.
    std::vector<testing::RecordedEvent> flush() {
        testing::RecordingOutputEvents out;
        auto device_events = EventBuffer<DeviceEvent>::with_capacity(64);
        main().param_table->flush_to_host(device_events, out.list());
        return out.events;
    }

    AdapterRig& rig;
    std::unique_ptr<AdapterPluginFactory> factory;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
    int window_handle = 0;
};

// Runs f on a new thread and joins it, so every gui call inside f comes from a thread other than
// the instance's main thread.
template <class F>
void on_other_thread(F&& f) {
    std::thread t(std::forward<F>(f));
    t.join();
}

// Each gui table function is called once on the main thread and once off it; off the main thread
// every call must refuse and report.
TEST(GuiExtension, OperationsOnAndOffTheMainThread) {
    AdapterRig rig;
    GuiInstance editor(rig);
    const clap_plugin* p = editor.plugin;
    const clap_plugin_gui* gui = editor.gui;
    ASSERT_NE(gui, nullptr);

    // On the main thread.
    EXPECT_TRUE(gui->is_api_supported(p, "win32", false));
    // Only "win32" in its exact spelling and not floating is accepted; floating, other APIs, other
    // case, a trailing space and null are all refused, for create as well.
    for (const auto& [api, floating] :
         std::vector<std::pair<const char*, bool>>{{"win32", true},
                                                   {"cocoa", false},
                                                   {"x11", false},
                                                   {"WIN32", false},
                                                   {"win32 ", false},
                                                   {nullptr, false}}) {
        EXPECT_FALSE(gui->is_api_supported(p, api, floating)) << (api ? api : "null");
        EXPECT_FALSE(gui->create(p, api, floating)) << (api ? api : "null");
    }
    // Preferred API is win32, embedded; both out pointers are required.
    const char* api = nullptr;
    bool floating = true;
    EXPECT_TRUE(gui->get_preferred_api(p, &api, &floating));
    EXPECT_STREQ(api, "win32");
    EXPECT_FALSE(floating);
    EXPECT_FALSE(gui->get_preferred_api(p, nullptr, &floating));
    EXPECT_FALSE(gui->get_preferred_api(p, &api, nullptr));
    // The later calls need a created GUI.
    EXPECT_TRUE(gui->create(p, "win32", false));
    EXPECT_TRUE(gui->can_resize(p));
    // Both directions resize freely with no aspect ratio kept, reported as ratio 1 by 1.
    clap_gui_resize_hints hints{};
    EXPECT_TRUE(gui->get_resize_hints(p, &hints));
    EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically);
    EXPECT_FALSE(hints.preserve_aspect_ratio);
    EXPECT_EQ(hints.aspect_ratio_width, 1u);
    EXPECT_EQ(hints.aspect_ratio_height, 1u);
    EXPECT_FALSE(gui->get_resize_hints(p, nullptr));
    // The 7s show that get_size writes the default size 960 by 440 at scale 1.
    std::uint32_t w = 7, h = 7;
    EXPECT_TRUE(gui->get_size(p, &w, &h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(960u, 440u));
    EXPECT_FALSE(gui->get_size(p, nullptr, &h));
    EXPECT_FALSE(gui->get_size(p, &w, nullptr));
    EXPECT_FALSE(gui->adjust_size(p, nullptr, &h));
    EXPECT_TRUE(gui->set_transient(p, nullptr));
    gui->suggest_title(p, "title");
    gui->suggest_title(p, nullptr);
    // show with no editor must not start the GUI timer chain.
    EXPECT_TRUE(gui->show(p));  // no editor yet: nothing starts
    EXPECT_TRUE(rig.loop->timers.empty());
    EXPECT_TRUE(gui->hide(p));
    // set_parent needs a window and an API in it.
    EXPECT_FALSE(gui->set_parent(p, nullptr));
    clap_window no_api{nullptr, {}};
    EXPECT_FALSE(gui->set_parent(p, &no_api));
    gui->destroy(p);

    // Off the main thread: refused, reported, nothing written but the zeros.
    rig.reporter->reports.clear();
    // Off the main thread each call returns false, and the out values it does write are zeros or
    // defaults rather than left as passed in.
    on_other_thread([&] {
        EXPECT_FALSE(gui->is_api_supported(p, "win32", false));
        const char* other_api = nullptr;
        bool other_floating = true;
        EXPECT_FALSE(gui->get_preferred_api(p, &other_api, &other_floating));
        EXPECT_EQ(other_api, nullptr);
        EXPECT_FALSE(gui->create(p, "win32", false));
        EXPECT_FALSE(gui->set_scale(p, 2.0));
        // get_size overwrites the 5s with zeros even though it refuses.
        std::uint32_t ow = 5, oh = 5;
        EXPECT_FALSE(gui->get_size(p, &ow, &oh));
        EXPECT_EQ(std::make_pair(ow, oh), std::make_pair(0u, 0u));
        EXPECT_FALSE(gui->can_resize(p));
        // The hints are reset to no resizing with ratio 1 by 1 instead of keeping the true flags
        // and the 9s.
        clap_gui_resize_hints off{true, true, true, 9, 9};
        EXPECT_FALSE(gui->get_resize_hints(p, &off));
        EXPECT_FALSE(off.can_resize_horizontally || off.can_resize_vertically ||
                     off.preserve_aspect_ratio);
        EXPECT_EQ(off.aspect_ratio_width, 1u);
        EXPECT_EQ(off.aspect_ratio_height, 1u);
        // adjust_size leaves the requested size untouched when it refuses.
        std::uint32_t aw = 100, ah = 100;
        EXPECT_FALSE(gui->adjust_size(p, &aw, &ah));
        EXPECT_EQ(std::make_pair(aw, ah), std::make_pair(100u, 100u));
        EXPECT_FALSE(gui->set_size(p, 1000, 1000));
        // attach goes through set_parent, which also refuses off the main thread.
        EXPECT_FALSE(editor.attach());
        EXPECT_FALSE(gui->set_transient(p, nullptr));
        gui->suggest_title(p, "title");
        EXPECT_FALSE(gui->show(p));
        EXPECT_FALSE(gui->hide(p));
        gui->destroy(p);
    });
    // The refusals are reported through the rig's reporter, the last one naming gui.destroy.
    EXPECT_EQ(rig.reporter->reports.size(), 14u);
    EXPECT_EQ(rig.reporter->reports.back().api, "gui.destroy");
    EXPECT_TRUE(rig.editor_host->requests.empty());
    EXPECT_EQ(editor.size(), std::make_pair(960u, 440u));  // set_size refused above

    // An instance whose init did not succeed answers false.
    const clap_plugin* raw = editor.factory->clap()->create_plugin(
        editor.factory->clap(), rig.host.clap(), "com.merro-wind.kestrane");
    // create_plugin without init; the gui calls must answer false instead of reaching state that
    // init builds.
    EXPECT_FALSE(gui->can_resize(raw));
    EXPECT_FALSE(gui->is_api_supported(raw, "win32", false));
    raw->destroy(raw);
}

// Sizes cross the gui table in physical pixels and are stored as logical sizes, physical divided
// by the scale.
TEST(GuiSize, ScaleExamplesAndInvalidScales) {
    AdapterRig rig;
    GuiInstance editor(rig);
    const auto* gui = editor.gui;
    const auto* p = editor.plugin;

    // At scale 2 the default 960 by 440 reads back as 1920 by 880.
    ASSERT_TRUE(gui->set_scale(p, 2.0));
    EXPECT_EQ(editor.size(), std::make_pair(1920u, 880u));
    ASSERT_TRUE(editor.attach());
    // 1000 by 501 at scale 2 is stored as 500 by 250.5 logical; the web view gets the physical
    // size unchanged.
    ASSERT_TRUE(gui->set_size(p, 1000, 501));
    EXPECT_EQ(**editor.main().shared_gui_size->lock(), (GuiSize{500.0, 250.5}));
    EXPECT_EQ(editor.web_view()->bounds.back(), (EditorBounds{1000, 501}));
    EXPECT_EQ(editor.size(), std::make_pair(1000u, 501u));

    // Not a display scale: refused, the last one stays. The smallest size
    // (400 high) must be at least one pixel at the scale.
    for (const double bad :
         {0.0, -1.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
          std::numeric_limits<double>::min() / 4, 1e-300, 1e-3, 1e300}) {
        // Each refused scale leaves scale 2 in force, checked just below.
        EXPECT_FALSE(gui->set_scale(p, bad)) << bad;
    }
    EXPECT_EQ(**editor.main().shared_scale_factor->lock(), 2.0);
    EXPECT_EQ(editor.size(), std::make_pair(1000u, 501u));
    // A size set after a refused scale is taken at the scale in force.
    ASSERT_TRUE(gui->set_size(p, 1000, 800));
    ASSERT_TRUE(gui->set_scale(p, 1.0));
    EXPECT_EQ(editor.size(), std::make_pair(500u, 400u));

    // The size is stored as the host gives it, inside the limits or not
    // (hosts adjust first), and a re-opened editor starts at the last one.
    struct Stored {
        // The scale the size is set at, the physical size given, the logical size stored, and the
        // size read back at scale 1.
        double scale;
        std::uint32_t w, h;
        GuiSize logical;
        std::uint32_t at_one_w, at_one_h;
    };
    // Scale 4 with the largest uint32 stores 4294967295 / 4 = 1073741823.75, read back at 1 as
    // 1073741824. A zero size and 5000 by 100 are stored as given although outside the limits.
    // 1000 by 801 at 0.5 stores 2000 by 1602.
    for (const auto& c :
         {Stored{4.0,
                 4294967295u,
                 4294967295u,
                 {1073741823.75, 1073741823.75},
                 1073741824,
                 1073741824},
          Stored{1.0, 0, 0, {0, 0}, 0, 0}, Stored{1.0, 5000, 100, {5000, 100}, 5000, 100},
          Stored{0.5, 1000, 801, {2000, 1602}, 2000, 1602}}) {
        ASSERT_TRUE(gui->set_scale(p, c.scale)) << c.scale;
        ASSERT_TRUE(gui->set_size(p, c.w, c.h));
        // The stored logical size must equal the row's exactly, including the fraction.
        EXPECT_EQ(**editor.main().shared_gui_size->lock(), c.logical) << c.scale;
        EXPECT_EQ(editor.web_view()->bounds.back(), (EditorBounds{c.w, c.h})) << c.scale;
        ASSERT_TRUE(gui->set_scale(p, 1.0));
        // Switching the scale to 1 keeps the logical size and converts it back to physical pixels.
        EXPECT_EQ(editor.size(), std::make_pair(c.at_one_w, c.at_one_h)) << c.scale;
    }
    // The last size stored is 2000 by 1602 at scale 1, which the next editor's build request must
    // carry.
    editor.gui->destroy(p);
    ASSERT_TRUE(editor.attach());
    EXPECT_EQ(rig.editor_host->requests.back().bounds, (EditorBounds{2000, 1602}));
    ASSERT_TRUE(gui->set_scale(p, 2.0));

    struct Adjust {
        double scale;
        std::uint32_t w, h, aw, ah;
    };
    // adjust_size clamps to the logical limits times the scale. At 1 a 100 by 100 becomes 960 by
    // 400 and 5000 by 5000 becomes 2760 by 1260. At 1.5 the width rises to 960 × 1.5 = 1440 while
    // 1000 high is inside. At 1.15 the 459s become 960 × 1.15 = 1104 and 400 × 1.15 = 460.
    for (const auto& c : {Adjust{1.0, 100, 100, 960, 400}, Adjust{1.0, 5000, 5000, 2760, 1260},
                          Adjust{1.5, 1000, 1000, 1440, 1000}, Adjust{1.15, 459, 459, 1104, 460}}) {
        ASSERT_TRUE(gui->set_scale(p, c.scale));
        std::uint32_t w = c.w, h = c.h;
        ASSERT_TRUE(gui->adjust_size(p, &w, &h));
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.aw, c.ah)) << c.scale;
    }
    // The minimum 460 at 1.15 is 529, never 528.
    ASSERT_TRUE(gui->set_scale(p, 1.15));
    // A height of 100 at 1.15 is raised to the minimum, 460 physical.
    std::uint32_t w = 1104, h = 100;
    ASSERT_TRUE(gui->adjust_size(p, &w, &h));
    EXPECT_EQ(h, 460u);
    // 460 logical times 1.15 is 529; the conversion must not fall to 528 on a product just below
    // the whole number.
    EXPECT_EQ(to_physical(460, 1.15), 529u);
    // A NaN logical size gives 0 and one too large for uint32 gives the uint32 maximum, rather
    // than an undefined conversion.
    EXPECT_EQ(to_physical(std::numeric_limits<double>::quiet_NaN(), 1.0), 0u);
    EXPECT_EQ(to_physical(1e12, 1.0), 4294967295u);

    // 2004 at 1.75 reads back as 2004.
    ASSERT_TRUE(gui->set_scale(p, 1.75));
    // 2004 / 1.75 = 1145.142857..., and converting that back must give 2004 again.
    ASSERT_TRUE(gui->set_size(p, 2004, 2004));
    EXPECT_EQ(editor.size(), std::make_pair(2004u, 2004u));
}

TEST(GuiSize, EveryWidthRoundTripsAndAdjustIsIdempotent) {
    // The same limits the extension shows: default 960 by 440, adjusted minimum 960 by 400 and
    // maximum 2760 by 1260.
    const GuiSizeSpec limits{{960, 440}, {960, 400}, {2760, 1260}};
    for (const double scale : {1.0, 1.1, 1.15, 1.25, 1.5, 1.75, 2.0}) {
        for (std::uint32_t width = 1; width <= 6000; ++width) {
            // Every width from 1 to 6000 must come back unchanged from logical to physical at each
            // common scale.
            const double logical = to_logical(width, scale);
            ASSERT_EQ(to_physical(logical, scale), width) << scale << " " << width;
            std::uint32_t w = width, h = width;
            // A second adjust must change nothing, and the adjusted width must not fall below the
            // logical minimum, allowing 1e-9 for rounding.
            adjust_gui_size(limits, scale, w, h);
            std::uint32_t again_w = w, again_h = h;
            adjust_gui_size(limits, scale, again_w, again_h);
            ASSERT_EQ(std::make_pair(again_w, again_h), std::make_pair(w, h))
                << scale << " " << width;
            ASSERT_GE(to_logical(w, scale) + 1e-9, limits.min.width) << scale << " " << width;
        }
    }
    // Through the extension at each scale, for every size the limits allow.
    AdapterRig rig;
    // The same round trip through the gui table, storing each adjusted size and reading it back.
    GuiInstance editor(rig);
    for (const double scale : {1.0, 1.1, 1.15, 1.25, 1.5, 1.75, 2.0}) {
        ASSERT_TRUE(editor.gui->set_scale(editor.plugin, scale));
        for (std::uint32_t width = 1; width <= 6000; width += 7) {
            // The height is one more than the width so a swap of the two would show.
            std::uint32_t w = width, h = width + 1;
            adjust_gui_size(limits, scale, w, h);
            ASSERT_TRUE(editor.gui->set_size(editor.plugin, w, h));
            ASSERT_EQ(editor.size(), std::make_pair(w, h)) << scale;
        }
    }
}

// Scale 1.25 before attach makes the build request 960 × 1.25 by 440 × 1.25 = 1200 by 550.
TEST(EditorAttachment, BuildsWithFoldersBoundsAndNineCommands) {
    AdapterRig rig;
    GuiInstance editor(rig);
    ASSERT_TRUE(editor.gui->set_scale(editor.plugin, 1.25));
    ASSERT_TRUE(editor.attach());
    auto& host = *rig.editor_host;
    // The web context folder is created, and the user data folder is handed to the editor host.
    EXPECT_EQ(host.user_data_folders, std::vector<std::string>{"C:\\data\\webview2"});
    EXPECT_EQ(host.created_folders, std::vector<std::string>{"C:\\data\\clap-device-adapter"});
    ASSERT_EQ(host.requests.size(), 1u);
    const auto& request = host.requests[0];
    EXPECT_EQ(request.parent, &editor.window_handle);
    EXPECT_EQ(request.web_context_folder, "C:\\data\\clap-device-adapter");
    EXPECT_EQ(request.bounds, (EditorBounds{1200, 550}));
    ASSERT_NE(request.gui, nullptr);
    // The page is loaded from the adapter's own URL.
    EXPECT_EQ(std::get<GuiUrl>(request.gui->content).url, "kestrane://localhost/");
    // The request holds the handler only weakly; it must point at this instance's handler.
    EXPECT_EQ(request.handler.lock().get(), &editor.handler());
    EXPECT_EQ(editor.handler().registrations,
              (std::vector<std::string>{"init_gui_state", "subscribe_param_updates",
                                        "subscribe_custom_events", "subscribe_backend_errors",
                                        "write_gui_log", "focus_host_window", "request_gui_resize",
                                        "apply_param_change", "execute_device_command"}));
    EXPECT_TRUE(editor.visible());
    // A successful attach shows the editor and starts one timer.
    EXPECT_EQ(rig.loop->timers.size(), 1u);
}

// Each failing set_parent leaves the instance with no editor and no timer, and returns its own
// error text.
TEST(EditorAttachment, FailuresGiveTheirTextsAndLeaveNoEditor) {
    AdapterRig rig;
    GuiInstance editor(rig);
    auto& main = editor.main();
    ASSERT_TRUE(editor.attach());
    ASSERT_NE(editor.shown_web_view(), nullptr);

    clap_window cocoa{"cocoa", {}};
    cocoa.ptr = &editor.window_handle;
    clap_window null_handle{CLAP_WINDOW_API_WIN32, {}};
    null_handle.win32 = nullptr;
    // A non-win32 API and a win32 window with a null handle both fail the handle conversion, and
    // the editor opened before is ended by either attempt.
    for (const clap_window* window : {&cocoa, &null_handle}) {
        EXPECT_EQ(gui_set_parent(main, window).error(), "Window handle conversion failed");
        EXPECT_EQ(editor.shown_web_view(), nullptr);
        EXPECT_FALSE(editor.visible());
    }
    EXPECT_EQ(rig.editor_host->live_web_views(), 0);

    clap_window window{CLAP_WINDOW_API_WIN32, {}};
    window.win32 = &editor.window_handle;
    // The folder failure is switched off again so the next case reaches the zip step.
    rig.editor_host->fail_create_folder = true;
    EXPECT_EQ(gui_set_parent(main, &window).error(), "Failed to create data directory");
    rig.editor_host->fail_create_folder = false;

    rig.editor_host->failure = EditorBuildFailure{EditorBuildFailure::Step::ServeZip, "Io"};
    EXPECT_EQ(gui_set_parent(main, &window).error(), "Failed to set serve ZIP");

    // The listener the earlier editor subscribed with is still registered.
    ASSERT_TRUE(main.gui_param_subscription.has_value());
    const auto old_listener = main.gui_param_subscription->id();
    rig.editor_host->failure =
        EditorBuildFailure{EditorBuildFailure::Step::Build, "WebView2(HostError(\"no runtime\"))"};
    rig.reporter->gui_failures.clear();
    // The capture collects log lines from here on, so exactly the build failure's error line is
    // counted.
    log::Capture capture;
    EXPECT_EQ(gui_set_parent(main, &window).error(), "Failed to build webview");
    int errors = 0;
    for (const auto& line : capture.lines())
        errors += line.level == log::Level::Error ? 1 : 0;
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(capture.contains(
        log::Level::Error,
        "Failed to build WebView for Kestrane GUI: WebView2(HostError(\"no runtime\"))"));
    ASSERT_EQ(rig.reporter->gui_failures.size(), 1u);
    const auto& report = rig.reporter->gui_failures[0];
    EXPECT_EQ(report.message, "Failed to build WebView for Kestrane GUI");
    EXPECT_EQ(report.error_debug, "WebView2(HostError(\"no runtime\"))");
    EXPECT_EQ(report.plugin_display_name, "Kestrane");
    EXPECT_EQ(report.gui_phase, "gui.set_parent.build_as_child");
    // The report carries the logical size and scale in force, here the defaults 960 by 440 at 1.
    EXPECT_EQ(report.logical_width, 960.0);
    EXPECT_EQ(report.logical_height, 440.0);
    EXPECT_EQ(report.scale_factor, 1.0);
    EXPECT_EQ(editor.shown_web_view(), nullptr);
    EXPECT_FALSE(editor.visible());
    // The earlier editor's listener stays until a build succeeds.
    EXPECT_EQ(main.gui_param_subscription->id(), old_listener);
    // Advancing past several timer periods shows that no timer was left running.
    rig.loop->advance(100ms);
    EXPECT_TRUE(rig.loop->timers.empty());
}

// A second set_parent ends the first editor: its page channels are released once each and its
// listener is swapped only once the new web view is built.
TEST(EditorAttachment, SecondSetParentReplacesTheFirstEditor) {
    AdapterRig rig;
    GuiInstance editor(rig);
    ASSERT_TRUE(editor.attach());
    editor.invoke("subscribe_param_updates", R"({"channel":"__CHANNEL__:1"})");
    editor.invoke("subscribe_custom_events", R"({"channel":"__CHANNEL__:2"})");
    editor.invoke("subscribe_backend_errors", R"({"channel":"__CHANNEL__:3"})");
    // Release counts of the first web view's three page channels.
    const auto releases = [&] {
        auto& first = *rig.editor_host->web_views[0];
        return std::vector<int>{first.channels[1]->releases, first.channels[2]->releases,
                                first.channels[3]->releases};
    };
    const auto before = releases();
    const auto old_listener = editor.main().gui_param_subscription->id();
    std::optional<std::uint64_t> listener_during_build;
    // Runs inside the second build and records the listener id still in force then.
    rig.editor_host->during_build = [&] {
        listener_during_build = editor.main().gui_param_subscription->id();
    };
    ASSERT_TRUE(editor.attach());
    // Each channel of the first page is released exactly once more.
    EXPECT_EQ(releases(), (std::vector<int>{before[0] + 1, before[1] + 1, before[2] + 1}));
    EXPECT_EQ(listener_during_build, old_listener);
    EXPECT_NE(editor.main().gui_param_subscription->id(), old_listener);
    EXPECT_EQ(rig.editor_host->live_web_views(), 1);
    EXPECT_EQ(editor.shown_web_view(), rig.editor_host->web_views[1]);
    // Each set_parent registers nine commands, so 18 registrations, but commands with the same
    // name replace each other, leaving nine.
    EXPECT_EQ(editor.handler().registrations.size(), 18u);
    EXPECT_EQ(editor.handler().commands.size(), 9u);
    rig.loop->advance(100ms);
    // One timer after several periods: the second editor did not start a second chain.
    EXPECT_EQ(rig.loop->timers.size(), 1u);  // one chain
}

// Host calls made while the web view is being built take effect, and the set_parent that was
// overtaken gives up without an editor.
TEST(EditorAttachment, HostCallsDuringTheBuildWinOverIt) {
    AdapterRig rig;
    GuiInstance editor(rig);
    // gui.destroy inside the build ends the editor that set_parent is still making.
    rig.editor_host->during_build = [&] { editor.gui->destroy(editor.plugin); };
    rig.reporter->gui_failures.clear();
    log::Capture capture;
    // set_parent fails without a failure report; a warning is logged instead.
    EXPECT_FALSE(editor.attach());
    EXPECT_EQ(editor.shown_web_view(), nullptr);
    EXPECT_FALSE(editor.visible());
    EXPECT_EQ(rig.editor_host->live_web_views(), 0);
    EXPECT_TRUE(rig.reporter->gui_failures.empty());
    EXPECT_TRUE(capture.contains(log::Level::Warn, "set_parent was overtaken"));
    rig.loop->advance(100ms);
    EXPECT_TRUE(rig.loop->timers.empty());
    EXPECT_TRUE(rig.loop->tasks.empty());

    // A plugin.destroy inside the build is carried out when set_parent returns.
    rig.editor_host->during_build = [&] { editor.plugin->destroy(editor.plugin); };
    // The return value is not checked; the instance is gone by the time set_parent returns.
    editor.attach();
    // Null so GuiInstance's destructor does not destroy the plugin again.
    editor.plugin = nullptr;
    // The device and the web view went with the instance.
    EXPECT_EQ(rig.script.live_devices, 0);
    EXPECT_EQ(rig.editor_host->live_web_views(), 0);
    rig.loop->advance(100ms);
}

// The host ends and reopens the editor inside the first build; the reopened editor must be the one
// shown and bound to the handler.
TEST(EditorAttachment, AReopenDuringTheBuildLeavesTheNewEditorHeard) {
    AdapterRig rig;
    GuiInstance editor(rig);
    bool reopened = false;
    rig.editor_host->during_build = [&] {
        // std::exchange makes the callback act only in the first build, so the nested attach's own
        // build does not recurse.
        if (std::exchange(reopened, true))
            return;
        // The host closes and reopens the editor while the first web view is
        // still being built.
        editor.gui->destroy(editor.plugin);
        EXPECT_TRUE(editor.attach());
    };
    // The outer set_parent was overtaken by the nested one and fails.
    EXPECT_FALSE(editor.attach());
    ASSERT_EQ(rig.editor_host->web_views.size(), 2u);
    const auto shown = rig.editor_host->web_views[0];  // the reopened editor's
    EXPECT_EQ(editor.shown_web_view(), shown);
    // The handler is bound to the reopened editor's web view, so its page's commands are served.
    EXPECT_EQ(editor.handler().bound, shown);
    EXPECT_EQ(rig.editor_host->live_web_views(), 1);
    EXPECT_TRUE(editor.visible());

    // Its page is heard and answered.
    auto task = editor.handler().invoke("init_gui_state", json::object(), shown);
    // run_pending finishes the command's main-thread work.
    rig.loop->main.run_pending();
    EXPECT_TRUE(task->done());
    EXPECT_NE(task->reply(), "(none)");

    // A web view of an ended editor still navigating later (something kept
    // it) touches nothing of the open one.
    rig.editor_host->during_build = nullptr;
    // With no callback, each attach below is a plain build; the third web view is kept as the page
    // of an editor that then ends.
    ASSERT_TRUE(editor.attach());
    auto old_page = rig.editor_host->web_views[2];
    editor.gui->destroy(editor.plugin);
    ASSERT_TRUE(editor.attach());
    editor.invoke("subscribe_param_updates", R"({"channel":"__CHANNEL__:1"})");
    editor.invoke("subscribe_custom_events", R"({"channel":"__CHANNEL__:2"})");
    editor.invoke("subscribe_backend_errors", R"({"channel":"__CHANNEL__:3"})");
    std::vector<int> releases;
    for (std::uint32_t id : {1u, 2u, 3u})
        releases.push_back(editor.page_channel(id)->releases);
    // A new document in the ended editor's web view must not release the open editor's page
    // channels.
    old_page->replace_document();
    for (std::uint32_t id : {1u, 2u, 3u})
        EXPECT_EQ(editor.page_channel(id)->releases, releases[id - 1]) << id;
}

// Every way an editor ends closes the gestures its page left open, and a
// begin that arrives for an ended page is dropped.
TEST(EditorLifecycle, EveryEndOfAnEditorEndsItsGestures) {
    // One way to end an editor, with a name for the failure messages.
    struct Way {
        const char* name;
        std::function<void(GuiInstance&)> end;
    };
    // The same checks run for gui.destroy, a second set_parent and a document replaced in the web
    // view.
    const Way ways[] = {
        {"gui.destroy", [](GuiInstance& e) { e.gui->destroy(e.plugin); }},
        {"set_parent again", [](GuiInstance& e) { EXPECT_TRUE(e.attach()); }},
        {"a new document", [](GuiInstance& e) { e.web_view()->replace_document(); }},
    };
    for (const Way& way : ways) {
        AdapterRig rig;
        GuiInstance editor(rig);
        ASSERT_TRUE(editor.attach());
        // Two gestures left open: one begin alone on parameter 1, one begin with a value on
        // parameter 2.
        editor.invoke("apply_param_change", R"({"request":{"param_id":1,"gesture":"begin"}})");
        editor.invoke("apply_param_change",
                      R"({"request":{"param_id":2,"gesture":"begin","value":0.3}})");
        // Three events: the two begins and the value for parameter 2.
        EXPECT_EQ(editor.flush().size(), 3u) << way.name;

        // A begin (with its value) the page sent that still waits its turn.
        auto entering = editor.main().gui_operation_queue->enter();
        // The queue is idle, so polling with a no-op waker gets the turn at once; holding it keeps
        // the next page command waiting.
        auto poll = entering.poll(noop_waker());
        std::optional<GuiOperationQueue::Turn> held(std::move(poll).take());
        // This begin with a value comes from the page that is about to end.
        auto queued = editor.invoke("apply_param_change",
                                    R"({"request":{"param_id":1,"gesture":"begin","value":0.7}})");
        EXPECT_FALSE(queued->done());

        // The editor ends while that command still waits for its turn.
        way.end(editor);
        // Releasing the turn lets the waiting command run now, after its editor has ended.
        held.reset();
        rig.loop->main.run_pending();
        // The device set still ran: the reply carries the controlled device's text.
        EXPECT_EQ(queued->reply(), R"({"ok":true,"text":"text"})") << way.name;

        std::vector<std::pair<std::uint16_t, std::uint32_t>> seen;
        for (const auto& event : editor.flush())
            seen.emplace_back(event.type, event.param_id);
        // The late command's value is sent but its begin is dropped, and both gestures the ended
        // page left open get an end.
        EXPECT_EQ(seen, (std::vector<std::pair<std::uint16_t, std::uint32_t>>{
                            {CLAP_EVENT_PARAM_VALUE, 1},
                            {CLAP_EVENT_PARAM_GESTURE_END, 1},
                            {CLAP_EVENT_PARAM_GESTURE_END, 2}}))
            << way.name;
        // The ends are sent once only.
        EXPECT_TRUE(editor.flush().empty()) << way.name;
    }
}

// The host sizes the editor while its web view is built: the web view ends
// at the size the host has, and one built at that size is left alone.
TEST(EditorAttachment, SizesSetDuringTheBuildReachTheWebView) {
    // Runs a host call during the build and checks the bounds applied to the web view afterwards
    // and the size the host reads.
    struct Case {
        const char* name;
        std::function<void(GuiInstance&)> during;
        std::vector<EditorBounds> applied;
        std::pair<std::uint32_t, std::uint32_t> size;
    };
    // set_size and set_scale during the build each lead to one bounds call at the host's size, 1.5
    // × 960 by 1.5 × 440 = 1440 by 660 for the scale. No change, or the same size again, leads to
    // none.
    const Case cases[] = {
        {"set_size",
         [](GuiInstance& e) { EXPECT_TRUE(e.gui->set_size(e.plugin, 1200, 600)); },
         {{1200, 600}},
         {1200, 600}},
        {"set_scale",
         [](GuiInstance& e) { EXPECT_TRUE(e.gui->set_scale(e.plugin, 1.5)); },
         {{1440, 660}},
         {1440, 660}},
        {"nothing", [](GuiInstance&) {}, {}, {960, 440}},
        {"the same size",
         [](GuiInstance& e) { EXPECT_TRUE(e.gui->set_size(e.plugin, 960, 440)); },
         {},
         {960, 440}},
    };
    for (const Case& c : cases) {
        AdapterRig rig;
        GuiInstance editor(rig);
        // Captures editor by reference; c.during runs inside set_parent's build.
        rig.editor_host->during_build = [&] { c.during(editor); };
        ASSERT_TRUE(editor.attach()) << c.name;
        // The build request always carries the size from before the host call.
        EXPECT_EQ(rig.editor_host->requests.back().bounds, (EditorBounds{960, 440})) << c.name;
        EXPECT_EQ(editor.web_view()->bounds, c.applied) << c.name;
        EXPECT_EQ(editor.size(), c.size) << c.name;
    }
}

// Opening and closing editors leaves nothing of them behind: no web view,
// page channel, session, timer, task or listener outlives its editor, and
// the instance's command handler is freed with the instance.
TEST(EditorLifecycle, OpenedAndClosedEditorsLeaveNothingBehind) {
    // Channels, sessions and handlers are collected across all editors so the checks after each
    // close see everything created so far.
    AdapterRig rig;
    std::vector<std::shared_ptr<testing::ChannelLog>> channels;
    std::vector<std::weak_ptr<EditorSession>> sessions;
    std::vector<std::weak_ptr<CommandHandler>> handlers;
    // Uses every page command the editor offers and lets the timer run, so anything a page can
    // leave behind is created.
    const auto run_page = [&](GuiInstance& editor) {
        editor.invoke("init_gui_state", "{}");
        editor.invoke("subscribe_param_updates", R"({"channel":"__CHANNEL__:1"})");
        editor.invoke("subscribe_custom_events", R"({"channel":"__CHANNEL__:2"})");
        editor.invoke("subscribe_backend_errors", R"({"channel":"__CHANNEL__:3"})");
        editor.invoke("apply_param_change", R"({"request":{"param_id":1,"gesture":"begin"}})");
        (*rig.script.notifier)(DeviceCustomEvent::make<int>(1));
        // A host value for parameter 2 gives the timer something to report on channel 1.
        editor.main().param_table->record_host_value(2, 0.25);
        // 20 ms lets the GUI timer fire at least once.
        rig.loop->advance(20ms);
        for (std::uint32_t id : {1u, 2u, 3u})
            channels.push_back(editor.page_channel(id));
        // Only a weak pointer is kept, so the test itself never keeps a session alive.
        sessions.push_back(editor.main().editor);
    };
    // The commands registered for the last editor keep its ended session
    // until the next set_parent replaces them or the instance goes.
    const auto nothing_left = [&](const char* when, std::size_t kept_sessions) {
        // Time advances first so any timer or task still running after the close gets a chance to
        // finish.
        rig.loop->advance(100ms);
        EXPECT_EQ(rig.editor_host->live_web_views(), 0) << when;
        for (const auto& log : channels)
            EXPECT_EQ(log->live_handles, 0) << when;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            const auto session = sessions[i].lock();
            // Only the last kept_sessions sessions may still exist, and those must be ended; all
            // earlier ones must be freed.
            if (i + kept_sessions >= sessions.size() && session)
                EXPECT_FALSE(session->live()) << when;
            else
                EXPECT_EQ(session, nullptr) << when << " " << i;
        }
        EXPECT_TRUE(rig.loop->timers.empty()) << when;
        EXPECT_EQ(rig.loop->running_tasks(), 0u) << when;
    };

    // One instance, its editor opened and closed again and again.
    {
        GuiInstance editor(rig);
        // Fifty open and close rounds on one instance, checked after each gui.destroy with its
        // last session allowed to remain.
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(editor.gui->create(editor.plugin, "win32", false));
            ASSERT_TRUE(editor.gui->set_scale(editor.plugin, 1.25));
            ASSERT_TRUE(editor.attach());
            ASSERT_TRUE(editor.gui->show(editor.plugin));
            run_page(editor);
            editor.gui->destroy(editor.plugin);
            nothing_left("after gui.destroy", 1);
        }
        // The handler of the first instance, checked below to be freed with it.
        handlers.push_back(rig.handlers.back());
    }
    // An instance per editor, destroyed with its editor open.
    for (int i = 0; i < 50; ++i) {
        // Each of these instances is destroyed with its editor open when it leaves the loop body.
        GuiInstance editor(rig);
        ASSERT_TRUE(editor.attach());
        ASSERT_TRUE(editor.gui->show(editor.plugin));
        run_page(editor);
        handlers.push_back(rig.handlers.back());
    }
    rig.handlers.clear();  // the recorder's references to the instances' handlers
    // No session may remain now; the instances owning the registered commands are gone.
    nothing_left("after plugin.destroy", 0);
    // Every device created by the instances was destroyed.
    EXPECT_EQ(rig.script.live_devices, 0);
    for (const auto& handler : handlers)
        EXPECT_TRUE(handler.expired());
}

// The GUI timer sends each changed parameter in its own param-values message, once per change.
TEST(GuiTimer, ReportsChangedParametersOncePerChange) {
    AdapterRig rig;
    GuiInstance editor(rig);
    ASSERT_TRUE(editor.attach());
    editor.invoke("subscribe_param_updates", R"({"channel":"__CHANNEL__:1"})");
    auto page = editor.page_channel(1);
    // The initial values message from the subscription is cleared so only timer messages are
    // checked.
    page->messages.clear();
    auto& table = *editor.main().param_table;

    // The device's value is set along with the host's, so the message carries 0.25 either way.
    rig.script.values[1] = 0.25;
    table.record_host_value(1, 0.25);
    // 16 ms lets the timer fire once.
    rig.loop->advance(16ms);
    EXPECT_EQ(page->sent(),
              (std::vector<json>{json::parse(
                  R"({"type":"param-values","values":[{"param_id":1,"value":0.25}]})")}));

    page->messages.clear();
    table.record_host_value(1, 0.25);  // the same bits
    // Recording an unchanged value counts as no change.
    rig.loop->advance(50ms);
    EXPECT_TRUE(page->sent().empty());

    // Hidden: changes wait; after show each is reported once with its latest value.
    ASSERT_TRUE(editor.gui->hide(editor.plugin));
    // Hiding stops the timer chain once the period passes.
    rig.loop->advance(20ms);
    EXPECT_TRUE(rig.loop->timers.empty());
    // Two changes to parameter 1 while hidden give one report, with the latest value.
    table.record_host_value(1, 0.5);
    table.record_host_value(1, 0.75);
    table.record_host_value(2, 1.0);
    rig.script.values = {{1, 0.75}, {2, 1.0}};
    rig.loop->advance(50ms);
    EXPECT_TRUE(page->sent().empty());
    ASSERT_TRUE(editor.gui->show(editor.plugin));
    // A second show must not start a second chain.
    ASSERT_TRUE(editor.gui->show(editor.plugin));
    // Both changes that waited are sent in one tick, parameter 1 before parameter 2.
    rig.loop->advance(16ms);
    EXPECT_EQ(
        page->sent(),
        (std::vector<json>{
            json::parse(R"({"type":"param-values","values":[{"param_id":1,"value":0.75}]})"),
            json::parse(R"({"type":"param-values","values":[{"param_id":2,"value":1.0}]})")}));
    EXPECT_EQ(rig.loop->timers.size(), 1u);

    // Hide and show within one period keep one chain.
    for (int i = 0; i < 5; ++i) {
        editor.gui->hide(editor.plugin);
        editor.gui->show(editor.plugin);
    }
    // After repeated hide and show within one period, time passes and still only one timer exists.
    rig.loop->advance(100ms);
    EXPECT_EQ(rig.loop->timers.size(), 1u);
}

// While a held turn keeps the queue busy, the timer's dispatch waits for it; later ticks do not
// add more dispatches.
TEST(GuiTimer, ABusyDeviceKeepsOneDispatchWaiting) {
    AdapterRig rig;
    GuiInstance editor(rig);
    ASSERT_TRUE(editor.attach());
    editor.invoke("subscribe_param_updates", R"({"channel":"__CHANNEL__:1"})");
    auto page = editor.page_channel(1);
    page->messages.clear();

    // The queue is idle, so the turn is taken at once and stands in for a long device command.
    auto entering = editor.main().gui_operation_queue->enter();
    auto poll = entering.poll(noop_waker());
    ASSERT_TRUE(poll.ready());
    std::optional<GuiOperationQueue::Turn> long_command(std::move(poll).take());
    rig.script.values[2] = 1.0;
    editor.main().param_table->record_host_value(2, 1.0);
    // 200 ms of ticks while the queue is held.
    rig.loop->advance(200ms);
    // Only one dispatch task exists; ticks that came while it waited did not add more.
    EXPECT_EQ(rig.loop->running_tasks(), 1u);
    EXPECT_EQ(rig.loop->timers.size(), 1u);
    EXPECT_TRUE(page->sent().empty());
    // Releasing the turn lets the waiting dispatch run on the next millisecond and send one
    // message.
    long_command.reset();
    rig.loop->advance(1ms);
    EXPECT_EQ(rig.loop->running_tasks(), 0u);
    EXPECT_EQ(page->sent().size(), 1u);
}

// request_gui_resize takes a logical size from the page, adjusts it to the limits and asks the
// host for the physical size, replying with the logical size used.
TEST(GuiCommands, RequestGuiResize) {
    AdapterRig rig;
    GuiInstance editor(rig);
    ASSERT_TRUE(editor.attach());

    // 100 by 100 is raised to the logical minimum 960 by 400, which at scale 1 is also the
    // physical size asked of the host.
    auto task = editor.invoke("request_gui_resize", R"({"request":{"width":100,"height":100}})");
    EXPECT_EQ(task->reply(), R"({"height":400.0,"ok":true,"width":960.0})");
    EXPECT_EQ(rig.host.resize_requests.back(), std::make_pair(960u, 400u));

    ASSERT_TRUE(editor.gui->set_scale(editor.plugin, 1.5));
    // At 1.5 the page's 1000.5 by 500.49 is answered as 1001 by 500 logical and reaches the host,
    // the web view and get_size as 1501 by 750.
    task = editor.invoke("request_gui_resize", R"({"request":{"width":1000.5,"height":500.49}})");
    EXPECT_EQ(task->reply(), R"({"height":500.0,"ok":true,"width":1001.0})");
    EXPECT_EQ(rig.host.resize_requests.back(), std::make_pair(1501u, 750u));
    EXPECT_EQ(editor.web_view()->bounds.back(), (EditorBounds{1501, 750}));
    EXPECT_EQ(editor.size(), std::make_pair(1501u, 750u));

    // A host answering with set_size inside its request ends with equal sizes.
    rig.host.set_size_inside_resize = true;
    // The fake host calls set_size from inside the resize request; the web view and get_size must
    // end at the size the host has.
    task = editor.invoke("request_gui_resize", R"({"request":{"width":1201,"height":601}})");
    EXPECT_EQ(task->reply(), R"({"height":601.0,"ok":true,"width":1201.0})");
    const auto host_size = rig.host.resize_requests.back();
    const auto bounds = editor.web_view()->bounds.back();
    EXPECT_EQ(std::make_pair(bounds.width, bounds.height), host_size);
    EXPECT_EQ(editor.size(), host_size);
    rig.host.set_size_inside_resize = false;

    // A host refusal is returned as a JSON string and the stored size is left as it was.
    rig.host.accept_resize = false;
    const auto before = editor.size();
    task = editor.invoke("request_gui_resize", R"({"request":{"width":2000,"height":1000}})");
    EXPECT_EQ(task->error(), R"("Host rejected GUI resize request")");
    EXPECT_EQ(editor.size(), before);
    rig.host.accept_resize = true;

    // A failing set_bounds is reported to the page, but the host accepted the resize, so the new
    // size stays stored: 2000 by 1000 × 1.5 = 3000 by 1500.
    editor.web_view()->bounds_error = "WebView2 error: 0x80004005";
    task = editor.invoke("request_gui_resize", R"({"request":{"width":2000,"height":1000}})");
    EXPECT_EQ(task->error(), R"("set_bounds failed: WebView2 error: 0x80004005")");
    EXPECT_EQ(editor.size(), std::make_pair(3000u, 1500u));  // the new size stays stored

    // Without a "request" member the command fails.
    task = editor.invoke("request_gui_resize", R"({})");
    EXPECT_NE(task->error(), "(none)");
}

TEST(GuiCommands, RequestGuiResizeWithoutHostGui) {
    AdapterRig rig;
    // The fake host offers no gui extension, so the instance has nothing to ask for a resize.
    rig.host.offer_gui = false;
    GuiInstance editor(rig);
    ASSERT_TRUE(editor.attach());
    auto task = editor.invoke("request_gui_resize", R"({"request":{"width":1000,"height":500}})");
    EXPECT_EQ(task->error(), R"("Host does not expose CLAP GUI extension")");
}

// focus_host_window ignores its argument and asks the web view to focus the parent; a focus
// failure is passed to the page with a prefix.
TEST(GuiCommands, FocusAndWriteGuiLog) {
    AdapterRig rig;
    GuiInstance editor(rig);
    ASSERT_TRUE(editor.attach());
    // A null argument is accepted.
    EXPECT_EQ(editor.invoke("focus_host_window", "null")->reply(), R"({"ok":true})");
    EXPECT_EQ(editor.web_view()->focus_calls, 1);
    editor.web_view()->focus_error = "no parent";
    EXPECT_EQ(editor.invoke("focus_host_window", "{}")->error(),
              R"("focus_parent failed: no parent")");

    // A write_gui_log request and the single log line it must produce.
    struct Case {
        const char* request;
        log::Level level;
        const char* target;
        const char* text;
    };
    for (
        const auto& c : {
            // A blank target is replaced by the adapter's own gui target and a missing level means
            // debug. A data member is appended after "data=" as compact JSON. A non-blank target
            // is kept as given, spaces included, and control characters in it are escaped so it
            // stays on one line.
            Case{R"({"message":"x","target":"   "})", log::Level::Debug,
                 "kelvra_clap_device_adapter::gui", "x"},
            Case{R"({"message":"x","target":"   ","data":{"a":1}})", log::Level::Debug,
                 "kelvra_clap_device_adapter::gui", "x data={\"a\":1}"},
            Case{R"({"message":"t","level":"trace"})", log::Level::Trace,
                 "kelvra_clap_device_adapter::gui", "t"},
            Case{R"({"message":"i","level":"info","target":" page "})", log::Level::Info, " page ",
                 "i"},
            Case{R"({"message":"w","level":"warn"})", log::Level::Warn,
                 "kelvra_clap_device_adapter::gui", "w"},
            Case{R"({"message":"e","level":"error","target":"ui"})", log::Level::Error, "ui", "e"},
            // A page's target cannot start a line of its own in the log.
            Case{
                R"({"message":"m","level":"info","target":"ui\n[2026-01-01T00:00:00Z ERROR x] y"})",
                log::Level::Info, R"(ui\n[2026-01-01T00:00:00Z ERROR x] y)", "m"},
            Case{R"({"message":"m","target":"a\r\tb\u0001c\u007fd\u0085e é/\\n"})",
                 log::Level::Debug, R"(a\r\tb\x01c\x7Fd\u{85}e é/\n)", "m"},
        }) {
        // A fresh capture per case so exactly one line is found.
        log::Capture capture;
        auto task = editor.invoke("write_gui_log", std::string(R"({"request":)") + c.request + "}");
        EXPECT_EQ(task->reply(), R"({"ok":true})") << c.request;
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << c.request;
        EXPECT_EQ(lines[0].level, c.level) << c.request;
        EXPECT_EQ(lines[0].target, c.target) << c.request;
        EXPECT_EQ(lines[0].message, c.text) << c.request;
    }
    // An unknown level is refused and nothing is logged.
    log::Capture capture;
    auto task = editor.invoke("write_gui_log", R"({"request":{"message":"x","level":"fatal"}})");
    EXPECT_NE(task->error(), "(none)");
    EXPECT_TRUE(capture.lines().empty());
}

// The latest custom event is kept by the instance and sent to each new subscription first.
TEST(GuiCommands, SubscriptionsAndTheLatestCustomEvent) {
    AdapterRig rig;
    GuiInstance editor(rig);
    ASSERT_TRUE(editor.attach());
    auto& notify = *rig.script.notifier;

    // An event from before the page subscribed is its first.
    notify(DeviceCustomEvent::make<int>(1));
    // The event sent before this subscription reaches the page right after it subscribes.
    EXPECT_EQ(editor.invoke("subscribe_custom_events", R"({"channel":"__CHANNEL__:1"})")->reply(),
              R"({"ok":true})");
    auto a = editor.page_channel(1);
    EXPECT_EQ(a->sent(), (std::vector<json>{{{"n", 1}, {"type", "test.v1"}}}));
    // A second event reaches the subscribed page directly.
    notify(DeviceCustomEvent::make<int>(2));
    EXPECT_EQ(a->sent().size(), 2u);

    // Release count of channel 1 before the second subscription.
    const int a_releases = a->releases;
    EXPECT_EQ(editor.invoke("subscribe_custom_events", R"({"channel":"__CHANNEL__:2"})")->reply(),
              R"({"ok":true})");
    auto b = editor.page_channel(2);
    // A second subscription releases the first channel and starts with the latest event, n 2.
    EXPECT_EQ(a->releases, a_releases + 1);
    EXPECT_EQ(b->sent(), (std::vector<json>{{{"n", 2}, {"type", "test.v1"}}}));
    // Only the newest channel receives event 3.
    notify(DeviceCustomEvent::make<int>(3));
    EXPECT_EQ(a->sent().size(), 2u);
    EXPECT_EQ(b->sent().size(), 2u);

    // A failed send of the latest event fails the subscription.
    b->fail_sends = true;
    EXPECT_EQ(editor.invoke("subscribe_custom_events", R"({"channel":"__CHANNEL__:2"})")->error(),
              R"("failed to send latest custom event: web view is gone")");
    b->fail_sends = false;
    EXPECT_EQ(editor.invoke("subscribe_custom_events", R"({})")->error(),
              R"("Missing channel argument 'channel'")");

    // Backend errors queued before the page subscribed arrive on subscription.
    editor.main().backend_errors->report("code", "op", "message");
    // Lets the report reach the backend error state before the page subscribes.
    rig.loop->main.run_pending();
    EXPECT_EQ(editor.invoke("subscribe_backend_errors", R"({"channel":"__CHANNEL__:3"})")->reply(),
              R"({"ok":true})");
    EXPECT_EQ(editor.page_channel(3)->sent().size(), 1u);
}

// A new document in the web view releases each stored page channel once, while the cached custom
// event survives for the next page.
TEST(EditorLifecycle, NavigationReleasesTheStoredChannelsButKeepsTheLatestEvent) {
    AdapterRig rig;
    GuiInstance editor(rig);
    ASSERT_TRUE(editor.attach());
    editor.invoke("subscribe_param_updates", R"({"channel":"__CHANNEL__:1"})");
    editor.invoke("subscribe_custom_events", R"({"channel":"__CHANNEL__:2"})");
    editor.invoke("subscribe_backend_errors", R"({"channel":"__CHANNEL__:3"})");
    (*rig.script.notifier)(DeviceCustomEvent::make<int>(5));
    // Release counts before the new document.
    std::vector<int> before;
    for (std::uint32_t id : {1u, 2u, 3u})
        before.push_back(editor.page_channel(id)->releases);

    // Each channel is released once more.
    editor.web_view()->replace_document();
    for (std::uint32_t id : {1u, 2u, 3u})
        EXPECT_EQ(editor.page_channel(id)->releases, before[id - 1] + 1) << id;
    // The latest custom event is still cached after navigation.
    EXPECT_TRUE(editor.main().custom_event_gui_state->contents().lock().value()->cached_event);
    // A host change after navigation gives the timer something to send.
    editor.main().param_table->record_host_value(1, 0.9);
    rig.script.values[1] = 0.9;
    const auto sent = editor.page_channel(1)->sent().size();
    rig.loop->advance(20ms);
    // The timer has no channel of the new document, so nothing is sent.
    EXPECT_EQ(editor.page_channel(1)->sent().size(), sent);  // nothing into the new document
}

// gui.destroy sends a gesture end for each gesture the page left open, once.
TEST(EditorLifecycle, GuiDestroyEndsOpenGestures) {
    AdapterRig rig;
    GuiInstance editor(rig);
    ASSERT_TRUE(editor.attach());
    editor.invoke("apply_param_change", R"({"request":{"param_id":1,"gesture":"begin"}})");
    editor.invoke("apply_param_change",
                  R"({"request":{"param_id":2,"gesture":"begin","value":0.3}})");
    // Drains the begins and the value so only what gui.destroy queues is checked.
    editor.flush();
    // Two gestures were open, so two ends are queued.
    editor.gui->destroy(editor.plugin);
    const auto events = editor.flush();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events)
        EXPECT_EQ(event.type, CLAP_EVENT_PARAM_GESTURE_END);
    // The ends are not sent a second time.
    EXPECT_TRUE(editor.flush().empty());
}

// Destroying the instance with an editor open frees the device, and commands that run afterwards
// reach no host.
TEST(EditorLifecycle, DestroyWithTheEditorOpenFreesTheDeviceAndCallsNoHost) {
    AdapterRig rig;
    GuiInstance editor(rig);
    ASSERT_TRUE(editor.attach());
    editor.invoke("subscribe_param_updates", R"({"channel":"__CHANNEL__:1"})");
    editor.invoke("apply_param_change", R"({"request":{"param_id":1,"gesture":"begin"}})");
    auto page = editor.page_channel(1);
    // The test keeps its own references to the handler and web view so it can call into them after
    // the instance is gone.
    auto handler = rig.handlers.back();
    auto web_view = editor.web_view();

    // A command that waits behind a held queue turn when the instance goes.
    auto entering = editor.main().gui_operation_queue->enter();
    // The queue is idle, so the turn is taken at once; holding it keeps the change below waiting.
    auto poll = entering.poll(noop_waker());
    std::optional<GuiOperationQueue::Turn> held(std::move(poll).take());
    // Invoked directly on the kept handler, so the change waits for its turn.
    auto pending = handler->invoke(
        "apply_param_change", json::parse(R"({"request":{"param_id":1,"value":0.2}})"), web_view);
    rig.loop->main.run_pending();

    // The instance goes while the change still waits.
    editor.plugin->destroy(editor.plugin);
    // Null so GuiInstance's destructor does not destroy the plugin again.
    editor.plugin = nullptr;
    // The device went with the instance.
    EXPECT_EQ(rig.script.live_devices, 0);
    EXPECT_EQ(rig.editor_host->live_web_views(), 1);  // this test's own reference
    const auto requests = rig.host.resize_requests.size();
    // Releasing the turn after the instance has gone lets the waiting change run to its end.
    held.reset();
    // Time passes so any timer left behind would fire.
    rig.loop->advance(100ms);
    // A call the page made before the end, running only now.
    auto resize = handler->call(
        "request_gui_resize", json::parse(R"({"request":{"width":1000,"height":500}})"), web_view);
    // Runs the main-thread work of the late resize call.
    rig.loop->main.run_pending();
    // No resize request reached the host after the instance was destroyed.
    EXPECT_EQ(rig.host.resize_requests.size(), requests);
    // No timer remains.
    EXPECT_TRUE(rig.loop->timers.empty());
}

}  // namespace
}  // namespace kestrane

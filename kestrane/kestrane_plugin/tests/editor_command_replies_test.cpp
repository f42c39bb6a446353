// The editor's nine commands invoked the way the page invokes them: an invoke
// message raised on the recording WebView2 layer, dispatched by ondel on the
// run loop to the commands registered in the product's command handler, and
// answered by script. Each case checks every script the web view is asked to
// run, in order, character for character: a reply's text is the page's
// interface.

#include <gtest/gtest.h>

#include <windows.h>

#include <any>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "adapter_fakes.hpp"
#include "editor_rig.hpp"
#include "kestrane_plugin/ondel_editor_host.hpp"
#include "run_loop/run_loop.hpp"
#include "web_view_test_support.hpp"

namespace kestrane {
namespace {

namespace rec = webview2::recording;
using nlohmann::json;
using webview_host::testing::pump_pending;
using webview_host::testing::pump_until;

// Every final reply begins with this text; id 40 is the success callback and 41 the error callback
// that each invoke message names.
constexpr const char* kReplyPrefix = "window.__ONDEL_INTERNALS__.invoke[";

// The editor of one instance: the commands over a controlled device,
// registered in the product's command handler and bound to a web view built
// by the product's editor host (the built-in developer page).
struct Editor {
    // Builds the commands' targets, registers them, then builds the web view bound to the handler.
    explicit Editor(HWND parent) {
        rig.targets.host_gui =
            std::make_shared<const HostExtension<clap_host_gui>>(HostExtension<clap_host_gui>{
                host.clap(), static_cast<const clap_host_gui*>(
                                 host.clap()->get_extension(host.clap(), CLAP_EXT_GUI))});
        // The second pair acts as the lower bound: a 100x100 resize request is answered as 960x400
        // below.
        rig.targets.size_limits = {{960, 440}, {960, 400}, {2760, 1260}};
        register_gui_commands(*handler, rig.targets);
        // The arguments are the parent window, the data path, the initial 960x440 logical size and
        // the handler that answers the page.
        auto built = make_ondel_editor_host()->build(EditorBuildRequest{
            parent, "C:\\data\\clap-device-adapter", nullptr, {960, 440}, handler, nullptr});
        // A failed build leaves attachment empty, which SetUp turns into a test failure.
        if (built)
            attachment = std::move(*built);
    }
    // Unbinds the handler from the web view before the members, including attachment, are
    // destroyed.
    ~Editor() { handler->clear_webview(); }

    testing::EditorRig rig;
    testing::RecordingHost host;
    std::shared_ptr<CommandHandler> handler = make_ondel_command_handler();
    std::optional<EditorAttachment> attachment;
    // Run once a device operation of the command is held.
    std::function<void(Editor&)> while_device_out;
};

struct ReplyCase {
    const char* name;
    const char* command;
    const char* arguments;  // the invoke's argument object as the page sends it
    std::function<void(Editor&)> arrange;
    std::vector<std::string> scripts;  // callback id 40, error id 41, page channel 7
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}

// A disabled backtrace makes every device error end with "Backtrace:\ndisabled backtrace", which
// the expected texts rely on.
DeviceError refused(const std::string& message, DeviceStatusCode code) {
    return DeviceError(message, code, Backtrace::disabled());
}

// The system's text for every result code, so that host errors read the same
// under every Wine version.
std::wstring fixed_system_message(DWORD) {
    return L"System says no.\r\n";
}

// Each of the nine commands has at least one success and one failure case, which
// CoversEveryCommandBothWays checks.
const ReplyCase kCases[] = {
    {"init_gui_state_lists_the_parameters",
     "init_gui_state",
     "{}",
     nullptr,
     {R"(window.__ONDEL_INTERNALS__.invoke[40]({"params":[)"
      R"({"display_name":"Gain","kind":"numeric","options":[],"param_id":1,"step":null,"text":"1:0.25","value":0.25},)"
      R"({"display_name":"Type","kind":"choice","options":["Hard","Soft"],"param_id":2,"step":null,"text":"2:1","value":1.0},)"
      R"({"display_name":"Steps","kind":"numeric","options":[],"param_id":3,"step":0.25,"text":"3:0.5","value":0.5}],)"
      R"("plugin_name":"Kestrane"}))"}},
    {"init_gui_state_list_failure",
     "init_gui_state",
     "{}",
     [](Editor& e) { e.rig.control->failing = {"list_parameter_info"}; },
     {R"(window.__ONDEL_INTERNALS__.invoke[41](new Error("list_parameter_info failed: Code: INTERNAL\nMessage: list_parameter_info refused\nBacktrace:\ndisabled backtrace")))"}},

    {"subscribe_param_updates_sends_the_values_then_the_end",
     "subscribe_param_updates",
     R"({"channel":"__CHANNEL__:7"})",
     nullptr,
     {R"(window.__ONDEL_INTERNALS__.runCallback(7, {"message":{"type":"param-values","values":[{"param_id":1,"value":0.25},{"param_id":2,"value":1.0},{"param_id":3,"value":0.5}]},"index":0}))",
      R"(window.__ONDEL_INTERNALS__.runCallback(7, {"end":true,"index":1}))",
      R"(window.__ONDEL_INTERNALS__.invoke[40]({"ok":true}))"}},
    // The put-back failure reaches the page in double quotes; the command's
    // own handle has ended the channel before the reply.
    {"subscribe_param_updates_restore_failure",
     "subscribe_param_updates",
     R"({"channel":"__CHANNEL__:7"})",
     [](Editor& e) {
         // Holding keeps the command's device operation pending, so the test can act while the
         // device is out of its slot.
         e.rig.control->hold = true;
         // A new device is put into the empty slot, so the command's own put-back then finds the
         // slot filled and fails.
         e.while_device_out = [](Editor& held) {
             ASSERT_TRUE(
                 held.rig.targets.device_slot
                     ->restore(std::make_unique<testing::ControlledDevice>(held.rig.control))
                     .has_value());
             // Lets the held operation finish so the command can try to return its device.
             held.rig.control->release_all();
         };
     },
     {R"(window.__ONDEL_INTERNALS__.runCallback(7, {"end":true,"index":0}))",
      R"(window.__ONDEL_INTERNALS__.invoke[41](new Error("\"device restore found an existing device\"")))"}},

    {"subscribe_custom_events_sends_the_latest_event",
     "subscribe_custom_events",
     R"({"channel":"__CHANNEL__:7"})",
     [](Editor& e) {
         (*e.rig.targets.custom_event_gui_state->contents().lock())->cached_event = json{
             {"crash_reporting_consent", nullptr}, {"type", "kestrane.diagnostic_settings.v1"}};
     },
     {R"(window.__ONDEL_INTERNALS__.runCallback(7, {"message":{"crash_reporting_consent":null,"type":"kestrane.diagnostic_settings.v1"},"index":0}))",
      R"(window.__ONDEL_INTERNALS__.runCallback(7, {"end":true,"index":1}))",
      R"(window.__ONDEL_INTERNALS__.invoke[40]({"ok":true}))"}},
    {"subscribe_custom_events_channel_without_prefix",
     "subscribe_custom_events",
     R"({"channel":"7"})",
     nullptr,
     {R"(window.__ONDEL_INTERNALS__.invoke[41](new Error("Invalid channel value '7', expected a string in the '__CHANNEL__:ID' format")))"}},

    {"subscribe_backend_errors_sends_the_queued_errors",
     "subscribe_backend_errors",
     R"({"channel":"__CHANNEL__:7"})",
     [](Editor& e) {
         // Reported before the page subscribes, so the queued error is delivered as the channel's
         // first message.
         e.rig.targets.backend_errors->report(
             "clap.main_thread_violation", "gui.show",
             "Host is misbehaving: CLAP main-thread API 'gui.show' was called from a non-main "
             "thread");
     },
     {R"(window.__ONDEL_INTERNALS__.runCallback(7, {"message":{"code":"clap.main_thread_violation","message":"Host is misbehaving: CLAP main-thread API 'gui.show' was called from a non-main thread","type":"kelvra.backend_error.v1"},"index":0}))",
      R"(window.__ONDEL_INTERNALS__.invoke[40]({"ok":true}))"}},
    {"subscribe_backend_errors_channel_id_not_a_number",
     "subscribe_backend_errors",
     R"({"channel":"__CHANNEL__:-1"})",
     nullptr,
     {R"(window.__ONDEL_INTERNALS__.invoke[41](new Error("Failed to parse channel ID: Invalid channel ID format: __CHANNEL__:-1")))"}},

    {"write_gui_log_logs",
     "write_gui_log",
     R"({"request":{"message":"page \"ready\"","level":"info","data":{"a":1}}})",
     nullptr,
     {R"(window.__ONDEL_INTERNALS__.invoke[40]({"ok":true}))"}},
    {"write_gui_log_unknown_level",
     "write_gui_log",
     R"({"request":{"message":"x","level":"fatal"}})",
     nullptr,
     {R"(window.__ONDEL_INTERNALS__.invoke[41](new Error("Failed to deserialize request: unknown variant \"fatal\" for \"level\", expected one of \"trace\", \"debug\", \"info\", \"warn\", \"error\"")))"}},

    {"focus_host_window_focuses_the_parent",
     "focus_host_window",
     "{}",
     nullptr,
     {R"(window.__ONDEL_INTERNALS__.invoke[40]({"ok":true}))"}},
    {"focus_host_window_focus_refused",
     "focus_host_window",
     "{}",
     [](Editor&) {
         // Every system message reads the same, so the expected text does not depend on the
         // system.
         webview_host::win32::functions().system_message = &fixed_system_message;
         // Focus fails with ERROR_INVALID_WINDOW_HANDLE (1400, which is 0x578), which reaches the
         // page as the HRESULT 0x80070578.
         webview_host::win32::functions().set_focus = [](HWND) -> HWND {
             ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
             return nullptr;
         };
     },
     {R"(window.__ONDEL_INTERNALS__.invoke[41](new Error("focus_parent failed: WebView error: WebView2 error: 0x80070578: System says no.")))"}},

    {"request_gui_resize_clamps_to_the_limits",
     "request_gui_resize",
     R"({"request":{"width":100,"height":100}})",
     nullptr,
     {R"(window.__ONDEL_INTERNALS__.invoke[40]({"height":400.0,"ok":true,"width":960.0}))"}},
    {"request_gui_resize_bounds_refused",
     "request_gui_resize",
     R"({"request":{"width":1000,"height":500}})",
     [](Editor&) {
         webview_host::win32::functions().system_message = &fixed_system_message;
         // The controller's put_Bounds call fails with kFail, which appears in the reply as
         // 0x80004005.
         rec::Recorder::get().fail("Controller.put_Bounds", webview2::kFail);
     },
     {R"(window.__ONDEL_INTERNALS__.invoke[41](new Error("set_bounds failed: WebView error: WebView2 error: 0x80004005: System says no.")))"}},

    {"apply_param_change_answers_the_text",
     "apply_param_change",
     R"({"request":{"param_id":1,"value":0.5,"gesture":"begin"}})",
     nullptr,
     {R"(window.__ONDEL_INTERNALS__.invoke[40]({"ok":true,"text":"1:0.5"}))"}},
    {"apply_param_change_without_param_id",
     "apply_param_change",
     R"({"request":{"value":0.5}})",
     nullptr,
     {R"(window.__ONDEL_INTERNALS__.invoke[41](new Error("Failed to deserialize request: missing member \"param_id\"")))"}},

    {"execute_device_command_answers_the_result",
     "execute_device_command",
     R"({"request":{"command":{"type":"kestrane.get_active_preset"}}})",
     [](Editor& e) {
         // The device's result travels inside std::any, and the reply places it under "result".
         e.rig.control->command = [](const json&) -> DeviceResult<std::any> {
             return std::any(json{{"preset_id", "initial-state"}});
         };
     },
     {R"(window.__ONDEL_INTERNALS__.invoke[40]({"ok":true,"result":{"preset_id":"initial-state"}}))"}},
    {"execute_device_command_device_refuses",
     "execute_device_command",
     R"({"request":{"command":{"type":"kestrane.nope"}}})",
     [](Editor& e) {
         e.rig.control->command = [](const json&) -> DeviceResult<std::any> {
             return std::unexpected(refused("Unsupported Kestrane custom command: kestrane.nope",
                                            DeviceStatusCode::InvalidArgument));
         };
     },
     {R"(window.__ONDEL_INTERNALS__.invoke[41](new Error("Code: INVALID_ARGUMENT\nMessage: Unsupported Kestrane custom command: kestrane.nope\nBacktrace:\ndisabled backtrace")))"}},
};

// Parameterised over kCases; each case gets a fresh run loop and a fresh editor.
class EditorCommandReplies : public webview_host::testing::WebViewTest,
                             public ::testing::WithParamInterface<ReplyCase> {
  protected:
    // WebViewTest::SetUp must run first because the editor is built on its parent_ window; the run
    // loop must exist before the editor dispatches anything.
    void SetUp() override {
        WebViewTest::SetUp();
        ASSERT_TRUE(RunLoop::init());
        editor_.emplace(parent_);
        ASSERT_TRUE(editor_->attachment) << "the editor's web view was not built";
    }
    // Teardown runs in reverse: the editor, and with it the handler's web view binding, goes
    // before the run loop is deinitialised.
    void TearDown() override {
        editor_.reset();
        RunLoop::deinit();
        WebViewTest::TearDown();
    }

    std::optional<Editor> editor_;
};

TEST_P(EditorCommandReplies, ScriptsSentToThePage) {
    const ReplyCase& c = GetParam();
    if (c.arrange)
        c.arrange(*editor_);
    auto page = rec::Recorder::get().web_view();
    ASSERT_TRUE(page);
    // Scripts that ran before the message, such as those from building the page, are not part of
    // the case.
    const auto before = page->executed_scripts().size();

    // What the page's `invoke` posts for the call.
    const std::string message = std::string(R"({"cmd":")") + c.command +
                                R"(","callback":40,"error":41,"inner":)" + c.arguments + "}";
    ASSERT_EQ(page->raise_web_message("about:blank", message), webview2::kOk);
    // The hook runs only once the device operation is actually pending; running it earlier would
    // find the device still in its slot.
    if (editor_->while_device_out) {
        ASSERT_TRUE(pump_until([&] { return editor_->rig.control->pending() > 0; }));
        editor_->while_device_out(*editor_);
    }
    auto since = [&] {
        const auto all = page->executed_scripts();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before),
                                        all.end());
    };
    // Channel messages use runCallback and do not match kReplyPrefix, so the wait continues until
    // the invoke reply arrives.
    ASSERT_TRUE(pump_until([&] {
        const auto scripts = since();
        return !scripts.empty() && scripts.back().starts_with(kReplyPrefix);
    })) << "no reply";
    pump_pending();  // nothing may follow the reply
    EXPECT_EQ(since(), c.scripts);
    // After every reply, success or failure, the device is back in its slot and the queue is idle.
    EXPECT_FALSE(editor_->rig.targets.device_slot->taken());
    EXPECT_FALSE(editor_->rig.targets.queue->busy());
}

// Each case's name becomes the test name, so names may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(AllCommands, EditorCommandReplies, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Every registered command has a success and a failure case above.
TEST(EditorCommandReplyTable, CoversEveryCommandBothWays) {
    // A fresh rig lists the registered commands by name.
    testing::EditorRig rig;
    for (const auto& [name, command] : rig.handler->commands) {
        int successes = 0;
        int failures = 0;
        for (const ReplyCase& c : kCases) {
            if (c.command != name)
                continue;
            // A case counts as a failure when its last script calls the error callback 41 with an
            // Error.
            const bool failed =
                c.scripts.back().starts_with(std::string(kReplyPrefix) + "41](new Error(");
            ++(failed ? failures : successes);
        }
        EXPECT_GE(successes, 1) << name;
        EXPECT_GE(failures, 1) << name;
    }
    // Pins the count, so a new command also needs rows in kCases.
    EXPECT_EQ(rig.handler->commands.size(), 9u);
}

// The host closes and reopens the editor while the first web view is being
// created (its wait dispatches the host's messages). The editor that stands
// is the reopened one, and its page is answered: the first build, finishing
// last, leaves the handler bound to it.
class EditorReopenedDuringItsBuild : public webview_host::testing::WebViewTest {
  protected:
    void SetUp() override {
        WebViewTest::SetUp();
        ASSERT_TRUE(RunLoop::init());
    }
    void TearDown() override {
        RunLoop::deinit();
        WebViewTest::TearDown();
    }
};

// The first set_parent's controller creation triggers a destroy and a second set_parent. The outer
// call must then report failure while the inner editor keeps working.
TEST_F(EditorReopenedDuringItsBuild, TheEditorThatStandsAnswersItsPage) {
    testing::AdapterRig rig;
    PluginSpecification spec = testing::AdapterRig::specification();
    spec.gui.reset();  // the built-in page
    AdapterServices services{std::make_shared<testing::FakeDeviceFactory>(rig.script),
                             rig.converter,
                             rig.reporter,
                             rig.loop,
                             make_ondel_command_handler,
                             make_ondel_editor_host()};
    auto factory = std::move(
        *AdapterPluginFactory::create(std::vector<PluginSpecification>{spec}, std::move(services)));
    const clap_plugin* plugin =
        factory->clap()->create_plugin(factory->clap(), rig.host.clap(), "com.merro-wind.kestrane");
    ASSERT_TRUE(plugin->init(plugin));
    const auto* gui =
        static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    clap_window window{CLAP_WINDOW_API_WIN32, {}};
    window.win32 = parent_;

    std::shared_ptr<rec::RecordedWebView> shown;
    bool reopened = false;
    // Both creation members are hooked because the build may use either one.
    for (const char* member : {"Environment.CreateCoreWebView2Controller",
                               "Environment.CreateCoreWebView2ControllerWithOptions"}) {
        rec::Recorder::get().on_call(member, [&] {
            // exchange returns the old flag, so only the first creation reopens; the nested
            // build's own creation call passes through untouched.
            if (std::exchange(reopened, true))
                return;
            gui->destroy(plugin);
            EXPECT_TRUE(gui->set_parent(plugin, &window));
            // Records the web view of the reopened editor, the one that must answer.
            shown = rec::Recorder::get().web_view();
        });
    }
    // The outer build finishes after being overtaken and returns false.
    EXPECT_FALSE(gui->set_parent(plugin, &window));  // overtaken
    ASSERT_TRUE(shown);

    const auto before = shown->executed_scripts().size();
    ASSERT_EQ(
        shown->raise_web_message(
            "about:blank",
            R"({"cmd":"write_gui_log","callback":40,"error":41,"inner":{"request":{"message":"x"}}})"),
        webview2::kOk);
    // The reply must arrive on the reopened editor's page, which proves the handler is bound to
    // that page.
    EXPECT_TRUE(pump_until([&] {
        const auto scripts = shown->executed_scripts();
        return scripts.size() > before && scripts.back().starts_with(kReplyPrefix);
    })) << "the page of the editor that stands gets no reply";

    gui->destroy(plugin);
    plugin->destroy(plugin);
    // Runs queued run-loop work after destruction, before the fixture deinitialises the loop.
    pump_pending();
}

}  // namespace
}  // namespace kestrane

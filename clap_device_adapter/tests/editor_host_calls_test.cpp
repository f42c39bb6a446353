// Host calls that need the device while the editor has it out.
#include <gtest/gtest.h>

#include <cstring>

#include "adapter_fakes.hpp"
#include "clap_device_adapter/gui_commands.hpp"
#include "clap_device_adapter/gui_timer.hpp"
#include "clap_device_adapter/params_extension.hpp"
#include "clap_device_adapter/state_extension.hpp"
#include "controlled_device.hpp"
#include "test_editor.hpp"

namespace kestrane {
namespace {

using testing::ControlledDevice;
using testing::DeviceControl;
using testing::MemoryStream;

class ControlledFactory final : public DeviceFactory {
  public:
    explicit ControlledFactory(std::shared_ptr<DeviceControl> control)
        : control_(std::move(control)) {}
    DeviceResult<std::unique_ptr<Device>> create(std::string_view, std::uint64_t,
                                                 HostNotifierHandle) override {
        return std::unique_ptr<Device>(std::make_unique<ControlledDevice>(control_));
    }
    std::vector<DeviceTypeInfo> device_types() const override {
        return {{"kestrane.v1", "Kestrane"}};
    }

  private:
    std::shared_ptr<DeviceControl> control_;
};

struct EditorInstance {
    explicit EditorInstance(bool formatter = false) {
        control->offer_formatter = formatter;
        AdapterServices services{std::make_shared<ControlledFactory>(control),
                                 rig.converter,
                                 rig.reporter,
                                 rig.loop,
                                 [this] {
                                     handler = std::make_shared<testing::RecordingCommandHandler>(
                                         rig.loop->main.poster());
                                     return handler;
                                 },
                                 nullptr};
        const std::vector<PluginSpecification> specs{testing::AdapterRig::specification()};
        factory = std::move(*AdapterPluginFactory::create(specs, std::move(services)));
        plugin = factory->clap()->create_plugin(factory->clap(), rig.host.clap(),
                                                "com.merro-wind.kestrane");
        EXPECT_TRUE(plugin->init(plugin));
        web_view = testing::open_test_editor(*instance_of(plugin)->main);
        state = static_cast<const clap_plugin_state*>(plugin->get_extension(plugin, "clap.state"));
        params =
            static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, "clap.params"));
        gui = static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    }
    ~EditorInstance() { plugin->destroy(plugin); }
    AdapterMainThread& instance_of_main() { return *instance_of(plugin)->main; }

    // Starts a device command that stays pending until released.
    std::shared_ptr<testing::CommandTask> hold_device() {
        control->hold = true;
        auto task = handler->invoke("execute_device_command",
                                    nlohmann::json::parse(R"({"request": {"command": 1}})"));
        rig.loop->main.run_pending();
        EXPECT_TRUE(instance_of(plugin)->main->device_slot->taken());
        return task;
    }
    // Releases the device's pending work from the run loop, as a device job
    // finishing while the host waits would.
    void release_while_waiting() {
        rig.loop->main.poster()([c = control] { c->release_all(); });
    }
    // Shows the editor as set_parent leaves it: the page hears parameter
    // events, and the GUI timer runs.
    void show() {
        AdapterMainThread& main = instance_of_main();
        forwarding = main.parameter_events->subscribe_parameter_events(
            forward_parameter_event_to_gui(main.editor->gui_channel()));
        EXPECT_TRUE(gui->show(plugin));
    }
    void host_flush(clap_id id, double value) {
        testing::HostParamValue in(id, value);
        params->flush(plugin, in.list(), nullptr);
    }
    std::shared_ptr<testing::CommandTask> invoke(const std::string& name,
                                                 const std::string& arguments) {
        return handler->invoke(name, nlohmann::json::parse(arguments), web_view);
    }
    // The values of parameter `id` in the "param-values" messages of a page channel.
    std::vector<double> page_values(std::uint32_t channel, std::uint32_t id) {
        std::vector<double> values;
        for (const auto& message : web_view->channels[channel]->sent()) {
            for (const auto& entry : message.at("values")) {
                if (entry.at("param_id") == id)
                    values.push_back(entry.at("value").get<double>());
            }
        }
        return values;
    }

    testing::AdapterRig rig;
    std::shared_ptr<DeviceControl> control = std::make_shared<DeviceControl>();
    std::shared_ptr<testing::RecordingCommandHandler> handler;
    std::unique_ptr<AdapterPluginFactory> factory;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_gui* gui = nullptr;
    std::shared_ptr<testing::RecordingWebView> web_view;
    ListenerSubscription forwarding;
};

// The fake loop refuses a wait started inside a wait, as the run loop does,
// so a test cannot pass where the product would stop.
TEST(FakeRunLoop, RefusesANestedWaitAsTheRunLoopDoes) {
    testing::FakeRunLoop loop;
    std::string refused;
    loop.block_on(from_poll<Unit>([&](const Waker&) -> Poll<Unit> {
        try {
            loop.block_on(ready(Unit{}));
        } catch (const RunLoopPanic& e) {
            refused = e.what();
        }
        return Poll<Unit>(Unit{});
    }));
    EXPECT_EQ(refused, "Nested RunLoop::block_on is undefined behavior.");
    EXPECT_EQ(loop.block_on_for(ready(3), std::chrono::milliseconds(1)), std::optional<int>(3));
}

TEST(EditorHostCalls, SaveAndLoadWaitShortlyForADeviceCommand) {
    EditorInstance editor;
    MemoryStream saved;
    ASSERT_TRUE(editor.state->save(editor.plugin, &saved.out));

    auto command = editor.hold_device();
    editor.release_while_waiting();
    MemoryStream during;
    EXPECT_TRUE(editor.state->save(editor.plugin, &during.out));
    EXPECT_TRUE(command->done());
    EXPECT_EQ(during.bytes, saved.bytes);
    EXPECT_EQ(editor.rig.loop->wait_limits,
              std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});

    command = editor.hold_device();
    editor.release_while_waiting();
    struct In {
        std::string bytes;
        std::size_t at = 0;
        clap_istream stream{};
    } in{saved.bytes};
    in.stream.ctx = &in;
    in.stream.read = [](const clap_istream* s, void* buffer, uint64_t size) -> int64_t {
        auto* self = static_cast<In*>(s->ctx);
        const auto n = std::min<std::size_t>(size, self->bytes.size() - self->at);
        std::memcpy(buffer, self->bytes.data() + self->at, n);
        self->at += n;
        return static_cast<int64_t>(n);
    };
    EXPECT_TRUE(editor.state->load(editor.plugin, &in.stream));
    EXPECT_TRUE(command->done());
}

TEST(EditorHostCalls, FailOnlyOnceTheWaitRunsOut) {
    EditorInstance editor;
    auto command = editor.hold_device();
    editor.rig.loop->time_out_waits = true;  // the wait passes without the device
    MemoryStream out;
    EXPECT_FALSE(editor.state->save(editor.plugin, &out.out));
    EXPECT_TRUE(editor.rig.host.logged(
        CLAP_LOG_ERROR, "state.save failed: device is busy with an async GUI command"));
    double value = -1;
    EXPECT_FALSE(editor.params->text_to_value(editor.plugin, 1, "0.5", &value));
    // The abandoned waits leave the editor's queue in order.
    editor.rig.loop->time_out_waits = false;
    auto next = editor.handler->invoke("execute_device_command",
                                       nlohmann::json::parse(R"({"request": {"command": 2}})"));
    editor.control->release_all();
    editor.rig.loop->main.run_pending();
    EXPECT_TRUE(command->done());
    EXPECT_TRUE(next->done());
    EXPECT_EQ(editor.handler->completions, (std::vector<int>{command->sequence, next->sequence}));
    EXPECT_TRUE(editor.state->save(editor.plugin, &out.out));
}

// While the page's device command holds the device, the host's parameter
// queries answer at once from what the instance holds: the list taken at
// init, the values the host and the editor set, the device's own texts.
TEST(EditorHostCalls, ParameterQueriesAnswerWhileTheEditorHoldsTheDevice) {
    EditorInstance editor(true);
    auto command = editor.hold_device();
    editor.rig.loop->time_out_waits = true;  // a wait would fail at once

    EXPECT_EQ(editor.params->count(editor.plugin), 3u);
    clap_param_info info{};
    ASSERT_TRUE(editor.params->get_info(editor.plugin, 1, &info));
    EXPECT_EQ(info.id, 2u);
    EXPECT_STREQ(info.name, "Type");
    EXPECT_EQ(info.flags, CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM);
    EXPECT_FALSE(editor.params->get_info(editor.plugin, 3, &info));

    double value = -1;
    ASSERT_TRUE(editor.params->get_value(editor.plugin, 1, &value));
    EXPECT_EQ(value, 0.25);  // the device's value at init
    editor.host_flush(1, 0.9);
    ASSERT_TRUE(editor.params->get_value(editor.plugin, 1, &value));
    EXPECT_EQ(value, 0.9);
    EXPECT_FALSE(editor.params->get_value(editor.plugin, 7, &value));

    char text[32];
    ASSERT_TRUE(editor.params->value_to_text(editor.plugin, 3, 0.5, text, sizeof text));
    EXPECT_STREQ(text, "3:0.5");
    EXPECT_TRUE(editor.rig.loop->wait_limits.empty());
    EXPECT_FALSE(editor.rig.host.logged(CLAP_LOG_ERROR, "busy"));

    editor.rig.loop->time_out_waits = false;
    editor.control->release_all();
    editor.rig.loop->main.run_pending();
    EXPECT_EQ(command->reply(), R"({"ok":true,"result":{"echo":1}})");
}

// The page's device command ends inside a host call's wait while a host
// value waits for the device: the value reaches the device and the saved
// state, and the page gets its answer.
TEST(EditorHostCalls, AHeldBackValueReachesTheDeviceWhenTheCommandEndsInsideAWait) {
    EditorInstance editor;
    auto command = editor.hold_device();
    editor.host_flush(1, 0.9);
    EXPECT_EQ(editor.control->values[1], 0.25);  // held back: the device is out

    editor.release_while_waiting();
    MemoryStream saved;
    EXPECT_TRUE(editor.state->save(editor.plugin, &saved.out));
    EXPECT_EQ(editor.control->values[1], 0.9);
    EXPECT_NE(saved.bytes.find(R"({"param_id":1,"value":0.9})"), std::string::npos) << saved.bytes;
    editor.rig.loop->main.run_pending();
    EXPECT_EQ(command->reply(), R"({"ok":true,"result":{"echo":1}})");
    for (const auto& task : editor.rig.loop->tasks)
        EXPECT_FALSE(task->failure) << *task->failure;
}

// Without a host call to wait in, the value still reaches the device once
// the command is done: a task of the loop hands it over.
TEST(EditorHostCalls, AHeldBackValueReachesTheDeviceAfterTheCommand) {
    EditorInstance editor;
    auto command = editor.hold_device();
    editor.host_flush(1, 0.9);
    editor.host_flush(1, 0.8);  // the latest counts
    editor.control->release_all();
    editor.rig.loop->main.run_pending();
    EXPECT_TRUE(command->done());
    EXPECT_EQ(editor.control->values[1], 0.8);
    EXPECT_TRUE(editor.instance_of_main().device_slot->borrow().has_value());
}

// The editor is shown and a page command holds the device, so the GUI
// timer's dispatch waits in the editor's queue; the page then asks for its
// state and a new subscription. A host value held back after all of them
// reaches each: every reading of the device comes after the device has it,
// and the page never sees the value the host replaced.
TEST(EditorHostCalls, AHeldBackValueReachesThePageThroughEveryQueuedRead) {
    EditorInstance editor;
    editor.invoke("subscribe_param_updates", R"({"channel":"__CHANNEL__:1"})");
    editor.rig.loop->main.run_pending();
    EXPECT_EQ(editor.page_values(1, 1), std::vector<double>{0.25});
    editor.show();

    auto command = editor.hold_device();
    editor.rig.loop->advance(std::chrono::milliseconds(40));
    EXPECT_EQ(editor.rig.loop->running_tasks(), 1u);  // the dispatch, waiting
    auto state = editor.invoke("init_gui_state", "{}");
    auto second = editor.invoke("subscribe_param_updates", R"({"channel":"__CHANNEL__:2"})");
    editor.rig.loop->main.run_pending();
    editor.host_flush(1, 0.9);
    EXPECT_EQ(editor.control->values[1], 0.25);  // held back: the device is out

    editor.control->release_all();
    editor.rig.loop->advance(std::chrono::milliseconds(40));
    EXPECT_EQ(command->reply(), R"({"ok":true,"result":{"echo":1}})");
    EXPECT_EQ(editor.control->values[1], 0.9);
    // The newer subscription hears the dispatch, then gets its initial values.
    EXPECT_EQ(editor.page_values(1, 1), std::vector<double>{0.25});
    EXPECT_EQ(editor.page_values(2, 1), (std::vector<double>{0.9, 0.9}));
    ASSERT_TRUE(state->done());
    const auto reply = nlohmann::json::parse(state->reply());
    EXPECT_EQ(reply.at("params").at(0).at("value"), 0.9) << state->reply();
    EXPECT_EQ(reply.at("params").at(0).at("text"), "1:0.9") << state->reply();
    EXPECT_EQ(second->reply(), R"({"ok":true})");
    double host = 0;
    ASSERT_TRUE(editor.params->get_value(editor.plugin, 1, &host));
    EXPECT_EQ(host, 0.9);
}

// A page change queued before a host value was held back comes after it on
// the device, as it does for the host and the editor: all three end with the
// page's value.
TEST(EditorHostCalls, APageChangeQueuedBeforeAHeldBackValueStaysOnTheDevice) {
    EditorInstance editor;
    auto command = editor.hold_device();
    auto change = editor.invoke("apply_param_change", R"({"request":{"param_id":1,"value":0.3}})");
    editor.rig.loop->main.run_pending();
    editor.host_flush(1, 0.9);
    editor.control->release_all();
    editor.rig.loop->main.run_pending();
    EXPECT_EQ(change->reply(), R"({"ok":true,"text":"1:0.3"})");
    EXPECT_EQ(editor.control->values[1], 0.3);
    double host = 0;
    ASSERT_TRUE(editor.params->get_value(editor.plugin, 1, &host));
    EXPECT_EQ(host, 0.3);
}

}  // namespace
}  // namespace kestrane

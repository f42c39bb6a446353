// Host calls that need the device while the editor has it out.
#include <gtest/gtest.h>

#include <cstring>

#include "adapter_fakes.hpp"
#include "clap_device_adapter/gui_commands.hpp"
#include "clap_device_adapter/params_extension.hpp"
#include "clap_device_adapter/state_extension.hpp"
#include "controlled_device.hpp"
#include "test_editor.hpp"

namespace kestrane {
namespace {

using testing::ControlledDevice;
using testing::DeviceControl;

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

struct MemoryStream {
    MemoryStream() {
        out.ctx = this;
        out.write = [](const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
            static_cast<MemoryStream*>(s->ctx)->bytes.append(static_cast<const char*>(data), size);
            return static_cast<int64_t>(size);
        };
    }
    std::string bytes;
    clap_ostream out{};
};

struct EditorInstance {
    EditorInstance() {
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
        testing::open_test_editor(*instance_of(plugin)->main);
        state = static_cast<const clap_plugin_state*>(plugin->get_extension(plugin, "clap.state"));
        params =
            static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, "clap.params"));
    }
    ~EditorInstance() { plugin->destroy(plugin); }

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

    testing::AdapterRig rig;
    std::shared_ptr<DeviceControl> control = std::make_shared<DeviceControl>();
    std::shared_ptr<testing::RecordingCommandHandler> handler;
    std::unique_ptr<AdapterPluginFactory> factory;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_params* params = nullptr;
};

TEST(EditorHostCalls, SaveLoadAndCountWaitForADeviceCommand) {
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
              std::vector<std::chrono::milliseconds>{std::chrono::seconds(10)});

    command = editor.hold_device();
    editor.release_while_waiting();
    EXPECT_EQ(editor.params->count(editor.plugin), 3u);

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
    editor.rig.loop->time_out_waits = true;  // the ten seconds pass without the device
    MemoryStream out;
    EXPECT_FALSE(editor.state->save(editor.plugin, &out.out));
    EXPECT_TRUE(editor.rig.host.logged(
        CLAP_LOG_ERROR, "state.save failed: device is busy with an async GUI command"));
    EXPECT_EQ(editor.params->count(editor.plugin), 0u);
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

}  // namespace
}  // namespace kestrane

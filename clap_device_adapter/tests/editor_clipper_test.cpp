// The editor's device commands over the real clipper device.
#include <gtest/gtest.h>

#include "clap_device_adapter/gui_commands.hpp"
#include "processing_rig.hpp"
#include "test_editor.hpp"

namespace kestrane {
namespace {

using testing::ClipperRig;

// Invokes a command through the handler, then drains the main thread so the command finishes
// within the call. Every command must end having given the device back; a slot left taken would
// stall later host calls that need the device. The task is returned so callers can read its reply
// or outcome.
std::shared_ptr<testing::CommandTask> run(ClipperRig& rig, const std::string& name,
                                          const std::string& arguments) {
    auto task = rig.handler->invoke(name, nlohmann::json::parse(arguments));
    // The handler posts its work to the main thread, so without this drain the task would still be
    // pending and the checks below would fail.
    rig.loop->main.run_pending();
    EXPECT_TRUE(task->done()) << name;
    EXPECT_FALSE(rig.main().device_slot->taken());
    return task;
}

// The reply is compared as an exact string, so both the parameter order and the alphabetical key
// order inside each entry are fixed. Parameters come in display order, not id order: Dry/Wet (7)
// precedes Saturation (4).
TEST(EditorOverClipper, InitGuiStateOfTheStandardDevice) {
    ClipperRig rig;
    testing::open_test_editor(rig.main());
    EXPECT_EQ(
        run(rig, "init_gui_state", "{}")->reply(),
        R"j({"params":[)j"
        R"j({"display_name":"Input Gain","kind":"numeric","options":[],"param_id":1,"step":null,"text":"0.0 dB","value":0.25},)j"
        R"j({"display_name":"Output Gain","kind":"numeric","options":[],"param_id":2,"step":null,"text":"0.0 dB","value":0.75},)j"
        R"j({"display_name":"Dry/Wet","kind":"numeric","options":[],"param_id":7,"step":null,"text":"100 %","value":1.0},)j"
        R"j({"display_name":"Saturation","kind":"numeric","options":[],"param_id":4,"step":null,"text":"0.0 dB","value":0.0},)j"
        R"j({"display_name":"Threshold","kind":"numeric","options":[],"param_id":5,"step":null,"text":"-3.0 dB","value":0.875}],)j"
        R"j("plugin_name":"Kestrane"})j");
}

// The second argument selects the pro device type, which adds Ceiling, Ceiling Enabled and Type. A
// choice's value matches its index over the option count minus one: Soft Knee is index 1 of 4,
// giving 1/3, and Off is 0.0.
TEST(EditorOverClipper, InitGuiStateOfTheProDevice) {
    ClipperRig rig(false, "kestrane.pro.v1");
    testing::open_test_editor(rig.main());
    EXPECT_EQ(
        run(rig, "init_gui_state", "{}")->reply(),
        R"j({"params":[)j"
        R"j({"display_name":"Input Gain","kind":"numeric","options":[],"param_id":1,"step":null,"text":"0.0 dB","value":0.25},)j"
        R"j({"display_name":"Output Gain","kind":"numeric","options":[],"param_id":2,"step":null,"text":"0.0 dB","value":0.75},)j"
        R"j({"display_name":"Ceiling","kind":"numeric","options":[],"param_id":6,"step":null,"text":"-0.1 dB","value":0.9916666666666667},)j"
        R"j({"display_name":"Dry/Wet","kind":"numeric","options":[],"param_id":7,"step":null,"text":"100 %","value":1.0},)j"
        R"j({"display_name":"Ceiling Enabled","kind":"choice","options":["Off","On"],"param_id":8,"step":null,"text":"Off","value":0.0},)j"
        R"j({"display_name":"Type","kind":"choice","options":["Hard Clip","Soft Knee","Curve","Linear Slope"],"param_id":3,"step":null,"text":"Soft Knee","value":0.3333333333333333},)j"
        R"j({"display_name":"Saturation","kind":"numeric","options":[],"param_id":4,"step":null,"text":"0.0 dB","value":0.0},)j"
        R"j({"display_name":"Threshold","kind":"numeric","options":[],"param_id":5,"step":null,"text":"-3.0 dB","value":0.875}],)j"
        R"j("plugin_name":"Kestrane"})j");
}

TEST(EditorOverClipper, DeviceCommands) {
    ClipperRig rig;
    testing::open_test_editor(rig.main());
    // Wraps each command in the request envelope and returns the reply on success, or the error's
    // string on failure, so every case compares plain text.
    auto command = [&](const std::string& sent) {
        auto task = run(rig, "execute_device_command", R"({"request": {"command": )" + sent + "}}");
        return task->outcome && *task->outcome ? task->reply()
                                               : task->outcome->error().get<std::string>();
    };
    EXPECT_EQ(command(R"({"type": "kestrane.reset_telemetry_maxima"})"),
              R"({"ok":true,"result":null})");
    // Errors carry a trailing backtrace whose text varies, so only the code and message prefix are
    // checked.
    EXPECT_TRUE(command(R"({"type": "kestrane.nope"})")
                    .starts_with("Code: INVALID_ARGUMENT\nMessage: Unsupported Kestrane custom "
                                 "command: kestrane.nope\nBacktrace:\n"));
    EXPECT_TRUE(command(R"({"mode": "quality"})")
                    .starts_with("Code: INVALID_ARGUMENT\nMessage: Unsupported Kestrane custom "
                                 "command: missing type\nBacktrace:\n"));
    EXPECT_EQ(command(R"({"type": "kestrane.get_active_preset"})"),
              R"({"ok":true,"result":{"preset_id":"initial-state"}})");
    // The device throws from its command handler here, and the command fails with a fixed message.
    // The check inside run still holds, so the device comes back even after a failed command.
    rig.device->fail_commands = true;
    EXPECT_EQ(command(R"({"type": "kestrane.get_active_preset"})"), "execute_command panicked");
    // Cleared again so the next command reaches the device normally.
    rig.device->fail_commands = false;
    EXPECT_EQ(command(R"({"type": "kestrane.set_active_preset", "preset_id": "p"})"),
              R"({"ok":true,"result":{"preset_id":"p"}})");
}

}  // namespace
}  // namespace kestrane

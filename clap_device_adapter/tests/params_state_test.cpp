/*
 * Drives the plugin's CLAP params and state extensions through a ClipperRig harness. The params
 * tests cover parameter info, value and text conversion both ways, answers while the editor holds
 * the device, short text buffers, and flushes on and off the main thread. The project-state tests
 * save to and load from in-memory streams, sometimes in small chunks. They check a fixed JSON
 * layout, round trips into fresh instances, saved values winning over the device's own restore,
 * and held-back host values arriving later. They also check bounded logging of refused entries and
 * that a failed load leaves device, table and saved bytes unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "clap_device_adapter/project_state.hpp"
#include "kelvra_log/log.hpp"
#include "kestrane_device/parameters.hpp"
#include "processing_rig.hpp"
#include "recording_output_events.hpp"

namespace kestrane {
namespace {

using testing::ClipperRig;
using testing::HostEvents;
using testing::MemoryIn;
using testing::MemoryOut;
using testing::RecordingOutputEvents;

std::optional<std::string> to_text(const ClipperRig& rig, clap_id id, double value,
                                   uint32_t size = 64) {
    // Eight '#' bytes past size make a missing terminator show up as '#' in the returned text;
    // nullopt means the plugin refused.
    std::string buffer(size + 8, '#');
    if (!rig.params()->value_to_text(rig.plugin, id, value, buffer.data(), size))
        return std::nullopt;
    return std::string(buffer.c_str());
}

TEST(Params, ListsReadsAndConvertsTheParameters) {
    ClipperRig rig;
    const auto* params = rig.params();
    const clap_plugin* p = rig.plugin;
    ASSERT_EQ(params->count(p), 5u);
    clap_param_info info{};
    ASSERT_TRUE(params->get_info(p, 0, &info));
    EXPECT_EQ(info.id, 1u);
    EXPECT_STREQ(info.name, "Input Gain");
    EXPECT_EQ(info.flags, 0x20u);
    EXPECT_STREQ(info.module, "");
    EXPECT_EQ(info.min_value, 0.0);
    EXPECT_EQ(info.max_value, 1.0);
    EXPECT_EQ(info.default_value, 0.25);
    // Five parameters occupy indices 0 to 4, so index 5 is out of range.
    EXPECT_FALSE(params->get_info(p, 5, &info));

    // For every parameter the first value is its default, and each text parses back to a value
    // that prints the same text, even where rounding changed the value itself.
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(params->get_info(p, i, &info));
        double value = -1;
        ASSERT_TRUE(params->get_value(p, info.id, &value));
        EXPECT_EQ(value, info.default_value) << info.name;
        for (double v : {0.0, 0.125, 0.5, 0.9, 1.0}) {
            const auto text = to_text(rig, info.id, v);
            ASSERT_TRUE(text) << info.name;
            double back = -1;
            ASSERT_TRUE(params->text_to_value(p, info.id, text->c_str(), &back)) << *text;
            EXPECT_EQ(to_text(rig, info.id, back), text) << info.name;
        }
    }
    // Out-of-range values print as the nearest bound: 1.5 like 1.0, -3 like 0.0.
    EXPECT_EQ(to_text(rig, 1, 1.5), to_text(rig, 1, 1.0));
    EXPECT_EQ(to_text(rig, 1, -3), to_text(rig, 1, 0.0));
    // With size 4 the text is cut to 3 characters plus the terminating zero.
    EXPECT_EQ(to_text(rig, 1, 0.5, 4)->size(), 3u);

    double value = 0;
    EXPECT_FALSE(params->get_value(p, CLAP_INVALID_ID, &value));
    EXPECT_FALSE(params->text_to_value(p, 1, "nonsense", &value));
    log::Capture capture;
    // The escaped byte pair is not valid UTF-8 and starts at index 3, after "+6 ", and the logged
    // error must name that index.
    EXPECT_FALSE(params->text_to_value(p, 1, "+6 \xC3\x28 dB", &value));
    EXPECT_TRUE(capture.contains(log::Level::Error, "text_to_value failed (invalid utf8): "));
    EXPECT_TRUE(capture.contains(log::Level::Error, "index 3"));

    // The editor holds the device: the list, the values and the texts are
    // still there, without the device.
    const auto text = to_text(rig, 1, 0.5);
    ASSERT_TRUE(text);
    // Taking the device empties its slot as the editor would; every answer below must then come
    // without it and without logging anything.
    auto held = rig.main().device_slot->take().value();
    capture.clear();
    EXPECT_EQ(params->count(p), 5u);
    ASSERT_TRUE(params->get_info(p, 4, &info));
    EXPECT_EQ(info.id, 5u);
    ASSERT_TRUE(params->get_value(p, 1, &value));
    EXPECT_EQ(value, 0.25);
    EXPECT_EQ(to_text(rig, 1, 0.5), text);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(rig.main().device_slot->restore(std::move(held)).has_value());
}

// A zero size leaves the buffer untouched on and off the main thread; size 1 writes only the
// terminator and still reports failure.
TEST(Params, ValueToTextWithoutRoomWritesNothing) {
    ClipperRig rig;
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_FALSE(rig.params()->value_to_text(rig.plugin, 1, 0.5, buffer, 0));
    EXPECT_EQ(buffer[0], 'x');
    // Off the main thread the read model answers, with the same rule.
    std::thread([&] {
        EXPECT_FALSE(rig.params()->value_to_text(rig.plugin, 1, 0.5, buffer, 0));
        EXPECT_EQ(buffer[0], 'x');
        char text[32];
        EXPECT_TRUE(rig.params()->value_to_text(rig.plugin, 1, 0.5, text, sizeof text));
        EXPECT_EQ(std::string(text), *to_text(rig, 1, 0.5));
    }).join();
    // Room for the terminating zero only: no text, so no success.
    EXPECT_FALSE(rig.params()->value_to_text(rig.plugin, 1, 0.5, buffer, 1));
    EXPECT_EQ(buffer[0], '\0');
}

// On the main thread, an inactive flush first sends the editor's begin, value 0.1, end for id 2 to
// the host. It then applies the host's 0.9 for the same id, so device and table both end at 0.9.
TEST(Params, InactiveFlushSendsEditorEntriesAndAppliesHostValuesAfterThem) {
    ClipperRig rig;
    rig.main().param_table->queue_gesture_begin(2);
    rig.main().param_table->queue_value_for_host(2, 0.1);
    rig.main().param_table->queue_gesture_end(2);
    HostEvents events;
    events.note(CLAP_EVENT_NOTE_ON, 0, 1, 0, 0, 60, 1.0);
    events.param(3, 2, 0.9);
    events.param(4, CLAP_INVALID_ID, 0.9);
    RecordingOutputEvents out;
    rig.params()->flush(rig.plugin, events.list(), out.list());
    ASSERT_EQ(out.events.size(), 3u);
    EXPECT_EQ(out.events[1].value, 0.1);
    EXPECT_EQ(rig.device_value(2), 0.9);  // the host's value of the same flush wins
    EXPECT_EQ(rig.main().param_table->current_value(2), 0.9);

    // Off the main thread: refused, nothing applied.
    events.clear();
    events.param(0, 2, 0.2);
    // A flush from another thread is refused, so 0.2 never reaches the device.
    std::thread([&] { rig.params()->flush(rig.plugin, events.list(), out.list()); }).join();
    EXPECT_EQ(rig.device_value(2), 0.9);
}

// ---- project state ---------------------------------------------------------

std::string save(const ClipperRig& rig, std::size_t chunk = SIZE_MAX) {
    MemoryOut out(chunk);
    EXPECT_TRUE(rig.state()->save(rig.plugin, &out.stream));
    return out.bytes;
}

bool load(const ClipperRig& rig, std::string bytes, std::size_t chunk = SIZE_MAX) {
    MemoryIn in(std::move(bytes), chunk);
    return rig.state()->load(rig.plugin, &in.stream);
}

// A custom property's bytes as the state writes them.
std::string bytes(std::string_view text) {
    std::string out = "[";
    for (char c : text) {
        if (out.size() > 1)
            out += ',';
        // The cast makes bytes above 127 print as 128 to 255 rather than as negatives.
        out += std::to_string(static_cast<unsigned char>(c));
    }
    return out + "]";
}

// Snapshot of the device's values for ids 1 to 8, compared before and after loads.
std::vector<double> values(ClipperRig& rig) {
    std::vector<double> v;
    for (std::uint32_t id = 1; id <= 8; ++id)
        v.push_back(rig.device_value(id));
    return v;
}

// With the device's keys reversed the text is unchanged, so the writer sets the order itself.
// Params start with ids 1 then 2, and custom properties appear in key order: active-preset,
// oversampling, state-meta. 1/3 is written with enough digits to read back as the same double.
// Loads in chunks of 1, 13 and unlimited bytes must restore values, preset and table and save
// identically.
TEST(ProjectState, SavesInAFixedOrderAndLoadsIntoAFreshInstance) {
    ClipperRig rig;
    rig.device->keys_reversed = true;  // the written order does not follow the device's
    ASSERT_TRUE(rig.clipper().set_parameter(1, 0.5));
    ASSERT_TRUE(rig.clipper().set_parameter(7, 1.0 / 3.0));
    ASSERT_TRUE(rig.clipper().update_active_preset("warm \"tape\"", false));
    const std::string saved = save(rig);
    EXPECT_TRUE(saved.starts_with(
        R"({"format_version":1,"params":[{"param_id":1,"value":0.5},{"param_id":2,"value")"))
        << saved;
    EXPECT_NE(saved.find(R"({"param_id":7,"value":0.3333333333333333})"), std::string::npos);
    const auto preset = saved.find("\"kestrane.active-preset\"");
    const auto oversampling = saved.find("\"kestrane.oversampling\"");
    const auto meta = saved.find("\"kestrane.state-meta\"");
    EXPECT_LT(preset, oversampling);
    EXPECT_LT(oversampling, meta);
    rig.device->keys_reversed = false;
    // The same text comes out whatever the device's key order and with chunk 7.
    EXPECT_EQ(save(rig), saved);
    EXPECT_EQ(save(rig, 7), saved);

    for (std::size_t chunk : {std::size_t{1}, std::size_t{13}, SIZE_MAX}) {
        ClipperRig fresh;
        ASSERT_TRUE(load(fresh, saved, chunk)) << chunk;
        EXPECT_EQ(values(fresh), values(rig));
        EXPECT_EQ(*fresh.clipper().read_active_preset(), "warm \"tape\"");
        EXPECT_EQ(fresh.main().param_table->current_value(1), 0.5);
        EXPECT_EQ(save(fresh), saved);
    }
}

// A state without device metadata makes the device go back to its factory
// state; the saved parameter values still win, and device and table agree.
TEST(ProjectState, SavedParametersWinOverTheDevicesRestore) {
    ClipperRig rig;
    const std::string state =
        R"({"format_version":1,"params":[{"param_id":1,"value":0.75},{"param_id":5,"value":0.5}],)"
        R"("custom_properties":{}})";
    // id 2 is moved to 0.1 first; the state omits it, so the restore returns it to 0.75.
    ASSERT_TRUE(rig.clipper().set_parameter(2, 0.1));
    ASSERT_TRUE(load(rig, state));
    EXPECT_EQ(rig.device_value(1), 0.75);
    EXPECT_EQ(rig.device_value(5), 0.5);
    EXPECT_EQ(rig.device_value(2), 0.75);  // not in the file: the factory value
    EXPECT_EQ(rig.main().param_table->current_value(1), 0.75);
    EXPECT_EQ(rig.main().param_table->current_value(5), 0.5);
}

// Parameters the state does not list, reset by the device's restore: the
// table (and with it editor and host) learns their new values too.
TEST(ProjectState, ALoadRecordsEveryParameterTheDeviceHolds) {
    // A host flush sets id 2 to 0.1 and the GUI report is drained, so any report of id 2 found
    // later can only come from the load.
    ClipperRig rig;
    HostEvents events;
    events.param(0, 2, 0.1);
    RecordingOutputEvents out;
    rig.params()->flush(rig.plugin, events.list(), out.list());
    ASSERT_EQ(rig.main().param_table->current_value(2), 0.1);
    (void)rig.main().param_table->collect_for_gui();

    ASSERT_TRUE(load(rig, R"({"format_version":1,"params":[{"param_id":1,"value":0.5}],)"
                          R"("custom_properties":{}})"));
    // Every listed id, not only those in the file, must match the device after the load.
    for (const std::uint32_t id : rig.main().param_table->ids())
        EXPECT_EQ(rig.main().param_table->current_value(id), rig.device_value(id)) << id;
    double value = -1;
    ASSERT_TRUE(rig.params()->get_value(rig.plugin, 2, &value));
    EXPECT_EQ(value, rig.device_value(2));
    bool editor_told = false;
    for (const auto& [v, id] : rig.main().param_table->collect_for_gui())
        editor_told = editor_told || (id == 2 && v == rig.device_value(2));
    EXPECT_TRUE(editor_told);
}

// Host values held back while the editor had the device reach it once it is
// back, by a task of the loop: read back and saved projects hold them.
TEST(ProjectState, HeldBackHostValuesReachTheDeviceWhenItIsBack) {
    ClipperRig rig;
    // With the device taken out, the flush below holds the host's 0.9 back instead of applying it.
    auto held = rig.main().device_slot->take();
    ASSERT_TRUE(held.has_value());
    HostEvents events;
    events.param(0, 2, 0.9);
    RecordingOutputEvents out;
    rig.params()->flush(rig.plugin, events.list(), out.list());
    EXPECT_EQ(rig.device_value(2), 0.75);
    rig.main().device_slot->restore(std::move(*held));
    EXPECT_EQ(rig.device_value(2), 0.75);  // putting the device back does not call it
    // Running the posted main-thread tasks delivers the held value to the device.
    rig.loop->main.run_pending();

    EXPECT_EQ(rig.device_value(2), 0.9);
    double value = -1;
    ASSERT_TRUE(rig.params()->get_value(rig.plugin, 2, &value));
    EXPECT_EQ(value, 0.9);
    const std::string saved = save(rig);
    EXPECT_NE(saved.find(R"({"param_id":2,"value":0.9})"), std::string::npos) << saved;
}

// A state full of refused entries loads the rest and logs a bounded number
// of lines.
TEST(ProjectState, RefusedEntriesAreLoggedTenThenCounted) {
    // Holds 5000 entries with unknown id 42 and one valid entry. The valid one still loads; ten
    // refusals are logged one by one and one summary counts the other 4990, giving 11 lines that
    // start with the refusal text.
    ClipperRig rig;
    std::string state = R"({"format_version":1,"params":[)";
    for (int i = 0; i < 5000; ++i)
        state += R"({"param_id":42,"value":0.5},)";
    state += R"({"param_id":1,"value":0.2}],"custom_properties":{}})";
    log::Capture capture;
    ASSERT_TRUE(load(rig, state));
    EXPECT_EQ(rig.device_value(1), 0.2);
    std::size_t refusals = 0;
    for (const auto& line : capture.lines())
        refusals += line.message.starts_with("set_parameter_base_value failed");
    EXPECT_EQ(refusals, 11u);
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "set_parameter_base_value failed for 4990 more parameters"));
}

// Each bad input must fail, log its CLAP error prefix, and leave device values, saved bytes and
// the GUI report as before. The inputs are empty or non-JSON bytes, format_version 2, a missing
// custom_properties member, trailing text, a byte of 256, a duplicate key, a param without value,
// and a preset chunk the device refuses.
TEST(ProjectState, AFailedLoadChangesNothing) {
    ClipperRig rig;
    ASSERT_TRUE(rig.clipper().set_parameter(1, 0.6));
    ASSERT_TRUE(rig.clipper().update_active_preset("mine", false));
    const std::string before = save(rig);
    const auto values_before = values(rig);

    const std::string head = R"({"format_version":1,"params":[{"param_id":1,"value":0.1}],)";
    // The device takes the metadata and the oversampling chunk, then refuses
    // the preset chunk: the oversampling change must not stay.
    const std::string chunks = R"("kestrane.state-meta":)" +
                               bytes(R"({"device_schema_version":1})") +
                               R"(,"kestrane.oversampling":)" +
                               bytes(R"({"mode":0,"custom_factor":8,"filter_order":12,)"
                                     R"("adaa_enabled":false})") +
                               R"(,"kestrane.active-preset":)" + bytes("{}");
    struct Case {
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"", "failed to deserialize plugin state: "},
        {"\x01\xff garbage", "failed to deserialize plugin state: "},
        {R"({"format_version":2,"params":[],"custom_properties":{}})",
         "unsupported plugin state format_version: 2"},
        {R"({"format_version":1,"params":[]})", "failed to deserialize plugin state: "},
        {head + R"("custom_properties":{}} x)", "failed to deserialize plugin state: "},
        {head + R"("custom_properties":{"k":[256]}})", "failed to deserialize plugin state: "},
        {head + R"("custom_properties":{"k":[1],"k":[2]}})",
         "failed to deserialize plugin state: "},
        {R"({"format_version":1,"params":[{"param_id":1}],"custom_properties":{}})",
         "failed to deserialize plugin state: "},
        {head + R"("custom_properties":{)" + chunks + "}}",
         "Failed to restore active preset state"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(load(rig, c.bytes)) << c.bytes;
        EXPECT_TRUE(rig.host.logged(CLAP_LOG_ERROR, c.error)) << c.bytes;
        EXPECT_EQ(values(rig), values_before) << c.bytes;
        EXPECT_EQ(save(rig), before) << c.bytes;
        // An empty report shows the table recorded nothing from a refused state.
        EXPECT_TRUE(rig.main().param_table->collect_for_gui().empty()) << c.bytes;
    }

    // Busy device, or another thread: refused before reading.
    auto held = rig.main().device_slot->take().value();
    EXPECT_FALSE(load(rig, before));
    EXPECT_TRUE(rig.host.logged(CLAP_LOG_ERROR,
                                "state.load failed: device is busy with an async GUI command"));
    MemoryOut out;
    EXPECT_FALSE(rig.state()->save(rig.plugin, &out.stream));
    EXPECT_TRUE(rig.main().device_slot->restore(std::move(held)).has_value());
    // A load from another thread is refused and logged as a non-main call.
    std::thread([&] { EXPECT_FALSE(load(rig, before)); }).join();
    EXPECT_TRUE(rig.host.logged(CLAP_LOG_ERROR, "'state.load' was called from a non-main thread"));

    // An unknown id is logged and the rest loads; other members are ignored.
    log::Capture capture;
    // The unknown member "extra" is ignored, and id 42 is refused alone while id 1 still loads.
    EXPECT_TRUE(load(rig,
                     R"({"extra":true,"format_version":1,"params":[{"param_id":42,"value":0.5},)"
                     R"({"param_id":1,"value":0.2}],"custom_properties":{}})"));
    EXPECT_TRUE(capture.contains(log::Level::Error, "set_parameter_base_value failed [42]"));
    EXPECT_EQ(rig.device_value(1), 0.2);

    // A stream that fails while saving is reported.
    MemoryOut failing;
    // With fail set on the stream, save returns false and logs a serialization error.
    failing.fail = true;
    EXPECT_FALSE(rig.state()->save(rig.plugin, &failing.stream));
    EXPECT_TRUE(rig.host.logged(CLAP_LOG_ERROR, "failed to serialize plugin state: "));
}

// The codec writes params in their given order, with numbers that read back exactly: 1.0 keeps its
// decimal point and 1e-7 becomes 1e-07. It writes custom properties in key order with escaped
// keys, and reading the text gives an equal state. The reader also accepts an array form: version,
// a list of id/value pairs, then the properties object. A NaN value cannot be written, and a
// string value or a negative id cannot be read.
TEST(ProjectState, CodecWritesExactNumbersAndReadsTheArrayForm) {
    SerializedPluginState state;
    state.params = {{1, 1.0}, {2, 0.5}, {3, 1e-7}, {4, 0.1}};
    state.custom_properties = {{"b", {1, 2}}, {"a\"", {}}};
    const auto text = write_plugin_state(state);
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        R"({"format_version":1,"params":[{"param_id":1,"value":1.0},{"param_id":2,"value":0.5},)"
        R"({"param_id":3,"value":1e-07},{"param_id":4,"value":0.1}],)"
        R"("custom_properties":{"a\"":[],"b":[1,2]}})");
    EXPECT_EQ(read_plugin_state(*text), state);
    const auto array_form =
        read_plugin_state(R"([1,[[1,1.0],[2,0.5],[3,1e-7],[4,0.1]],{"b":[1,2],"a\"":[]}])");
    ASSERT_TRUE(array_form) << array_form.error();
    EXPECT_EQ(*array_form, state);

    state.params.push_back({5, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_FALSE(write_plugin_state(state));
    EXPECT_FALSE(read_plugin_state(
        R"({"format_version":1,"params":[{"param_id":1,"value":"0.5"}],"custom_properties":{}})"));
    EXPECT_FALSE(read_plugin_state(
        R"({"format_version":1,"params":[{"param_id":-1,"value":0.5}],"custom_properties":{}})"));
}

}  // namespace
}  // namespace kestrane

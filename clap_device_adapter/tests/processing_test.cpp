#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "clap_device_adapter/process_flow.hpp"
#include "kelvra_log/log.hpp"
#include "kestrane_device/parameters.hpp"
#include "processing_rig.hpp"
#include "recording_output_events.hpp"

namespace kestrane {
namespace {

using testing::ClipperRig;
using testing::FakeRunLoop;
using testing::HostAudio;
using testing::HostEvents;
using testing::RecordingOutputEvents;

constexpr std::uint32_t kStandardIds[] = {1, 2, 4, 5, 7};

// Runs `f` on another thread while this (main) thread runs what it posts.
template <class F>
auto on_other_thread(ClipperRig& rig, F f) {
    std::optional<decltype(f())> result;
    std::atomic<bool> done{false};
    std::thread t([&] {
        result.emplace(f());
        done = true;
    });
    while (!done) {
        rig.loop->main.run_pending();
        std::this_thread::yield();
    }
    t.join();
    return *result;
}

TEST(Activation, OnAndOffTheMainThreadAndWhileTheDeviceIsBusy) {
    ClipperRig rig;
    ASSERT_TRUE(rig.initialised);
    const clap_plugin* p = rig.plugin;

    // The editor holds the device: refused, and the instance stays inactive.
    auto held = rig.main().device_slot->take().value();
    EXPECT_FALSE(p->activate(p, 48000, 1, 256));
    EXPECT_TRUE(rig.host.logged(CLAP_LOG_ERROR,
                                "activate failed: device is busy with an async GUI command"));
    EXPECT_EQ(rig.instance().audio_processor, nullptr);
    EXPECT_TRUE(rig.main().device_slot->restore(std::move(held)).has_value());

    ASSERT_TRUE(p->activate(p, 48000, 1, 256));
    AudioProcessor& audio = *rig.instance().audio_processor;
    EXPECT_TRUE(audio.has_input && audio.has_output);
    EXPECT_EQ(audio.buffers.max_frames(), 256u);
    EXPECT_TRUE(audio.notes.entries.empty());  // the clipper has no note ports
    EXPECT_GE(audio.input_events.capacity(), kEventListCapacity);
    EXPECT_TRUE(p->start_processing(p));

    // Deactivation while the editor holds the device still completes.
    held = rig.main().device_slot->take().value();
    {
        log::Capture capture;
        p->deactivate(p);
        EXPECT_TRUE(capture.contains(log::Level::Error, "deactivate failed: device is busy"));
    }
    EXPECT_EQ(rig.instance().audio_processor, nullptr);
    EXPECT_EQ(rig.device->released, 0);
    EXPECT_TRUE(rig.main().device_slot->restore(std::move(held)).has_value());

    // From another thread: posted to the main thread and answered there; the
    // violation is tolerated and reported once per name.
    log::Capture capture;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(on_other_thread(rig, [&] { return p->activate(p, 44100, 1, 64); }));
        on_other_thread(rig, [&] {
            p->deactivate(p);
            return 0;
        });
    }
    EXPECT_EQ(rig.device->released, 2);
    std::size_t warnings = 0;
    for (const auto& line : capture.lines())
        warnings += line.level == log::Level::Warn &&
                    line.message.find("'audio_processor.activate'") != std::string::npos;
    EXPECT_EQ(warnings, 1u);

    // The run loop is gone: the closure is dropped and the reply channel closes.
    rig.loop->main.close();
    EXPECT_FALSE(on_other_thread(rig, [&] { return p->activate(p, 44100, 1, 64); }));
    EXPECT_TRUE(rig.host.logged(CLAP_LOG_ERROR,
                                "activate failed: run loop marshal response channel closed"));
}

// An editor device operation in progress: its turn in the editor's queue
// and the device out of its slot, until `end`.
struct EditorOperation {
    explicit EditorOperation(AdapterMainThread& main) : main_(main) {
        auto entering = main.gui_operation_queue->enter();
        auto entered = entering.poll(noop_waker());
        turn.emplace(std::move(entered).value());
        device = main.device_slot->take().value();
    }
    ~EditorOperation() { end(); }
    void end() {
        if (device) {
            EXPECT_TRUE(main_.device_slot->restore(std::move(device)).has_value());
        }
        turn.reset();
    }
    std::optional<GuiOperationQueue::Turn> turn;
    std::unique_ptr<Device> device;

  private:
    AdapterMainThread& main_;
};

// While the page's device command holds the device, activate and deactivate
// wait shortly for it, as saving does, on the main thread and from another
// one; only once the wait passes do they fail as busy.
TEST(Activation, WaitsShortlyForTheEditorsDeviceCommand) {
    ClipperRig rig;
    const clap_plugin* p = rig.plugin;
    FakeRunLoop& loop = *rig.loop;

    {
        EditorOperation command(rig.main());
        loop.main.poster()([&] { command.end(); });  // ends while activate waits
        ASSERT_TRUE(p->activate(p, 48000, 1, 256));
        EXPECT_EQ(loop.wait_limits.back(), std::chrono::seconds(1));
    }
    {
        EditorOperation command(rig.main());
        loop.main.poster()([&] { command.end(); });
        p->deactivate(p);
        EXPECT_EQ(rig.device->released, 1);
    }
    {
        EditorOperation command(rig.main());
        loop.time_out_waits = true;  // the wait passes without the device
        EXPECT_FALSE(p->activate(p, 48000, 1, 256));
        EXPECT_TRUE(rig.host.logged(CLAP_LOG_ERROR,
                                    "activate failed: device is busy with an async GUI command"));
        loop.time_out_waits = false;
    }

    // From another thread the wait is a task of the loop: the posted closure
    // runs inside the loop, where no blocking wait may start.
    const auto from_other_thread = [&](auto call, auto while_waiting) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            call();
            done = true;
        });
        while (loop.running_tasks() == 0 && !done) {
            loop.main.run_pending();
            std::this_thread::yield();
        }
        while_waiting();
        while (!done) {
            loop.main.run_pending();
            std::this_thread::yield();
        }
        t.join();
    };
    bool activated = false;
    {
        EditorOperation command(rig.main());
        from_other_thread([&] { activated = p->activate(p, 44100, 1, 64); },
                          [&] { command.end(); });
    }
    EXPECT_TRUE(activated);
    ASSERT_NE(rig.instance().audio_processor, nullptr);
    {
        EditorOperation command(rig.main());
        log::Capture capture;
        from_other_thread([&] { p->deactivate(p); },
                          [&] { loop.advance(std::chrono::seconds(1)); });
        EXPECT_TRUE(capture.contains(
            log::Level::Error, "deactivate failed: device is busy with an async GUI command"));
    }
    EXPECT_EQ(rig.device->released, 1);  // the processor went without reaching the device
    EXPECT_EQ(rig.instance().audio_processor, nullptr);
    EXPECT_EQ(loop.running_tasks(), 0u);
    ASSERT_TRUE(p->activate(p, 48000, 1, 256));
}

TEST(Activation, AProcessorThatDoesNotStartIsNotKept) {
    ClipperRig rig;
    rig.device->fail_start = true;
    EXPECT_FALSE(rig.plugin->activate(rig.plugin, 48000, 1, 64));
    EXPECT_TRUE(rig.host.logged(CLAP_LOG_ERROR, "start_processing failed: no audio today"));
    EXPECT_EQ(rig.instance().audio_processor, nullptr);
    rig.device->fail_start = false;
    EXPECT_TRUE(rig.plugin->activate(rig.plugin, 48000, 1, 64));
}

TEST(ProcessFlow, AudioStatusAndBufferFailures) {
    ClipperRig rig;
    const clap_plugin* p = rig.plugin;
    ASSERT_TRUE(p->activate(p, 48000, 1, 128));
    HostEvents none;
    RecordingOutputEvents out;

    HostAudio<float> f32(128);
    auto call = f32.process(128, none.list(), out.list());
    EXPECT_EQ(p->process(p, &call), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    for (const auto& channel : f32.out)
        for (float x : channel)
            ASSERT_TRUE(std::isfinite(x) && x != -7.0f);
    EXPECT_EQ(f32.in[0][5], 0.25f);  // out of place: the input is untouched

    HostAudio<double> in_place(100, true);
    call = in_place.process(100, none.list(), out.list());
    EXPECT_EQ(p->process(p, &call), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);

    // Only an output port: served, with silence in.
    call.audio_inputs_count = 0;
    EXPECT_EQ(p->process(p, &call), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    call.audio_outputs_count = 0;
    EXPECT_EQ(p->process(p, &call), CLAP_PROCESS_ERROR);
    EXPECT_TRUE(rig.host.logged(CLAP_LOG_ERROR, "missing audio port 0"));

    HostAudio<float> mixed(16);
    call = mixed.process(16, none.list(), out.list());
    call.audio_outputs = &in_place.out_buffer;
    EXPECT_EQ(p->process(p, &call), CLAP_PROCESS_ERROR);
    EXPECT_TRUE(rig.host.logged(CLAP_LOG_ERROR, "Invalid channel buffer pairing"));

    HostAudio<float> long_block(129);
    call = long_block.process(129, none.list(), out.list());
    EXPECT_EQ(p->process(p, &call), CLAP_PROCESS_ERROR);
    EXPECT_TRUE(rig.host.logged(CLAP_LOG_PLUGIN_MISBEHAVING,
                                "assertion failed: new_block_size + offset <= self.block_size()"));
}

// A call refused for its buffers keeps its host values (and the editor's) for
// the next call: the device ends up where the table says.
TEST(ProcessFlow, ARefusedCallKeepsItsValuesForTheNext) {
    ClipperRig rig;
    const clap_plugin* p = rig.plugin;
    ASSERT_TRUE(p->activate(p, 48000, 1, 128));
    const double before = rig.device_value(1);
    HostEvents events;
    events.param(0, 1, 0.61);
    RecordingOutputEvents out;
    HostAudio<float> mixed(16);
    HostAudio<double> other(16);
    auto call = mixed.process(16, events.list(), out.list());
    call.audio_outputs = &other.out_buffer;  // 32-bit in, 64-bit out
    ASSERT_EQ(p->process(p, &call), CLAP_PROCESS_ERROR);

    events.clear();
    events.param(0, 2, 0.42);
    rig.main().param_table->queue_value_for_host(4, 0.33);
    HostAudio<float> long_block(129);
    call = long_block.process(129, events.list(), out.list());
    ASSERT_EQ(p->process(p, &call), CLAP_PROCESS_ERROR);
    EXPECT_EQ(rig.device_value(1), before);
    EXPECT_EQ(rig.main().param_table->current_value(1), 0.61);

    HostEvents none;
    HostAudio<float> fine(64);
    call = fine.process(64, none.list(), out.list());
    ASSERT_EQ(p->process(p, &call), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    EXPECT_EQ(rig.device_value(1), 0.61);
    EXPECT_EQ(rig.device_value(2), 0.42);
    EXPECT_EQ(rig.device_value(4), 0.33);
}

// Host infinities clamp to the ends of the range, in a flush and in a call.
TEST(HostValues, InfinitiesClamp) {
    ClipperRig rig;
    const clap_plugin* p = rig.plugin;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    HostEvents events;
    events.param(0, 1, kInf);
    events.param(0, 2, -kInf);
    RecordingOutputEvents out;
    rig.params()->flush(p, events.list(), out.list());
    EXPECT_EQ(rig.device_value(1), 1.0);
    EXPECT_EQ(rig.device_value(2), 0.0);
    EXPECT_EQ(rig.main().param_table->current_value(1), 1.0);

    ASSERT_TRUE(p->activate(p, 48000, 1, 64));
    events.clear();
    events.param(3, 1, -kInf);
    events.param(5, 2, kInf);
    HostAudio<float> audio(64);
    auto call = audio.process(64, events.list(), out.list());
    ASSERT_EQ(p->process(p, &call), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    EXPECT_EQ(rig.device_value(1), 0.0);
    EXPECT_EQ(rig.device_value(2), 1.0);
    EXPECT_EQ(rig.main().param_table->current_value(2), 1.0);
}

TEST(ProcessFlow, EditorValuesComeFirstThenHostEventsAtTheirOffsets) {
    ClipperRig rig(true);
    const clap_plugin* p = rig.plugin;
    ASSERT_TRUE(p->activate(p, 48000, 1, 256));
    rig.main().param_table->queue_value_for_host(2, 0.4);
    HostEvents events;
    events.param(100, 1, 0.6);
    events.param(300, 4, 0.2);  // beyond the block: held at its end
    RecordingOutputEvents out;
    HostAudio<float> audio(200);
    auto call = audio.process(200, events.list(), out.list());
    ASSERT_EQ(p->process(p, &call), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);

    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].flag, 1);
    EXPECT_EQ(rig.calls[0].block_size, 200u);
    EXPECT_EQ(rig.calls[0].events,
              (std::vector<DeviceEvent>{ParamEvent{ParamEvent::kValue, 0, 2, 0.4},
                                        ParamEvent{ParamEvent::kValue, 100, 1, 0.6},
                                        ParamEvent{ParamEvent::kValue, 200, 4, 0.2}}));
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].param_id, 2u);
    EXPECT_EQ(rig.device_value(1), 0.6);
    EXPECT_EQ(rig.device_value(4), 0.2);
}

TEST(ProcessFlow, ActiveFlushAppliesAtTimeZeroWithoutAudio) {
    ClipperRig rig(true);
    const clap_plugin* p = rig.plugin;
    ASSERT_TRUE(p->activate(p, 48000, 1, 64));
    const auto* params = rig.params();
    RecordingOutputEvents out;
    HostEvents events;
    params->flush(p, events.list(), out.list());
    EXPECT_TRUE(rig.calls.empty());  // nothing to apply: the processor is not called

    events.param(37, 5, 0.3);
    events.note(CLAP_EVENT_NOTE_ON, 12, 4, 0, 0, 60, 1.0);
    params->flush(p, events.list(), out.list());
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].block_size, 0u);
    EXPECT_EQ(rig.calls[0].flag, 0);
    ASSERT_EQ(rig.calls[0].events.size(), 2u);
    EXPECT_EQ(rig.calls[0].events[0], DeviceEvent(ParamEvent{ParamEvent::kValue, 0, 5, 0.3}));
    EXPECT_EQ(rig.calls[0].events[1].time(), 0u);
    EXPECT_EQ(rig.device_value(5), 0.3);
    EXPECT_EQ(rig.main().param_table->current_value(5), 0.3);
}

// However many values arrive, and whether or not the device is free, the
// device ends each call or flush on the host's last value per parameter.
TEST(HostValues, AreNeverLost) {
    ClipperRig rig(true);
    const clap_plugin* p = rig.plugin;
    const auto* params = rig.params();
    RecordingOutputEvents out;

    auto last_values = [](HostEvents& events, int count, double phase, std::uint32_t frames) {
        std::map<std::uint32_t, double> last;
        events.clear();
        for (int k = 0; k < count; ++k) {
            const std::uint32_t id = kStandardIds[k % 5];
            const double v = std::fmod(phase + k * 0.0137, 1.0);
            events.param(static_cast<std::uint32_t>(k) * frames / count, id, v);
            last[id] = v;
        }
        return last;
    };
    auto expect_device = [&](const std::map<std::uint32_t, double>& last, const char* what) {
        for (const auto& [id, v] : last) {
            EXPECT_EQ(rig.device_value(id), v) << what << " id " << id;
            EXPECT_EQ(rig.main().param_table->current_value(id), v) << what << " id " << id;
        }
    };

    // Inactive, more events than one list holds.
    HostEvents events;
    auto last = last_values(events, 700, 0.1, 64);
    params->flush(p, events.list(), out.list());
    expect_device(last, "inactive flush");

    // Inactive while the editor holds the device: kept, applied at the next flush.
    auto held = rig.main().device_slot->take().value();
    last = last_values(events, 40, 0.3, 64);
    params->flush(p, events.list(), out.list());
    EXPECT_TRUE(rig.main().device_slot->restore(std::move(held)).has_value());
    HostEvents none;
    params->flush(p, none.list(), out.list());
    expect_device(last, "flush after busy");

    // Busy again, then activated: the next process call applies them.
    held = rig.main().device_slot->take().value();
    last = last_values(events, 10, 0.6, 64);
    params->flush(p, events.list(), out.list());
    EXPECT_TRUE(rig.main().device_slot->restore(std::move(held)).has_value());
    ASSERT_TRUE(p->activate(p, 48000, 1, 512));
    HostAudio<float> audio(512);
    auto call = audio.process(512, none.list(), out.list());
    ASSERT_EQ(p->process(p, &call), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    expect_device(last, "process after busy");

    // Active: more events than the list holds, in a process call and a flush.
    for (int count : {255, 256, 300, 1000}) {
        rig.calls.clear();
        last = last_values(events, count, 0.05 * count, 512);
        call = audio.process(512, events.list(), out.list());
        ASSERT_EQ(p->process(p, &call), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
        expect_device(last, "process");
        ASSERT_EQ(rig.calls.size(), 1u);
        const auto& seen = rig.calls[0].events;
        EXPECT_GE(seen.size(), std::min<std::size_t>(count, kEventListCapacity));
        for (std::size_t i = 1; i < seen.size(); ++i)
            EXPECT_LE(seen[i - 1].time(), seen[i].time()) << count;

        last = last_values(events, count, 0.07 * count, 512);
        params->flush(p, events.list(), out.list());
        expect_device(last, "active flush");
    }
}

TEST(HostValues, UnlistedIdsAndNanChangeNothing) {
    ClipperRig rig(true);
    const clap_plugin* p = rig.plugin;
    const auto* params = rig.params();
    const double type_before = rig.device_value(param_ids::kType);
    const double enabled_before = rig.device_value(param_ids::kCeilingEnabled);
    const double gain_before = rig.device_value(1);

    HostEvents events;
    events.param(0, param_ids::kType, 1.0);
    events.param(0, param_ids::kCeilingEnabled, 1.0);
    events.param(0, 1, std::numeric_limits<double>::quiet_NaN());
    events.param(0, 99, 0.5);
    RecordingOutputEvents out;

    auto check = [&](const char* what) {
        EXPECT_EQ(rig.device_value(param_ids::kType), type_before) << what;
        EXPECT_EQ(rig.device_value(param_ids::kCeilingEnabled), enabled_before) << what;
        EXPECT_EQ(rig.device_value(1), gain_before) << what;
        EXPECT_TRUE(rig.main().param_table->collect_for_gui().empty()) << what;
    };
    params->flush(p, events.list(), out.list());
    check("inactive flush");

    ASSERT_TRUE(p->activate(p, 48000, 1, 64));
    HostAudio<float> audio(64);
    log::Capture capture;  // makes even the debug lines visible
    auto call = audio.process(64, events.list(), out.list());
    ASSERT_EQ(p->process(p, &call), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    params->flush(p, events.list(), out.list());
    check("process and active flush");
    ASSERT_EQ(rig.calls.size(), 1u);  // the flush had nothing to apply
    EXPECT_TRUE(rig.calls[0].events.empty());
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace kestrane

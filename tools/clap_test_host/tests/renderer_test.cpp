/*
 * Drives the renderer with an in-process fake plug-in. The tests cover both sample widths,
 * separate and in-place buffers, and fixed and random block lengths, and check that parameter
 * events land at their frame offsets and that start and stop processing run once each. The fake's
 * process reaches its Behaviour through plugin_data and applies a gain that CLAP_EVENT_PARAM_VALUE
 * events change partway through a block. It then plants whichever fault it was told to commit, so
 * each renderer counter and problem message can be shown to fire.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "clap_test_host/renderer.hpp"

namespace kestrane::test_host {
namespace {

// An in-process plug-in whose process can be told to break a rule, so the
// renderer's checks are shown to catch each fault.
enum class Fault { None, SkipLastSample, Denormal, Infinity, TouchInput, ErrorStatus };

// Per-instance state that the fake's callbacks reach through plugin_data: the fault to commit, the
// gain carried from one block to the next, and how often start and stop processing ran.
struct Behaviour {
    Fault fault = Fault::None;
    double gain = 1.0;
    int started = 0;
    int stopped = 0;
};

// Valid only for plug-ins built by FakePlugin, whose plugin_data points at its own behaviour
// member.
Behaviour& of(const clap_plugin_t* p) {
    return *static_cast<Behaviour*>(p->plugin_data);
}

// Processes one block in either sample width. Each channel starts from the gain left by the
// previous block and applies, in order, every event whose time is at or before the current frame.
// So a value change at offset k affects frame k onward.
template <class T>
void run(const clap_process_t* pr, T** in, T** out, Behaviour& b) {
    const auto* events = pr->in_events;
    uint32_t next = 0;
    const uint32_t count = events->size(events);
    for (uint32_t c = 0; c < pr->audio_outputs[0].channel_count; ++c) {
        double gain = b.gain;
        // Events are replayed from the first one for every channel, so each channel sees the same
        // gain changes. Only the last channel's final gain is kept for the next block.
        next = 0;
        for (uint32_t i = 0; i < pr->frames_count; ++i) {
            while (next < count && events->get(events, next)->time <= i) {
                const auto* e = events->get(events, next++);
                if (e->type == CLAP_EVENT_PARAM_VALUE) {
                    gain = reinterpret_cast<const clap_event_param_value_t*>(e)->value;
                }
            }
            // Leaves the block's last frame unwritten, which the renderer counts in unwritten.
            if (b.fault == Fault::SkipLastSample && i + 1 == pr->frames_count) {
                continue;
            }
            out[c][i] = static_cast<T>(in[c][i] * gain);
        }
        if (c + 1 == pr->audio_outputs[0].channel_count) {
            b.gain = gain;
        }
        // Faults are planted after the channel has been written. They overwrite frame 0 of the
        // output, or, for TouchInput, change the input buffer the renderer handed in.
        if (b.fault == Fault::Denormal) {
            out[c][0] = std::numeric_limits<T>::denorm_min();
        }
        if (b.fault == Fault::Infinity) {
            out[c][0] = std::numeric_limits<T>::infinity();
        }
        if (b.fault == Fault::TouchInput) {
            in[c][0] = static_cast<T>(in[c][0] + 1);
        }
    }
}

clap_process_status process(const clap_plugin_t* p, const clap_process_t* pr) {
    auto& b = of(p);
    if (b.fault == Fault::ErrorStatus) {
        return CLAP_PROCESS_ERROR;
    }
    // A null 32-bit input pointer is taken to mean that the block carries 64-bit buffers.
    if (pr->audio_inputs[0].data32 != nullptr) {
        run(pr, pr->audio_inputs[0].data32, pr->audio_outputs[0].data32, b);
    } else {
        run(pr, pr->audio_inputs[0].data64, pr->audio_outputs[0].data64, b);
    }
    return CLAP_PROCESS_CONTINUE;
}

struct FakePlugin {
    Behaviour behaviour;
    clap_plugin_t plugin{};
    FakePlugin() {
        plugin.plugin_data = &behaviour;
        // Counts the start and returns true, since the count is positive after the increment.
        plugin.start_processing = [](const clap_plugin_t* p) { return ++of(p).started > 0; };
        plugin.stop_processing = [](const clap_plugin_t* p) { ++of(p).stopped; };
        plugin.process = &process;
        // destroy does nothing because the clap_plugin_t and its Behaviour live inside this
        // object. plugin_data points at this member, so a FakePlugin must stay where it was built.
        plugin.destroy = [](const clap_plugin_t*) {};
    }
};

// Channel 0 rises by 0.001 per frame (frame 499 is 0.499) and channel 1 holds at -0.5, so each
// gain shows up as an exact expected output value.
std::vector<std::vector<double>> ramp(size_t frames) {
    std::vector<std::vector<double>> in(2, std::vector<double>(frames));
    for (size_t i = 0; i < frames; ++i) {
        in[0][i] = 0.001 * static_cast<double>(i);
        in[1][i] = -0.5;
    }
    return in;
}

TEST(Renderer, RunsEveryLayoutAndDeliversEventsAtTheirOffsets) {
    for (auto width : {SampleWidth::F32, SampleWidth::F64}) {
        for (bool in_place : {false, true}) {
            for (uint64_t seed : {0ull, 42ull}) {
                FakePlugin fake;
                PluginInstance plugin(&fake.plugin);
                const auto input = ramp(1000);
                RenderOptions options{.max_frames = 64,
                                      .width = width,
                                      .in_place = in_place,
                                      .random_blocks_seed = seed,
                                      .start_and_stop = true};
                // The callback gets each block's first frame and length. It pushes the event only
                // into the block that contains frame 500, at offset 500 - start: for 64-frame
                // blocks that is the block starting at 448, at offset 52.
                const auto result = render(
                    plugin, input, options,
                    [](uint64_t start, uint32_t frames, InputEventList& ev) {
                        // Halve the gain from frame 500 on.
                        if (start <= 500 && 500 < start + frames) {
                            ev.push(param_value_event(static_cast<uint32_t>(500 - start), 1, 0.5)
                                        .header);
                        }
                    });
                EXPECT_TRUE(result.clean()) << result.first_problem;
                EXPECT_EQ(fake.behaviour.started, 1);
                EXPECT_EQ(fake.behaviour.stopped, 1);
                if (seed == 0) {
                    // The expected count assumes seed 0 keeps every block at max_frames: 1000
                    // frames make 15 blocks of 64 and one of 40, 16 in all. A random seed gives
                    // shorter blocks, and so more of them.
                    EXPECT_EQ(result.blocks, 16u);
                } else {
                    EXPECT_GT(result.blocks, 16u);
                }
                EXPECT_EQ(result.statuses.at(CLAP_PROCESS_CONTINUE), result.blocks);
                // Frame 499 is 0.499 at gain 1 and frame 500 is 0.5 times 0.5. Frame 999 of
                // channel 1 is -0.5 times 0.5, which shows the halved gain carried into later
                // blocks.
                EXPECT_NEAR(result.output[0][499], 0.499, 1e-6);
                EXPECT_NEAR(result.output[0][500], 0.25, 1e-6);
                EXPECT_NEAR(result.output[1][999], -0.25, 1e-6);
            }
        }
    }
}

// With 32-frame blocks, the 100 ramp frames make three blocks of 32 and one of 4, the four blocks
// the ErrorStatus check expects.
RenderOptions options(SampleWidth width, bool in_place) {
    RenderOptions o;
    o.max_frames = 32;
    o.width = width;
    o.in_place = in_place;
    return o;
}

TEST(Renderer, CatchesEveryKindOfFault) {
    struct Case {
        Fault fault;
        bool in_place;
        // Points at the RenderResult counter that this fault must raise above zero.
        size_t RenderResult::*counter;
        const char* message_part;
    };
    const Case cases[] = {
        {Fault::SkipLastSample, false, &RenderResult::unwritten, "not written"},
        {Fault::Denormal, false, &RenderResult::denormal, "denormal"},
        {Fault::Denormal, true, &RenderResult::denormal, "denormal"},
        {Fault::Infinity, false, &RenderResult::non_finite, "non-finite"},
        {Fault::TouchInput, false, &RenderResult::input_modified, "input buffer modified"},
    };
    for (const auto& c : cases) {
        for (auto width : {SampleWidth::F32, SampleWidth::F64}) {
            FakePlugin fake;
            fake.behaviour.fault = c.fault;
            PluginInstance plugin(&fake.plugin);
            const auto result = render(plugin, ramp(100), options(width, c.in_place));
            EXPECT_GT(result.*(c.counter), 0u) << c.message_part;
            EXPECT_NE(result.first_problem.find(c.message_part), std::string::npos)
                << result.first_problem;
        }
    }
    FakePlugin fake;
    fake.behaviour.fault = Fault::ErrorStatus;
    PluginInstance plugin(&fake.plugin);
    const auto result = render(plugin, ramp(100), options(SampleWidth::F32, false));
    // Every one of the four blocks returns CLAP_PROCESS_ERROR, and the problem text names that
    // status.
    EXPECT_EQ(result.error_blocks(), 4u);
    EXPECT_NE(result.first_problem.find("CLAP_PROCESS_ERROR"), std::string::npos);
}

}  // namespace
}  // namespace kestrane::test_host

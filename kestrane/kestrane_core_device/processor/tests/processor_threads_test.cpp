/*
 * Runs a ClipProcessor on its own thread for 400 blocks of 128 frames while the calling thread
 * writes dry/wet and oversampling mode into the shared parameter state and polls, drains and
 * resets the telemetry block. Neither thread takes a lock, so the test relies on those fields
 * being atomic or otherwise built for concurrent access. After join it checks that the last
 * block's gain event reached the state and that the telemetry sequence counted every block.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "kestrane_processor/clip_processor.hpp"

namespace kestrane {
namespace {

// The device's main thread and the audio thread share only the parameter
// state and the telemetry block: both sides write and read them at once
// without a lock, and every change lands.
TEST(ClipProcessorThreads, DeviceAndAudioThreadShareStateWithoutLocks) {
    auto state = std::make_shared<KestraneParameterState>();
    auto telemetry = make_telemetry_block(64);
    constexpr std::size_t kFrames = 128;
    std::atomic<bool> done{false};

    std::thread audio_thread([&] {
        ClipProcessor processor(state, telemetry, kFrames, 48000.0);
        std::vector<double> in(kFrames, 0.5), out(kFrames);
        double* in_ptr[1] = {in.data()};
        double* out_ptr[1] = {out.data()};
        const PortBufferView<double> in_view{in_ptr, 1, kFrames, kFrames, 0};
        const PortBufferView<double> out_view{out_ptr, 1, kFrames, kFrames, 0};
        auto events = EventBuffer<DeviceEvent>::with_capacity(4);
        auto second = EventBuffer<OpaqueEventRecord24>::with_capacity(0);
        auto third = EventBuffer<OpaqueEventRecord16>::with_capacity(0);
        auto changes = EventBuffer<ParamChange>::with_capacity(4);
        for (int block = 0; block < 400; ++block) {
            // Both buffers are cleared each block, so every process call sees exactly one fresh
            // gain event.
            events.clear();
            changes.clear();
            // Even blocks send 0.25 and odd blocks 0.3; the final block, 399, is odd, so 0.3 must
            // be the value left in the state.
            events.push(ParamEvent{ParamEvent::kValue, 7, param_ids::kInputGain,
                                   block % 2 == 0 ? 0.25 : 0.3});
            const DeviceAudioBuffers<double> audio{
                {&in_view, 1}, {&out_view, 1}, kFrames, kFrames, 0};
            const ProcessContext context{audio, {}, 120.0f, 1, events, second, third, changes};
            EXPECT_TRUE(processor.process(context));
        }
        done = true;
    });

    std::uint64_t last_seq = 0;
    int round = 0;
    while (!done) {
        state->dry_wet.store(round % 2 == 0 ? 0.5 : 1.0);
        // Mode is 0 once every fifty rounds and 1 otherwise, so the audio thread sees the
        // oversampling mode change while it runs.
        state->oversampling.mode.store(round % 50 == 0 ? 0 : 1);
        // The telemetry is read only after a new publish has moved the sequence.
        if (telemetry->sequence() != last_seq) {
            last_seq = telemetry->sequence();
            telemetry->take_levels();
            telemetry->drain_left_trace();
        }
        if (round % 100 == 0)
            telemetry->reset_maxima();
        ++round;
        std::this_thread::yield();
    }
    audio_thread.join();
    EXPECT_EQ(state->input_gain.load(), 0.3);  // the last event, written back
    // The sequence starts at 1, and the test expects one publish per process call.
    EXPECT_EQ(telemetry->sequence(), 1u + 400u);
}

}  // namespace
}  // namespace kestrane

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>

#include "allocation_counter.hpp"
#include "kelvra_log/log.hpp"
#include "processing_rig.hpp"

namespace kestrane {
namespace {

using testing::ClipperRig;
using testing::HostAudio;
using testing::HostEvents;

// The slots the audio thread shares with the main thread are plain atomics.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// A host output list that accepts every event and keeps only a count.
struct CountingOutput {
    CountingOutput() {
        list.ctx = this;
        list.try_push = [](const clap_output_events* l, const clap_event_header*) {
            ++static_cast<CountingOutput*>(l->ctx)->pushed;
            return true;
        };
    }
    std::size_t pushed = 0;
    clap_output_events list{};
};

// Event patterns a host may send in one call, built before anything is counted.
std::vector<HostEvents> event_patterns(std::uint32_t frames) {
    std::vector<HostEvents> patterns(6);
    patterns[1].param(0, 1, 0.3);
    for (std::uint32_t k = 0; k < 16; ++k)
        patterns[2].param(k * frames / 16, 1 + k % 5, (k % 7) / 7.0);
    for (std::uint32_t k = 0; k < 600; ++k)  // more than one list holds
        patterns[3].param(k * frames / 600, std::uint32_t{1} + k % 2 * 6, (k % 11) / 11.0);
    patterns[4].note(CLAP_EVENT_NOTE_ON, 0, -1, 0, 0, 60, 1.0);
    patterns[4].midi(1, 0, 0x90, 61, 100);
    patterns[4].midi(2, 0, 0x80, 61, 0);
    patterns[4].note(CLAP_EVENT_NOTE_OFF, 3, -1, 0, 0, 60, 0.0);
    patterns[4].param(4, 3, 1.0);  // unlisted id
    patterns[4].param(5, 5, std::numeric_limits<double>::quiet_NaN());
    patterns[4].param(6, 7, 0.5, 9);  // another event space
    for (std::uint32_t k = 0; k < 40; ++k)
        patterns[5].param(k * frames / 40 + 500, 4, k / 40.0);  // partly past the block
    return patterns;
}

// Runs the adapter's audio-thread path: process calls of many sizes, both
// sample sizes, in place and not, with editor values pending, and active
// flushes in between.
void run_audio_path(ClipperRig& rig, std::deque<HostAudio<float>>& f32,
                    std::deque<HostAudio<double>>& f64, const std::vector<HostEvents>& patterns,
                    CountingOutput& out, std::size_t& calls) {
    const clap_plugin* p = rig.plugin;
    const auto* params = rig.params();
    ParamStateTable& table = *rig.main().param_table;
    const std::uint32_t sizes[] = {1, 2, 31, 64, 333, 512, 1000, 1024, 17};
    for (std::size_t round = 0; round < 120; ++round) {
        const std::uint32_t frames = sizes[round % std::size(sizes)];
        const HostEvents& events = patterns[round % patterns.size()];
        if (round % 4 == 0) {
            table.queue_gesture_begin(2);
            table.queue_value_for_host(2, (round % 10) / 10.0);
            table.queue_gesture_end(2);
        }
        clap_process call = round % 2 == 0
                                ? f32[round % f32.size()].process(frames, events.list(), &out.list)
                                : f64[round % f64.size()].process(frames, events.list(), &out.list);
        ASSERT_EQ(p->process(p, &call), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET) << round;
        ++calls;
        if (round % 3 == 0) {
            table.queue_value_for_host(1, 0.5);
            params->flush(p, patterns[(round + 1) % patterns.size()].list(), &out.list);
        }
    }
}

TEST(AudioThread, ProcessAndActiveFlushAllocateNothing) {
    ClipperRig rig;
    ASSERT_TRUE(rig.plugin->activate(rig.plugin, 48000, 1, 1024));
    ASSERT_TRUE(rig.plugin->start_processing(rig.plugin));
    std::deque<HostAudio<float>> f32;
    std::deque<HostAudio<double>> f64;
    f32.emplace_back(1024, false);
    f32.emplace_back(1024, true);
    f64.emplace_back(1024, false);
    f64.emplace_back(1024, true);
    const auto patterns = event_patterns(1000);
    CountingOutput out;
    std::size_t calls = 0;

    // A first pass outside the count, so nothing lazily made on first use
    // (by the processor or the runtime) is mistaken for audio-thread work.
    run_audio_path(rig, f32, f64, patterns, out, calls);
    {
        test::AllocationCounter counter;
        run_audio_path(rig, f32, f64, patterns, out, calls);
        EXPECT_EQ(counter.count(), 0u);
    }
    EXPECT_EQ(calls, 240u);
    EXPECT_GT(out.pushed, 0u);
    EXPECT_TRUE(rig.host.logs.empty());

    // Nothing on the path logs above debug level.
    log::Capture capture;
    run_audio_path(rig, f32, f64, patterns, out, calls);
    for (const auto& line : capture.lines())
        EXPECT_EQ(line.level, log::Level::Debug) << line.message;
}

}  // namespace
}  // namespace kestrane

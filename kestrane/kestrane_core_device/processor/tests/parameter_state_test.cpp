/*
 * Tests the shared parameter record. A fresh record must hold the expected normalised defaults and
 * oversampling settings, and each id from 1 to 8 must reach its own cell while 0 and 9 resolve to
 * nothing. Two threads then store and load concurrently, and every value read must be one that was
 * actually stored.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kestrane_processor/kestrane_parameter_state.hpp"

namespace kestrane {
namespace {

TEST(KestraneParameterState, FreshRecordHoldsTheDefaults) {
    KestraneParameterState state;
    struct Case {
        std::uint32_t id;
        double value;
    };
    const Case cases[] = {
        {param_ids::kInputGain, 0.25},     {param_ids::kOutputGain, 0.75},
        {param_ids::kType, 1.0 / 3.0},     {param_ids::kSaturation, 0.0},
        {param_ids::kThreshold, 0.875},    {param_ids::kDryWet, 1.0},
        {param_ids::kCeilingEnabled, 0.0}, {param_ids::kCeiling, 119.0 / 120.0},
    };
    for (const auto& c : cases) {
        ASSERT_NE(state.parameter(c.id), nullptr) << c.id;
        EXPECT_EQ(state.parameter(c.id)->load(), c.value) << c.id;
    }
    // Ids outside 1 to 8 give no cell.
    EXPECT_EQ(state.parameter(0), nullptr);
    EXPECT_EQ(state.parameter(9), nullptr);
    EXPECT_EQ(state.oversampling.load_each(), (OversamplingSettingsValue{1, 8, 8, true}));

    // Each id reaches its own cell.
    for (std::uint32_t id = 1; id <= 8; ++id)
        state.parameter(id)->store(id / 10.0);
    // Id 1 is the input gain, 6 the ceiling, 7 Dry/Wet and 8 the ceiling switch; each holds id /
    // 10.
    EXPECT_EQ(state.input_gain.load(), 0.1);
    EXPECT_EQ(state.ceiling.load(), 0.6);
    EXPECT_EQ(state.dry_wet.load(), 0.7);
    EXPECT_EQ(state.ceiling_enabled.load(), 0.8);
}

// Both threads write and read without waiting; every read sees one whole
// value that some thread stored.
TEST(KestraneParameterState, ConcurrentWritersNeverTearAValue) {
    KestraneParameterState state;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        for (int i = 0; i < 20000; ++i) {
            state.dry_wet.store(i % 2 == 0 ? 0.125 : 0.625);
            const double v = state.input_gain.load();
            // Besides the two values the main thread stores, the input gain may still show its
            // default of 0.25.
            EXPECT_TRUE(v == 0.25 || v == 0.5 || v == 0.75) << v;
            const auto os = state.oversampling.load_each();
            // The filter order is either its default of 8 or the 12 that the main thread
            // alternates with it.
            EXPECT_TRUE(os.filter_order == 8 || os.filter_order == 12);
        }
        stop = true;
    });
    // Loops until the audio thread finishes its 20000 iterations. Dry/Wet may still read its
    // default of 1.0 here.
    for (int i = 0; !stop; ++i) {
        state.input_gain.store(i % 2 == 0 ? 0.5 : 0.75);
        state.oversampling.filter_order.store(i % 2 == 0 ? 12 : 8);
        const double v = state.dry_wet.load();
        EXPECT_TRUE(v == 1.0 || v == 0.125 || v == 0.625) << v;
    }
    audio.join();
}

}  // namespace
}  // namespace kestrane

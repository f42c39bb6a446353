/*
 * Tests measure_levels, to_dbfs and largest_gain_reduction_db on a stereo 480 Hz sine, and on
 * sample vectors written out by hand for the non-finite case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "audio_io/level_stats.hpp"

namespace kestrane::audio_io {
namespace {

// At 48 kHz a 480 Hz period is 100 frames, so the default 48000 frames hold 480 whole periods;
// frame 25 of each period lands exactly on the crest, making the peak and amplitude/√2 RMS exact.
AudioData sine(double amplitude, size_t frames = 48000) {
    AudioData a;
    a.channels.assign(2, std::vector<double>(frames));
    for (size_t i = 0; i < frames; ++i) {
        a.channels[0][i] =
            amplitude * std::sin(2 * std::numbers::pi * 480.0 * static_cast<double>(i) / 48000.0);
        a.channels[1][i] = 0.5 * a.channels[0][i];
    }
    return a;
}

TEST(LevelStats, PeakAndRmsOfASine) {
    const Levels l = measure_levels(sine(0.8));
    ASSERT_EQ(l.channels.size(), 2u);
    EXPECT_NEAR(l.channels[0].peak, 0.8, 1e-9);
    EXPECT_NEAR(l.channels[0].rms, 0.8 / std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(l.channels[1].peak, 0.4, 1e-9);
    EXPECT_NEAR(l.peak, 0.8, 1e-9);
    // Mean squares of 0.32 and 0.08 (0.8²/2 and 0.4²/2) average equally because both channels have
    // the same number of samples.
    EXPECT_NEAR(l.rms, std::sqrt((0.32 + 0.08) / 2.0), 1e-6);
    EXPECT_EQ(to_dbfs(0.0), kLevelFloorDb);
    EXPECT_EQ(to_dbfs(std::nan("")), kLevelFloorDb);
    EXPECT_NEAR(to_dbfs(0.5), -6.0206, 1e-4);
}

TEST(LevelStats, NonFiniteSamplesAreCountedNotMeasured) {
    AudioData a;
    a.sample_rate = 48000;
    a.channels = {{0.5, std::numeric_limits<double>::infinity(), -0.5, std::nan("")},
                  {-std::numeric_limits<double>::infinity(), 0.25}};
    const Levels l = measure_levels(a);
    EXPECT_EQ(l.non_finite, 3u);
    EXPECT_EQ(l.channels[0].peak, 0.5);
    EXPECT_EQ(l.channels[0].rms, 0.5);
    EXPECT_EQ(l.channels[1].peak, 0.25);
    EXPECT_EQ(l.peak, 0.5);
    // Pooled over the three finite samples: two from channel 0 and one from channel 1.
    EXPECT_NEAR(l.rms, std::sqrt((0.25 + 0.25 + 0.0625) / 3.0), 1e-12);
}

TEST(LevelStats, GainReductionComparesInputPlusMakeupWithOutput) {
    const AudioData in = sine(1.0);
    AudioData clipped = in;
    for (auto& ch : clipped.channels) {
        for (auto& x : ch)
            x = std::clamp(x, -0.5, 0.5);
    }
    // Channel 0 loses 6 dB, channel 1 (peak 0.5) nothing: the largest counts.
    EXPECT_NEAR(largest_gain_reduction_db(in, clipped, 0.0, 960), 6.0206, 1e-3);
    EXPECT_NEAR(largest_gain_reduction_db(in, in, 0.0, 960), 0.0, 1e-12);
    // A processor that adds 6 dB and clips at 1.0 reduces by those 6 dB.
    EXPECT_NEAR(largest_gain_reduction_db(in, in, 6.0206, 960), 6.0206, 1e-3);
    // Gain never shows as negative reduction.
    EXPECT_EQ(largest_gain_reduction_db(clipped, in, 0.0, 960), 0.0);
    // A short latency within a window does not count as reduction.
    AudioData late = in;
    for (auto& ch : late.channels)
        ch.insert(ch.begin(), 100, 0.0), ch.resize(in.frames());
    EXPECT_NEAR(largest_gain_reduction_db(in, late, 0.0, 960), 0.0, 1e-3);
}

}  // namespace
}  // namespace kestrane::audio_io

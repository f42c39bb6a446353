#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio_io/level_stats.hpp"
#include "audio_io/test_signal.hpp"

namespace kestrane::audio_io {
namespace {

double peak_of(const std::vector<double>& ch, size_t begin, size_t end) {
    double p = 0.0;
    for (size_t i = begin; i < end; ++i)
        p = std::max(p, std::abs(ch[i]));
    return p;
}

TEST(TestSignal, SweepsFromQuietPastFullScaleWithTransients) {
    const AudioData s = make_test_signal();
    ASSERT_EQ(s.channels.size(), 2u);
    ASSERT_EQ(s.frames(), 192000u);
    EXPECT_EQ(s.sample_rate, 48000u);
    const auto& l = s.channels[0];
    // First 50 ms: about -24 dBFS, no transient yet.
    EXPECT_NEAR(to_dbfs(peak_of(l, 0, 2400)), -24.0, 0.5);
    // Last 50 ms: about +6 dBFS.
    EXPECT_NEAR(to_dbfs(peak_of(l, 189600, 192000)), 6.0, 0.5);
    // The burst at 20 % peaks near +3 dBFS over a sine near -18 dBFS.
    const size_t burst = static_cast<size_t>(0.2 * 192000);
    EXPECT_GT(to_dbfs(peak_of(l, burst, burst + 10)), 2.0);
    EXPECT_LT(to_dbfs(peak_of(l, burst - 480, burst)), -15.0);
    // The channels differ (a quarter period apart).
    EXPECT_NE(s.channels[0][10], s.channels[1][10]);
    for (const auto& ch : s.channels) {
        EXPECT_TRUE(std::all_of(ch.begin(), ch.end(), [](double x) { return std::isfinite(x); }));
    }
}

TEST(TestSignal, FollowsItsSpec) {
    TestSignalSpec spec;
    spec.sample_rate = 8000;
    spec.seconds = 0.5;
    spec.channels = 1;
    const AudioData s = make_test_signal(spec);
    EXPECT_EQ(s.channels.size(), 1u);
    EXPECT_EQ(s.frames(), 4000u);
    EXPECT_EQ(s.sample_rate, 8000u);
}

}  // namespace
}  // namespace kestrane::audio_io

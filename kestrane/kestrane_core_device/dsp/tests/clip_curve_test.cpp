/*
 * Tests clip curves built by ClipCurve::from_controls from type, saturation and threshold
 * controls, and the block routines that apply them with and without ADAA. The single-curve tests
 * check shape selection, the derived gains and the transfer values of apply against worked
 * numbers. They also check that apply is odd and bounded by full scale, and that antiderivative
 * integrates it. The block tests check clip_block and detail::clip_interleaved against a scalar
 * rule: the antiderivative difference quotient between the previous and current sample, or apply
 * at their midpoint when they differ by less than 1e-6. Each curve in the span covers a chunk of
 * samples whose length is the third argument, and AdaaState carries the previous sample across
 * chunks and calls.
 */
#include "kestrane_dsp/clip_curve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace kestrane {
namespace {

// Type control values for the four shapes; clip_type_index scales by 3 and rounds, so these give
// indices 0 to 3.
constexpr double kHardClip = 0.0;
constexpr double kSoftKnee = 1.0 / 3.0;
constexpr double kCurve = 2.0 / 3.0;
constexpr double kLinearSlope = 1.0;

// One sample through the ADAA rule after `x1`.
float adaa_pair(const ClipCurve& curve, float x1, float x) {
    // A default state starts with a previous sample of 0, so block[0] is clipped against 0 and
    // only sets up x1 as the previous sample for block[1].
    AdaaState state;
    std::vector<float> block = {x1, x};
    const ClipCurve curves[1] = {curve};
    // A chunk length of 2 lets the single curve cover both samples.
    clip_block(block, ClipArgs{true, curves}, 2, state);
    return block[1];
}

// Worked rounding: 1/6 times 3 is 0.5, which rounds up to 1, and 0.5 gives 1.5, which rounds up to
// 2. Out-of-range values clamp to 0 or 3, and NaN falls to 0.
TEST(ClipCurve, TypeIndexRoundsHalvesUpAndClamps) {
    EXPECT_EQ(clip_type_index(1.0 / 6.0), 1);
    EXPECT_EQ(clip_type_index(0.5), 2);
    EXPECT_EQ(clip_type_index(-3.0), 0);
    EXPECT_EQ(clip_type_index(7.0), 3);
    EXPECT_EQ(clip_type_index(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(ClipCurve::from_controls(1.0 / 6.0, 0.5, 0.5).clip_shape(), ClipShape::SoftKnee);
    EXPECT_EQ(ClipCurve::from_controls(0.5, 0.5, 0.5).clip_shape(), ClipShape::Curve);
    EXPECT_EQ(ClipCurve::from_controls(1.0, 0.5, 0.5).clip_shape(), ClipShape::LinearSlope);
    EXPECT_EQ(ClipCurve::from_controls(0.0, 0.5, 0.5).clip_shape(), ClipShape::HardClip);
}

// Saturation 0.5 gives 6 dB of drive (1.99526), and threshold 0.5 gives -12 dB (0.251189). The
// knee level is their sum, -6 dB (0.501187), and the knee exponent equals 1 + drive. Below the
// threshold the curve is a plain gain of drive.
TEST(ClipCurve, SoftKneeAtSixDbDriveAndMinusTwelveDbThreshold) {
    const ClipCurve c = ClipCurve::from_controls(kSoftKnee, 0.5, 0.5);
    EXPECT_NEAR(c.drive, 1.99526, 1e-5);
    EXPECT_NEAR(c.threshold_gain, 0.251189, 1e-6);
    EXPECT_NEAR(c.knee_level, 0.501187, 1e-6);
    EXPECT_NEAR(c.knee_exponent, 2.99526, 1e-5);
    EXPECT_FLOAT_EQ(c.apply(0.25f), c.drive * 0.25f);
    EXPECT_NEAR(c.apply(0.25f), 0.498816, 1e-6);
    EXPECT_NEAR(c.apply(0.5f), 0.851214, 1e-6);
    EXPECT_NEAR(c.apply(0.9f), 0.998801, 1e-6);
    EXPECT_NEAR(adaa_pair(c, 0.4f, 0.6f), 0.845286, 1e-6);
}

// With a slope of 0.5 and unit gain the output above the threshold is the square root: 0.5 gives
// 0.707107 and 0.75 gives 0.866025.
TEST(ClipCurve, LinearSlopeIsSquareRootAboveThreshold) {
    const ClipCurve c = ClipCurve::from_controls(kLinearSlope, 0.5, 0.5);
    EXPECT_EQ(c.knee_out_db, -6.0f);
    EXPECT_EQ(c.slope, 0.5f);
    EXPECT_EQ(c.slope_gain, 1.0f);
    EXPECT_NEAR(c.apply(0.5f), 0.707107, 1e-6);
    EXPECT_NEAR(c.apply(0.75f), 0.866025, 1e-6);

    // Full saturation at the lowest threshold moves the knee output down to -12 dB, while the
    // slope stays at 0.5.
    const ClipCurve wide = ClipCurve::from_controls(kLinearSlope, 1.0, 0.0);
    EXPECT_EQ(wide.knee_out_db, -12.0f);
    EXPECT_EQ(wide.slope, 0.5f);
}

// The drive here is 12 dB (3.98107) at full saturation, and every threshold gives the same
// outputs, so this shape ignores the threshold control.
TEST(ClipCurve, CurveIsNormalisedTanh) {
    for (double threshold : {0.0, 0.5, 1.0}) {
        const ClipCurve c = ClipCurve::from_controls(kCurve, 1.0, threshold);
        EXPECT_NEAR(c.drive, 3.98107, 1e-5);
        EXPECT_NEAR(c.apply(0.1f), 0.378592, 1e-6);
        EXPECT_NEAR(c.apply(0.5f), 0.964024, 1e-6);
    }
}

// A 12 dB drive on a -12 dB threshold puts the knee at full scale, so any input above the
// threshold maps straight to ±1.
TEST(ClipCurve, SoftKneeWithFullDriveAtMinusTwelveDbIsFlatAboveThreshold) {
    const ClipCurve c = ClipCurve::from_controls(kSoftKnee, 1.0, 0.5);
    EXPECT_GE(c.knee_level, 0.9999f);
    EXPECT_EQ(c.apply(0.3f), 1.0f);
    EXPECT_EQ(c.apply(-0.7f), -1.0f);
}

// The drive is cut so that threshold plus drive never exceeds 0 dB. At a 0 dB threshold nothing is
// left, and the curve is min(t, 1).
TEST(ClipCurve, CouplingKeepsThresholdBelowFullScale) {
    // Threshold 0 dB: the drive is coupled away, both shapes become Hard Clip.
    for (double type : {kSoftKnee, kLinearSlope}) {
        for (double saturation : {0.0, 0.5, 1.0}) {
            const ClipCurve c = ClipCurve::from_controls(type, saturation, 1.0);
            EXPECT_EQ(c.drive, 1.0f);
            EXPECT_EQ(c.threshold_gain, 1.0f);
            for (float t : {0.1f, 0.5f, 0.99f, 1.0f, 3.0f}) {
                EXPECT_EQ(c.apply(t), std::min(t, 1.0f));
            }
        }
    }
    // h = -6 dB with 12 dB asked: g becomes 6 dB.
    const ClipCurve c = ClipCurve::from_controls(kSoftKnee, 1.0, 0.75);
    // Threshold 0.75 is -6 dB, so only 6 dB of the 12 dB asked survives, and the knee lands at
    // exactly 1.
    EXPECT_NEAR(c.drive, std::pow(10.0, 6.0 / 20.0), 1e-6);
    EXPECT_NEAR(c.knee_level, 1.0f, 1e-6);
}

// The tolerance of 1.2e-7 allows about one float step near 1 against a plain hard clip.
TEST(ClipCurve, ZeroSaturationIsHardClipForEveryShape) {
    for (double type : {kHardClip, kSoftKnee, kCurve, kLinearSlope}) {
        for (double threshold : {0.0, 0.3, 0.5, 0.9}) {
            const ClipCurve c = ClipCurve::from_controls(type, 0.0, threshold);
            for (float t = 0.0f; t < 1.5f; t += 0.0137f) {
                EXPECT_NEAR(c.apply(t), std::min(t, 1.0f), 1.2e-7) << type << " " << t;
            }
        }
    }
}

class EveryCurve : public ::testing::TestWithParam<double> {};

// Checks every saturation and threshold pair on a 5 by 5 grid for each shape.
TEST_P(EveryCurve, BoundedOddAndIntegratedByItsAntiderivative) {
    const double type = GetParam();
    for (double saturation : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        for (double threshold : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            const ClipCurve c = ClipCurve::from_controls(type, saturation, threshold);
            SCOPED_TRACE(testing::Message() << "sat " << saturation << " thr " << threshold);
            EXPECT_EQ(c.apply(0.0f), 0.0f);
            EXPECT_EQ(c.antiderivative(0.0f), 0.0);
            EXPECT_TRUE(std::isnan(c.apply(std::numeric_limits<float>::quiet_NaN())));
            // Everything above 1, up to infinity, clips to exactly ±1 with no overshoot.
            for (float x : {1.0001f, 1.5f, 7.0f, 1e20f, std::numeric_limits<float>::infinity()}) {
                EXPECT_EQ(c.apply(x), 1.0f);
                EXPECT_EQ(c.apply(-x), -1.0f);
            }
            // This starts at 0 because antiderivative(0) is checked to be 0 just above.
            double previous_g = 0.0;
            for (int i = 1; i <= 1300; ++i) {
                const float t = static_cast<float>(i) / 1000.0f;
                const float y = c.apply(t);
                ASSERT_LE(y, 1.0f);
                ASSERT_GE(y, 0.0f);
                ASSERT_EQ(c.apply(-t), -y);
                const double g = c.antiderivative(t);
                // The curve is odd, so its antiderivative is even.
                ASSERT_EQ(c.antiderivative(-t), g);
                // G' = c: the antiderivative grows by the curve's mean over each step.
                const double mean = 0.5 * (c.apply(t) + c.apply(t - 0.001f));
                // The trapezoid mean over each 0.001 step must match the antiderivative's growth
                // to within 2e-3.
                ASSERT_NEAR((g - previous_g) / 0.001, mean, 2e-3) << "t " << t;
                previous_g = g;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ClipCurve, EveryCurve,
                         ::testing::Values(kHardClip, kSoftKnee, kCurve, kLinearSlope));

TEST(Adaa, DifferenceQuotientMidpointAndStep) {
    const ClipCurve hard = ClipCurve::from_controls(kHardClip, 0.0, 0.5);
    // For a hard clip at 1, G(1.5) is 0.5 + 0.5 = 1.0 and G(0.5) is 0.125, so the quotient is (1.0
    // - 0.125) / 1.0 = 0.875. From -2 to 2 an even G gives 0.
    EXPECT_EQ(adaa_pair(hard, 0.5f, 1.5f), 0.875f);
    EXPECT_EQ(adaa_pair(hard, -2.0f, 2.0f), 0.0f);

    const ClipCurve soft = ClipCurve::from_controls(kSoftKnee, 0.5, 0.5);
    AdaaState state;
    std::vector<float> constant(8, 0.6f);
    const ClipCurve curves[1] = {soft};
    clip_block(constant, ClipArgs{true, curves}, 8, state);
    // Index 0 is skipped because it is clipped against the initial previous sample of 0. Every
    // later sample equals its predecessor and takes the midpoint rule.
    for (std::size_t i = 1; i < constant.size(); ++i) {
        EXPECT_EQ(constant[i], soft.apply(0.6f));
    }
    // A step of 5e-7 is under the 1e-6 reach, so the midpoint rule applies.
    EXPECT_EQ(adaa_pair(soft, 0.6f, 0.6f + 5e-7f), soft.apply((0.6f + 0.6f + 5e-7f) * 0.5f));
}

TEST(Adaa, NanPassesThroughOneFollowingSampleThenRecovers) {
    const ClipCurve soft = ClipCurve::from_controls(kSoftKnee, 0.5, 0.5);
    const ClipCurve curves[1] = {soft};
    for (bool adaa : {false, true}) {
        AdaaState state;
        std::vector<float> block = {0.1f, std::numeric_limits<float>::quiet_NaN(), 0.2f, 0.3f};
        clip_block(block, ClipArgs{adaa, curves}, 4, state);
        EXPECT_TRUE(std::isnan(block[1]));
        // With ADAA the NaN becomes the previous sample, so the next quotient is NaN too. After
        // that the previous sample is 0.2 and the output recovers.
        EXPECT_EQ(std::isnan(block[2]), adaa);
        EXPECT_FALSE(std::isnan(block[3]));
    }
}

TEST(Adaa, WithoutArgsNothingChanges) {
    AdaaState state;
    state.set_previous(0.25f);
    std::vector<float> block = {3.0f, -3.0f};
    // Without clip arguments neither the block nor the cached previous sample is touched, even
    // though the block exceeds full scale.
    clip_block(block, std::nullopt, 1, state);
    EXPECT_EQ(block, (std::vector<float>{3.0f, -3.0f}));
    EXPECT_EQ(state.previous(), 0.25f);
}

// The cached antiderivative of the previous sample must be the one under the
// current sample's curve, also when the curve changes between chunks and
// between calls.
TEST(Adaa, ChangingCurvesMatchTheDirectQuotient) {
    std::vector<ClipCurve> curves;
    for (int i = 0; i < 24; ++i) {
        // i / 6 runs 0 to 3, giving six curves of each shape, with saturation and threshold rising
        // across all 24.
        const double type = (i / 6) / 3.0;
        curves.push_back(ClipCurve::from_controls(type, 0.1 + 0.035 * i, 0.2 + 0.02 * i));
    }
    constexpr std::size_t kPerCurve = 4;
    std::vector<float> input(curves.size() * kPerCurve);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = 1.3f * static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
    }
    // A zero step forces the midpoint rule at a chunk boundary (sample 10 is in the third chunk).
    input[10] = input[9];  // one midpoint case

    AdaaState state;
    std::vector<float> output = input;
    // half is 48 samples, so each call gets 12 curves.
    const std::size_t half = output.size() / 2;  // two calls: the cache crosses a call
    clip_block(std::span(output).first(half),
               ClipArgs{true, std::span(curves).first(half / kPerCurve)}, kPerCurve, state);
    clip_block(std::span(output).subspan(half),
               ClipArgs{true, std::span(curves).subspan(half / kPerCurve)}, kPerCurve, state);

    float x1 = 0.0f;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Both antiderivatives, including the previous sample's, are taken under the current
        // sample's curve.
        const ClipCurve& c = curves[i / kPerCurve];
        const float x = input[i];
        float expected;
        if (std::fabs(x - x1) < 1e-6f) {
            expected = c.apply((x1 + x) * 0.5f);
        } else {
            expected = static_cast<float>((c.antiderivative(x) - c.antiderivative(x1)) /
                                          (static_cast<double>(x) - static_cast<double>(x1)));
        }
        ASSERT_EQ(output[i], expected) << i;
        x1 = x;
    }
    // After two calls the state holds the last input sample.
    EXPECT_EQ(state.previous(), input.back());
}

// Input that barely moves (silence, DC, quiet noise, subnormal values) takes
// the midpoint rule on nearly every sample, and the block loops evaluate it
// several lanes at a time; every output must be the scalar rule's to the bit,
// in every region of every curve, mixed with far steps in the same lanes, in
// mono and in interleaved stereo.
TEST(Adaa, BarelyMovingInputTakesTheScalarMidpointRuleBitForBit) {
    // Levels around every region boundary: zero, subnormal, below and at the
    // threshold (-12 and -3 dB), the knee, full scale and above.
    const std::vector<float> levels = {0.0f,       1e-39f,  -1e-39f,    3e-7f,      0.1f,
                                       0.2511886f, 0.2512f, 0.4f,       0.7079458f, 0.75f,
                                       0.9999f,    1.0f,    1.0000001f, 1.5f};
    std::vector<float> input;
    std::uint32_t seed = 1;
    // A deterministic linear congruential generator; the top 24 bits over 2^23 give [0, 2), which
    // is shifted to [-1, 1) and scaled.
    const auto noise = [&seed](float scale) {
        seed = seed * 1664525u + 1013904223u;
        return scale * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    };
    for (float level : levels) {
        for (float sign : {1.0f, -1.0f}) {
            for (int i = 0; i < 13; ++i) {
                input.push_back(sign * level);  // DC (silence at level 0)
            }
            for (int i = 0; i < 11; ++i) {
                // Noise of ±4e-7 makes steps of at most 8e-7, so every one takes the midpoint
                // rule.
                input.push_back(sign * level + noise(4e-7f));  // all close
            }
            for (int i = 0; i < 17; ++i) {
                // Noise of ±2e-6 makes steps of up to 4e-6, which mixes midpoint and quotient
                // samples.
                input.push_back(sign * level + noise(2e-6f));  // some close, some far
            }
        }
    }
    // Negative zero, then a NaN that turns the following 0.5 into NaN, then a repeated 0.5 that
    // recovers through the midpoint rule.
    input.push_back(-0.0f);
    input.push_back(std::numeric_limits<float>::quiet_NaN());
    input.push_back(0.5f);
    input.push_back(0.5f);

    for (double type : {kHardClip, kSoftKnee, kCurve, kLinearSlope}) {
        for (double saturation : {0.0, 0.5, 1.0}) {
            for (double threshold : {0.0, 0.5, 0.875, 1.0}) {
                const ClipCurve c = ClipCurve::from_controls(type, saturation, threshold);
                SCOPED_TRACE(testing::Message()
                             << "type " << type << " sat " << saturation << " thr " << threshold);
                for (std::size_t channels : {1u, 2u}) {
                    std::vector<float> block = input;
                    // One curve per frame, used with a chunk length of 1.
                    const std::vector<ClipCurve> curves(block.size(), c);
                    std::array<AdaaState, 2> states{};
                    AdaaState* const state_ptrs[2] = {&states[0], &states[1]};
                    detail::clip_interleaved(block, channels, ClipArgs{true, curves}, 1,
                                             state_ptrs);
                    std::array<float, 2> x1{};
                    for (std::size_t i = 0; i < block.size(); ++i) {
                        // Sample i belongs to channel i % channels, and each channel keeps its own
                        // previous sample, as each AdaaState does.
                        float& previous = x1[i % channels];
                        const float x = input[i];
                        float expected;
                        if (std::fabs(x - previous) < 1e-6f) {
                            expected = c.apply((previous + x) * 0.5f);
                        } else {
                            expected = static_cast<float>(
                                (c.antiderivative(x) - c.antiderivative(previous)) /
                                (static_cast<double>(x) - static_cast<double>(previous)));
                        }
                        previous = x;
                        if (std::isnan(expected)) {
                            ASSERT_TRUE(std::isnan(block[i])) << channels << " " << i;
                        } else {
                            // Comparing bits catches even a sign-of-zero difference; NaNs are only
                            // checked for being NaN.
                            ASSERT_EQ(std::bit_cast<std::uint32_t>(block[i]),
                                      std::bit_cast<std::uint32_t>(expected))
                                << channels << " channel(s), value " << i << " " << x;
                        }
                    }
                }
            }
        }
    }
}

// The clip stage's output is bounded by full scale, not by the threshold:
// every curve, with or without ADAA, reaches 1 under heavy drive and never
// exceeds it at the oversampled rate. (Peaks above 0 dBFS after downsampling
// are the half-band filters' ringing; the ceiling clamp is what removes them.)
TEST(Adaa, DrivenBlockPeaksAtExactlyFullScale) {
    constexpr std::size_t kFactor = 4;
    // 4800 base frames at 48 kHz, oversampled by 4, make 0.1 s of signal.
    constexpr double kRate = 4 * 48000.0;
    std::vector<float> input(kFactor * 4800);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // A 441 Hz sine at +12 dBFS with a decaying 3 kHz burst on top.
        double v = 4.0 * std::sin(2.0 * std::numbers::pi * 441.0 * t);
        if (t >= 0.05) {
            v += 4.0 * std::exp(-(t - 0.05) / 0.002) *
                 std::cos(2.0 * std::numbers::pi * 3000.0 * (t - 0.05));
        }
        input[i] = static_cast<float>(v);
    }
    // Steps that hug full scale, inside and across the midpoint rule's reach.
    for (std::size_t i = 0; i < 64; ++i) {
        // Even and odd samples differ by 4e-7, within the midpoint reach, while groups of four
        // alternate between 1 and 1.0001, crossing full scale with far steps.
        input[i] = (i % 2 == 0 ? 1.0f : 1.0f - 4e-7f) * (i % 8 < 4 ? 1.0f : 1.0001f);
    }
    for (double type : {kHardClip, kSoftKnee, kCurve, kLinearSlope}) {
        for (double saturation : {0.0, 0.5, 1.0}) {
            for (double threshold : {0.0, 0.5, 0.875, 1.0}) {
                // One curve per base frame, applied to 4 oversampled samples each.
                const std::vector<ClipCurve> curves(
                    input.size() / kFactor, ClipCurve::from_controls(type, saturation, threshold));
                for (bool adaa : {false, true}) {
                    AdaaState state;
                    std::vector<float> block = input;
                    clip_block(block, ClipArgs{adaa, curves}, kFactor, state);
                    float peak = 0.0f;
                    for (float y : block) {
                        peak = std::max(peak, std::fabs(y));
                    }
                    // The peak must equal 1 exactly: full scale is reached and never exceeded.
                    EXPECT_EQ(peak, 1.0f) << "type " << type << " sat " << saturation << " thr "
                                          << threshold << " adaa " << adaa;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kestrane

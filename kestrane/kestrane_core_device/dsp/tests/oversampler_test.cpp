#include "kestrane_dsp/oversampler.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "allocation_counter.hpp"

namespace kestrane {
namespace {

namespace err = oversampler_error;

constexpr double kSoftKnee = 1.0 / 3.0;

std::vector<float> sine(std::size_t n, double freq, double rate, double amplitude) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    }
    return x;
}

// Fade gains over `blocks` sub-blocks of `frames`, asking for `settings(b)` in block b.
template <typename Request>
std::vector<float> gains(Oversampler& o, std::size_t blocks, std::size_t frames, Request request) {
    std::vector<float> all;
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto [factor, order, adaa] = request(b);
        EXPECT_TRUE(o.update_settings(frames, factor, order, adaa).has_value());
        const auto ramp = o.ramp();
        all.insert(all.end(), ramp.begin(), ramp.begin() + static_cast<std::ptrdiff_t>(frames));
    }
    return all;
}

std::size_t count_below_one(const std::vector<float>& g) {
    std::size_t n = 0;
    for (float v : g) {
        n += v < 1.0f ? 1 : 0;
    }
    return n;
}

// Number of separate runs of gains below 1.
std::size_t dips(const std::vector<float>& g) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < g.size(); ++i) {
        n += (g[i] < 1.0f && (i == 0 || g[i - 1] >= 1.0f)) ? 1 : 0;
    }
    return n;
}

TEST(Oversampler, CrossfadeLengthIsTenMilliseconds) {
    EXPECT_EQ(Oversampler(512, 48000.0, 4, 8, false).crossfade_length(), 480u);
    EXPECT_EQ(Oversampler(512, 44100.0, 4, 8, false).crossfade_length(), 441u);
    EXPECT_EQ(Oversampler(512, 50.0, 4, 8, false).crossfade_length(), 1u);
    EXPECT_EQ(Oversampler(512, 0.0, 4, 8, false).crossfade_length(), 1u);

    Oversampler tiny(4, 50.0, 4, 8, false);
    ASSERT_TRUE(tiny.update_settings(3, 16, 8, false).has_value());
    EXPECT_EQ(tiny.ramp()[0], 1.0f);  // the fade-out frame, which commits
    EXPECT_EQ(tiny.ramp()[1], 0.0f);  // the fade-in frame
    EXPECT_EQ(tiny.ramp()[2], 1.0f);
    EXPECT_EQ(tiny.factor(), 16u);
}

// An absurd or infinite rate is held to 2^32 frames instead of overflowing
// the conversion to an integer, and the oversampler still runs.
TEST(Oversampler, AbsurdSampleRateHoldsTheFadeLength) {
    for (const double rate : {1e22, std::numeric_limits<double>::infinity(), 5e11}) {
        Oversampler o(64, rate, 4, 8, false);
        EXPECT_EQ(o.crossfade_length(), 4294967296u) << rate;
        ASSERT_TRUE(o.update_settings(64, 16, 8, false).has_value());
        EXPECT_EQ(o.fade(), Oversampler::Fade::FadingOut);
        EXPECT_EQ(o.ramp()[63], 1.0f);
        std::vector<float> in(64, 0.5f), out(64);
        EXPECT_TRUE(o.process(0, in, out).has_value());
    }
    EXPECT_EQ(
        Oversampler(512, std::numeric_limits<double>::quiet_NaN(), 4, 8, false).crossfade_length(),
        1u);
}

TEST(Oversampler, ConstructionSanitisesSettings) {
    Oversampler o(64, 48000.0, 3, 7, true);
    EXPECT_EQ(o.factor(), 4u);
    EXPECT_EQ(o.order(), 8u);
    EXPECT_TRUE(o.adaa());
    EXPECT_EQ(Oversampler(64, 48000.0, 512, 12, false).factor(), 4u);
    EXPECT_EQ(Oversampler(64, 48000.0, 256, 12, false).factor(), 256u);
    EXPECT_EQ(Oversampler(64, 48000.0, 1, 6, false).order(), 6u);
    // A sanitised request equals the settings in force: no fade.
    ASSERT_TRUE(o.update_settings(64, 5, 11, true).has_value());
    EXPECT_EQ(o.fade(), Oversampler::Fade::Idle);
}

TEST(Oversampler, FactorChangeFadesOutCommitsAndFadesIn) {
    Oversampler o(512, 48000.0, 4, 8, false);
    const auto g = gains(o, 4, 512, [](std::size_t) { return std::tuple{16u, 8u, false}; });
    const std::size_t l = 480;
    ASSERT_EQ(count_below_one(g), 2 * l - 1);
    for (std::size_t i = 0; i < l; ++i) {
        EXPECT_EQ(g[i], static_cast<float>(l - i) / 480.0f) << i;
        EXPECT_EQ(g[l + i], std::max(1.0f - static_cast<float>(l - i) / 480.0f, 0.0f)) << i;
    }
    EXPECT_EQ(g[l - 1], 1.0f / 480.0f);
    EXPECT_EQ(g[l], 0.0f);
    EXPECT_EQ(g[2 * l - 1], 479.0f / 480.0f);
    EXPECT_EQ(g[2 * l], 1.0f);
    EXPECT_EQ(o.factor(), 16u);
    EXPECT_EQ(o.fade(), Oversampler::Fade::Idle);
}

TEST(Oversampler, WhatStartsAFadeAndHowRequestsCombine) {
    {  // the same settings never fade; ADAA alone does
        Oversampler o(256, 48000.0, 4, 8, false);
        EXPECT_EQ(dips(gains(o, 8, 256,
                             [](std::size_t) {
                                 return std::tuple{4u, 8u, false};
                             })),
                  0u);
        EXPECT_EQ(dips(gains(o, 8, 256, [](std::size_t) { return std::tuple{4u, 8u, true}; })), 1u);
        EXPECT_TRUE(o.adaa());
    }
    {  // a second change during the fade-out: one dip, the latest request wins
        Oversampler o(256, 48000.0, 4, 8, false);
        const auto g = gains(o, 12, 256, [](std::size_t b) {
            return b == 0 ? std::tuple{16u, 8u, false} : std::tuple{32u, 12u, false};
        });
        EXPECT_EQ(dips(g), 1u);
        EXPECT_EQ(o.factor(), 32u);
        EXPECT_EQ(o.order(), 12u);
    }
    {  // a change during the fade-in: a second full dip right after the first
        Oversampler o(256, 48000.0, 4, 8, false);
        const auto g = gains(o, 12, 256, [](std::size_t b) {
            return b < 2 ? std::tuple{16u, 8u, false} : std::tuple{2u, 8u, false};
        });
        EXPECT_EQ(dips(g), 2u);
        EXPECT_EQ(count_below_one(g), 2 * (2 * 480 - 1));
        EXPECT_EQ(o.factor(), 2u);
    }
    {  // reverting during the fade-out still commits and fades in
        Oversampler o(256, 48000.0, 4, 8, false);
        const auto g = gains(o, 8, 256, [](std::size_t b) {
            return b == 0 ? std::tuple{16u, 8u, false} : std::tuple{4u, 8u, false};
        });
        EXPECT_EQ(count_below_one(g), 2 * 480 - 1);
        EXPECT_EQ(o.factor(), 4u);
    }
    {  // an order change at factor 1 still fades
        Oversampler o(256, 48000.0, 1, 8, false);
        EXPECT_EQ(dips(gains(o, 8, 256,
                             [](std::size_t) {
                                 return std::tuple{1u, 10u, false};
                             })),
                  1u);
    }
}

TEST(Oversampler, ErrorsChangeNothing) {
    Oversampler o(64, 48000.0, 4, 8, false);
    std::vector<float> in(65, 0.5f), out(65, 7.0f);
    EXPECT_EQ(o.update_settings(65, 16, 8, false).error(), err::kBlockTooLong);
    EXPECT_EQ(o.fade(), Oversampler::Fade::Idle);
    EXPECT_EQ(o.target_factor(), 4u);
    EXPECT_EQ(o.process(0, in, out).error(), err::kBlockTooLong);
    EXPECT_EQ(o.process(2, std::span(in).first(8), std::span(out).first(8)).error(), err::kChannel);
    const std::vector<ClipCurve> curves(7);
    EXPECT_EQ(o.process(0, std::span(in).first(8), std::span(out).first(8), ClipArgs{false, curves})
                  .error(),
              err::kCurvesTooShort);
    EXPECT_EQ(out, std::vector<float>(65, 7.0f));
    EXPECT_TRUE(o.process(0, {}, out).has_value());
    EXPECT_EQ(o.stage(7, 0, 0), nullptr);
    EXPECT_EQ(o.stage(8, 8, 0), nullptr);
    EXPECT_EQ(o.stage(8, 0, 2), nullptr);
    ASSERT_NE(o.stage(12, 7, 1), nullptr);
    EXPECT_EQ(o.stage(12, 7, 1)->order(), 12u);
}

TEST(Oversampler, FactorOneDryPathIsInputTimesFadeGains) {
    Oversampler o(512, 48000.0, 1, 8, false);
    const auto in = sine(512, 997.0, 48000.0, 0.9);
    std::vector<float> out(512);
    ASSERT_TRUE(o.update_settings(512, 1, 10, false).has_value());
    ASSERT_TRUE(o.process(0, in, out).has_value());
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(out[i], in[i] * o.ramp()[i]);
    }
}

// Every factor and order: a quiet low tone passes the dry cascade and the wet
// one with Hard Clip at unity gain, and the largest block fills the cascade.
TEST(Oversampler, EveryFactorAndOrderPassesTheBand) {
    constexpr std::size_t kFrames = 2048;
    const auto in = sine(kFrames, 1000.0, 48000.0, 0.5);
    const std::vector<ClipCurve> curves(kFrames, ClipCurve::from_controls(0.0, 0.0, 0.5));
    for (std::uint32_t factor : Oversampler::kFactors) {
        for (std::uint32_t order : kHalfBandOrders) {
            for (bool wet : {false, true}) {
                Oversampler o(kFrames, 48000.0, factor, order, wet);
                ASSERT_TRUE(o.update_settings(kFrames, factor, order, wet).has_value());
                std::vector<float> out(kFrames);
                std::optional<ClipArgs> clip;
                if (wet) {
                    clip = ClipArgs{true, curves};
                }
                ASSERT_TRUE(o.process(0, in, out, clip).has_value());
                // 20 periods of 48 frames: the amplitude is the RMS times sqrt 2.
                double sum = 0.0;
                for (std::size_t i = kFrames - 960; i < kFrames; ++i) {
                    sum += static_cast<double>(out[i]) * out[i];
                }
                const double amplitude = std::sqrt(2.0 * sum / 960.0);
                // ADAA's half-sample average costs cos(pi f / (factor fs)).
                const double expected =
                    wet ? 0.5 * std::cos(std::numbers::pi / (48.0 * factor)) : 0.5;
                EXPECT_NEAR(amplitude, expected, 1e-4) << factor << " " << order << " " << wet;
            }
        }
    }
}

// Renders `input` with a settings change requested from frame `change_at` on,
// cutting the host blocks at `block` frames.
std::vector<float> render(std::size_t block, const std::vector<float>& input, std::size_t change_at,
                          std::uint32_t factor_after, bool adaa_after, std::size_t max_frames = 512,
                          std::uint32_t factor_before = 4) {
    Oversampler o(max_frames, 48000.0, factor_before, 8, false);
    const std::vector<ClipCurve> curves(max_frames, ClipCurve::from_controls(kSoftKnee, 0.5, 0.5));
    std::vector<float> output(input.size());
    for (std::size_t pos = 0; pos < input.size(); pos += block) {
        const std::size_t n = std::min(block, input.size() - pos);
        const bool changed = pos >= change_at;
        EXPECT_TRUE(
            o.update_settings(n, changed ? factor_after : factor_before, 8, changed && adaa_after)
                .has_value());
        EXPECT_TRUE(o.process(0, std::span(input).subspan(pos, n),
                              std::span(output).subspan(pos, n),
                              ClipArgs{o.adaa(), std::span(curves).first(n)})
                        .has_value());
    }
    return output;
}

// A commit inside a sub-block: the frames up to the commit keep the states
// and settings in force, the frames after it start the new ones, so the
// output does not depend on where the host cuts its blocks.
TEST(Oversampler, CommitInsideASubBlockSplitsTheRender) {
    const auto input = sine(4096, 441.0, 48000.0, 0.9);
    const auto per_frame = render(1, input, 512, 16, true);
    const auto blocks = render(512, input, 512, 16, true);
    const auto odd = render(37, input, 518, 16, true);  // request lands in the block from 481
    ASSERT_EQ(blocks, per_frame);

    // The fade-out frames equal the old settings' output times the falling gains.
    const auto unchanged = render(512, input, 1u << 30, 16, true);
    for (std::size_t i = 512; i < 512 + 480; ++i) {
        ASSERT_EQ(blocks[i], unchanged[i] * (static_cast<float>(480 - (i - 512)) / 480.0f)) << i;
    }
    EXPECT_NE(odd, blocks);  // other request frame, yet still split correctly:
    const auto odd_reference = render(1, input, 518, 16, true);
    EXPECT_EQ(odd, odd_reference);
}

// Long host blocks run through the cascade in fixed passes: the work buffers
// stay small and the output is that of short blocks.
TEST(Oversampler, LargeBlocksUseBoundedMemoryWithIdenticalOutput) {
    Oversampler big(65536, 48000.0, 256, 8, false);
    EXPECT_LE(big.work_buffer_samples(), 2 * Oversampler::kChunkSamples);

    const auto input = sine(65536, 1234.0, 48000.0, 1.2);
    for (std::uint32_t factor : {4u, 256u}) {
        const std::size_t n = factor == 256 ? 12000 : input.size();
        const std::vector<float> part(input.begin(),
                                      input.begin() + static_cast<std::ptrdiff_t>(n));
        const auto whole = render(n, part, 1u << 30, factor, false, 65536, factor);
        const auto small = render(300, part, 1u << 30, factor, false, 65536, factor);
        EXPECT_EQ(whole, small) << factor;
    }
    // With a change to 16x and ADAA, requested at frame 20000 either way.
    const auto whole = render(20000, input, 20000, 16, true, 65536);
    const auto small = render(1000, input, 20000, 16, true, 65536);
    EXPECT_EQ(whole, small);
}

// A non-finite sample must not stay in the filter states: the output equals
// that of the same signal with a 0 in its place.
TEST(Oversampler, NonFiniteInputDoesNotPoisonLaterOutput) {
    const std::vector<ClipCurve> curves(256, ClipCurve::from_controls(kSoftKnee, 0.5, 0.5));
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        for (std::uint32_t factor : {1u, 4u, 32u}) {
            for (bool wet : {false, true}) {
                Oversampler poisoned(256, 48000.0, factor, 8, true);
                Oversampler clean(256, 48000.0, factor, 8, true);
                auto in = sine(256, 500.0, 48000.0, 0.8);
                auto in_zero = in;
                in[40] = bad;
                in_zero[40] = 0.0f;
                std::optional<ClipArgs> clip;
                if (wet) {
                    clip = ClipArgs{true, curves};
                }
                for (int block = 0; block < 3; ++block) {
                    std::vector<float> a(256), b(256);
                    ASSERT_TRUE(poisoned.process(0, in, a, clip).has_value());
                    ASSERT_TRUE(clean.process(0, in_zero, b, clip).has_value());
                    ASSERT_EQ(a, b) << bad << " " << factor << " " << wet;
                    for (float v : a) {
                        ASSERT_TRUE(std::isfinite(v));
                    }
                    in[40] = in_zero[40];
                }
            }
        }
    }
    // Samples beyond any audio level cannot overflow the states either.
    Oversampler o(64, 48000.0, 16, 12, false);
    std::vector<float> huge(64, std::numeric_limits<float>::max()), out(64);
    for (std::size_t i = 1; i < huge.size(); i += 2) {
        huge[i] = -huge[i];
    }
    ASSERT_TRUE(o.process(0, huge, out).has_value());
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(Oversampler, AudioPathsDoNotAllocate) {
    Oversampler o(512, 48000.0, 4, 8, true);
    const std::vector<ClipCurve> curves(512, ClipCurve::from_controls(kSoftKnee, 0.5, 0.5));
    const auto in = sine(512, 300.0, 48000.0, 1.5);
    std::vector<float> out(512);
    test::AllocationCounter counter;
    for (std::uint32_t factor : {4u, 256u, 1u, 16u}) {
        for (int block = 0; block < 4; ++block) {
            (void)o.update_settings(512, factor, block % 2 ? 12 : 6, block % 3 == 0);
            for (std::size_t c = 0; c < 2; ++c) {
                (void)o.process(c, in, out, ClipArgs{o.adaa(), curves});
            }
        }
    }
    EXPECT_EQ(counter.count(), 0u);
}

// Level of everything that is not a harmonic of `f0` (aliases and noise), in
// dB relative to the whole signal. `y` holds exactly one second at 48 kHz, an
// integer number of periods, so every harmonic falls on a DFT bin.
double non_harmonic_db(const std::vector<float>& y, int f0) {
    const std::size_t n = y.size();
    std::vector<double> cosine(n), sine_table(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double phase =
            2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        cosine[i] = std::cos(phase);
        sine_table[i] = std::sin(phase);
    }
    std::vector<double> residual(y.begin(), y.end());
    for (std::size_t k = 0; k <= n / 2; k += static_cast<std::size_t>(f0)) {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t m = (k * i) % n;
            re += y[i] * cosine[m];
            im -= y[i] * sine_table[m];
        }
        const double scale = (k == 0 ? 1.0 : 2.0) / static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t m = (k * i) % n;
            residual[i] -= scale * (re * cosine[m] - im * sine_table[m]);
        }
    }
    double total = 0.0, rest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        total += static_cast<double>(y[i]) * y[i];
        rest += residual[i] * residual[i];
    }
    return 10.0 * std::log10(rest / total);
}

double aliasing_db(std::uint32_t factor, bool adaa, int f0, double amplitude) {
    constexpr std::size_t kRate = 48000;
    constexpr std::size_t kBlock = 480;
    const std::vector<ClipCurve> curves(kBlock, ClipCurve::from_controls(kSoftKnee, 0.5, 0.5));
    Oversampler o(kBlock, 48000.0, factor, 8, adaa);
    std::vector<float> in(kBlock), out(kBlock), steady;
    for (std::size_t pos = 0; pos < 2 * kRate; pos += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            const std::size_t phase = (static_cast<std::size_t>(f0) * (pos + i)) % kRate;
            in[i] = static_cast<float>(
                amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(phase) / kRate));
        }
        EXPECT_TRUE(o.update_settings(kBlock, factor, 8, adaa).has_value());
        EXPECT_TRUE(o.process(0, in, out, ClipArgs{adaa, curves}).has_value());
        if (pos >= kRate) {
            steady.insert(steady.end(), out.begin(), out.end());
        }
    }
    return non_harmonic_db(steady, f0);
}

// ADAA must not add aliasing or noise of its own: with the antiderivatives and
// their quotient in double precision it stays within 1 dB of the level
// without it (in single precision it was 30 to 60 dB worse).
TEST(Oversampler, AdaaDoesNotRaiseNonHarmonicLevel) {
    struct Case {
        int f0;
        double amplitude;
    };
    for (const Case& c :
         {Case{1001, std::pow(10.0, -6.0 / 20.0)}, Case{101, std::pow(10.0, 3.5 / 20.0)}}) {
        for (std::uint32_t factor : {4u, 16u}) {
            const double off = aliasing_db(factor, false, c.f0, c.amplitude);
            const double on = aliasing_db(factor, true, c.f0, c.amplitude);
            std::printf("%5d Hz x%-2u: ADAA off %.1f dB, on %.1f dB\n", c.f0, factor, off, on);
            EXPECT_LE(on, off + 1.0) << c.f0 << " Hz, factor " << factor;
            EXPECT_LT(off, -100.0);
        }
    }
}

}  // namespace
}  // namespace kestrane

namespace kestrane {
namespace {

// Both channels side by side give exactly the two single-channel results,
// also across a commit, with gliding curves and at every factor.
TEST(Oversampler, StereoMatchesTwoSingleChannelCalls) {
    constexpr std::size_t kFrames = 300;
    std::vector<ClipCurve> curves;
    for (std::size_t i = 0; i < kFrames; ++i) {
        curves.push_back(ClipCurve::from_controls(1.0 / 3.0, 0.3 + 0.001 * i, 0.5));
    }
    const auto left = sine(4 * kFrames, 331.0, 48000.0, 1.4);
    const auto right = sine(4 * kFrames, 4321.0, 48000.0, 0.7);
    for (std::uint32_t factor : {1u, 2u, 16u, 256u}) {
        Oversampler mono(kFrames, 1000.0, factor, 10, true);  // 10-frame fades
        Oversampler stereo(kFrames, 1000.0, factor, 10, true);
        for (std::size_t b = 0; b < 4; ++b) {
            const std::uint32_t asked = b >= 1 ? 8 : factor;  // a change inside block 1
            ASSERT_TRUE(mono.update_settings(kFrames, asked, 10, b != 2).has_value());
            ASSERT_TRUE(stereo.update_settings(kFrames, asked, 10, b != 2).has_value());
            const auto l = std::span(left).subspan(b * kFrames, kFrames);
            const auto r = std::span(right).subspan(b * kFrames, kFrames);
            std::vector<float> ml(kFrames), mr(kFrames), sl(kFrames), sr(kFrames);
            const ClipArgs args{mono.adaa(), curves};
            ASSERT_TRUE(mono.process(0, l, ml, args).has_value());
            ASSERT_TRUE(mono.process(1, r, mr, args).has_value());
            ASSERT_TRUE(stereo.process_stereo(l, r, sl, sr, args).has_value());
            ASSERT_EQ(ml, sl) << factor << " block " << b;
            ASSERT_EQ(mr, sr) << factor << " block " << b;
        }
    }
}

// The main and dry paths run together give exactly what they give when run
// one after the other: every factor and order, one channel (either) and two,
// ADAA on and off, through a factor change (both commit) and an ADAA-only
// change (the main path commits alone).
TEST(Oversampler, MainAndDryTogetherMatchSeparateRuns) {
    constexpr std::size_t kFrames = 96;
    constexpr std::size_t kBlocks = 5;
    std::vector<ClipCurve> curves;
    for (std::size_t i = 0; i < kFrames; ++i) {
        curves.push_back(ClipCurve::from_controls(1.0 / 3.0, 0.3 + 0.004 * i, 0.5));
    }
    const std::array<std::vector<float>, 2> input = {sine(kBlocks * kFrames, 331.0, 2000.0, 1.4),
                                                     sine(kBlocks * kFrames, 777.0, 2000.0, 0.9)};
    struct Layout {
        std::size_t first, channels;
    };
    for (std::uint32_t factor : Oversampler::kFactors) {
        for (std::uint32_t order : kHalfBandOrders) {
            for (const Layout layout : {Layout{0, 2}, Layout{0, 1}, Layout{1, 1}}) {
                for (bool adaa : {false, true}) {
                    // 20-frame fades at 2 kHz.
                    Oversampler main_a(kFrames, 2000.0, factor, order, adaa);
                    Oversampler dry_a(kFrames, 2000.0, factor, order, false);
                    Oversampler main_b(kFrames, 2000.0, factor, order, adaa);
                    Oversampler dry_b(kFrames, 2000.0, factor, order, false);
                    for (std::size_t b = 0; b < kBlocks; ++b) {
                        const std::uint32_t f = b == 1 ? (factor == 4 ? 8 : 4) : factor;
                        const bool a = b >= 3 ? !adaa : adaa;
                        for (Oversampler* o : {&main_a, &main_b}) {
                            ASSERT_TRUE(o->update_settings(kFrames, f, order, a).has_value());
                        }
                        for (Oversampler* o : {&dry_a, &dry_b}) {
                            ASSERT_TRUE(o->update_settings(kFrames, f, order, false).has_value());
                        }
                        std::array<std::vector<float>, 8> out;
                        out.fill(std::vector<float>(kFrames));
                        Oversampler::PathBlocks main_io, dry_io;
                        for (std::size_t k = 0; k < layout.channels; ++k) {
                            const auto in =
                                std::span(input[layout.first + k]).subspan(b * kFrames, kFrames);
                            main_io.in[k] = in;
                            dry_io.in[k] = in;
                            main_io.out[k] = out[k];
                            dry_io.out[k] = out[2 + k];
                        }
                        const ClipArgs args{main_a.adaa(), curves};
                        ASSERT_TRUE(Oversampler::process_together(main_a, args, dry_a, layout.first,
                                                                  layout.channels, main_io, dry_io)
                                        .has_value());
                        if (layout.channels == 2) {
                            ASSERT_TRUE(main_b
                                            .process_stereo(main_io.in[0], main_io.in[1], out[4],
                                                            out[5], args)
                                            .has_value());
                            ASSERT_TRUE(
                                dry_b.process_stereo(dry_io.in[0], dry_io.in[1], out[6], out[7])
                                    .has_value());
                        } else {
                            ASSERT_TRUE(
                                main_b.process(layout.first, main_io.in[0], out[4], args).has_value());
                            ASSERT_TRUE(dry_b.process(layout.first, dry_io.in[0], out[6]).has_value());
                        }
                        for (std::size_t k = 0; k < layout.channels; ++k) {
                            ASSERT_EQ(out[k], out[4 + k])
                                << "main x" << factor << " order " << order << " block " << b;
                            ASSERT_EQ(out[2 + k], out[6 + k])
                                << "dry x" << factor << " order " << order << " block " << b;
                        }
                    }
                }
            }
        }
    }
}

// Errors of the joint call are those of the separate calls.
TEST(Oversampler, MainAndDryTogetherRefuseWhatSeparateRunsRefuse) {
    Oversampler main(64, 48000.0, 4, 8, true);
    Oversampler dry(64, 48000.0, 4, 8, false);
    std::vector<float> in(65), out(65);
    const std::vector<ClipCurve> curves(10, ClipCurve::from_controls(kSoftKnee, 0.5, 0.5));
    const Oversampler::PathBlocks io{{in, in}, {out, out}};
    const Oversampler::PathBlocks short_io{{std::span(in).first(20), std::span(in).first(20)},
                                           {std::span(out).first(20), std::span(out).first(20)}};
    EXPECT_EQ(Oversampler::process_together(main, std::nullopt, dry, 0, 2, io, io).error(),
              err::kBlockTooLong);
    EXPECT_EQ(Oversampler::process_together(main, std::nullopt, dry, 2, 1, short_io, short_io)
                  .error(),
              err::kChannel);
    EXPECT_EQ(Oversampler::process_together(main, ClipArgs{true, curves}, dry, 0, 2, short_io,
                                            short_io)
                  .error(),
              err::kCurvesTooShort);
}

}  // namespace
}  // namespace kestrane

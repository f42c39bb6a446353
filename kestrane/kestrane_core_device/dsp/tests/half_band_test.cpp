/*
 * Tests the half-band stage filters against fixed references. The designer must reproduce a table
 * of allpass coefficients for each supported order and report its failed preconditions as
 * messages. A stage filter pair built for an order must refuse mismatched lengths and match a
 * scalar model of its two paths bit for bit. It must also settle to unity at DC, reject the image
 * of an upsampled tone, and behave like a new pair after reset. path_response is the scalar model
 * that the exact-equality test compares against.
 */
#include "kestrane_dsp/half_band_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kestrane {
namespace {

// One expected design: the order passed to half_band_coefficients and the coefficients it must
// return, one per order, rising from near 0 toward 1.
struct DesignRow {
    std::uint32_t order;
    std::vector<float> coefficients;
};

TEST(HalfBandDesign, ReproducesTheCoefficientTable) {
    const std::vector<DesignRow> rows = {
        {6, {0.0869289115f, 0.29505825f, 0.524893939f, 0.713733673f, 0.850801349f, 0.95333451f}},
        {8,
         {0.0440761223f, 0.162095651f, 0.320576936f, 0.485268414f, 0.634020269f, 0.759028733f,
          0.862992942f, 0.954783678f}},
        {10,
         {0.026280269f, 0.0999945328f, 0.207854196f, 0.333340734f, 0.461669952f, 0.582734525f,
          0.691722929f, 0.788289249f, 0.8753286f, 0.958061755f}},
        {12,
         {0.0173479207f, 0.0671505034f, 0.143307433f, 0.237451389f, 0.340855598f, 0.446011215f,
          0.547531247f, 0.642386019f, 0.72968936f, 0.810299635f, 0.886445165f, 0.961506069f}},
    };
    for (const DesignRow& row : rows) {
        const auto designed = half_band_coefficients(row.order);
        ASSERT_TRUE(designed.has_value()) << row.order;
        ASSERT_EQ(designed->size(), row.coefficients.size());
        for (std::size_t i = 0; i < row.coefficients.size(); ++i) {
            // EXPECT_FLOAT_EQ allows a few ulps, so the designed values need only match the table
            // to float rounding.
            EXPECT_FLOAT_EQ((*designed)[i], row.coefficients[i]) << row.order << " #" << i;
        }
    }
    // An odd order is refused with a message rather than designed.
    EXPECT_EQ(half_band_coefficients(7).error(), "unsupported oversampling filter order");
}

TEST(HalfBandDesign, RequirementsFailWithTheirMessages) {
    EXPECT_EQ(design_allpass_coefficients(0, 0.03).error(), "assertion failed: n_coefs > 0");
    EXPECT_EQ(design_allpass_coefficients(8, 0.0).error(), "assertion failed: transition > 0.0");
    EXPECT_EQ(design_allpass_coefficients(8, 0.5).error(), "assertion failed: transition < 0.5");
    // NaN fails the lower-bound check, since every comparison with NaN is false, so it reports
    // transition > 0.0.
    EXPECT_EQ(design_allpass_coefficients(8, std::nan("")).error(),
              "assertion failed: transition > 0.0");
}

TEST(HalfBandFilters, LengthMismatchesAreRefused) {
    auto pair = make_stage_filter_pair(8);
    ASSERT_TRUE(pair.has_value());
    std::vector<float> a(5), b(5);
    // Three input samples need six output samples; five are given, so the call is refused.
    EXPECT_EQ((*pair)->upsample(std::span(a).first(3), b).error(),
              "Output must be twice the size of input.");
    // Five input samples are not twice the two output samples.
    EXPECT_EQ((*pair)->downsample(a, std::span(b).first(2)).error(),
              "Input must be twice the size of output.");
    // Empty input and output satisfy the 2:1 rule, 0 = 2 x 0, and succeed.
    EXPECT_TRUE((*pair)->upsample({}, {}).has_value());
    EXPECT_EQ(make_stage_filter_pair(9).error(), "unsupported oversampling filter order");
}

// Path p of the half-band structure, sample by sample in scalar code.
std::vector<float> path_response(const std::vector<float>& a, std::size_t path,
                                 const std::vector<float>& input) {
    // One state per section: path p uses every other coefficient, a[p], a[p+2] and so on, so each
    // path has a.size()/2 sections.
    std::vector<float> y(a.size() / 2, 0.0f);
    // The previous raw input, which is the delayed input of the first section.
    float x = 0.0f;
    std::vector<float> out;
    for (float s0 : input) {
        float in = s0;
        float old_in = x;
        for (std::size_t k = 0; k < y.size(); ++k) {
            const float old_y = y[k];
            // Each section computes y[n] = a*(x[n] - y[n-1]) + x[n-1]. Its x[n-1] is the previous
            // output of the section before it, which is why old_in takes old_y once that value is
            // used.
            const float product = (in - old_y) * a[2 * k + path];
            y[k] = product + old_in;
            old_in = old_y;
            in = y[k];
        }
        x = s0;
        // The last section's output is this path's sample.
        out.push_back(in);
    }
    return out;
}

TEST(HalfBandFilters, UpsamplerPhasesAreTheTwoPathResponses) {
    for (std::uint32_t order : kHalfBandOrders) {
        const auto a = *half_band_coefficients(order);
        auto pair = *make_stage_filter_pair(order);
        std::vector<float> impulse(64, 0.0f);
        impulse[0] = 1.0f;
        std::vector<float> out(128);
        ASSERT_TRUE(pair->upsample(impulse, out).has_value());
        const auto path0 = path_response(a, 0, impulse);
        const auto path1 = path_response(a, 1, impulse);
        for (std::size_t i = 0; i < impulse.size(); ++i) {
            // Exact equality, so the filter must do the same float operations in the same order as
            // the scalar model.
            ASSERT_EQ(out[2 * i], path0[i]) << order << " " << i;
            ASSERT_EQ(out[2 * i + 1], path1[i]) << order << " " << i;
        }

        // The decimator puts the later sample of each pair into path 0.
        pair->reset();
        std::vector<float> input(128);
        for (std::size_t i = 0; i < input.size(); ++i) {
            // A chirp, sin(0.1 i^2), so the two samples of each pair differ and a swap of paths
            // would show.
            input[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i * i)));
        }
        std::vector<float> evens, odds;
        for (std::size_t i = 0; i < input.size(); i += 2) {
            evens.push_back(input[i]);
            odds.push_back(input[i + 1]);
        }
        const auto later = path_response(a, 0, odds);
        const auto earlier = path_response(a, 1, evens);
        std::vector<float> down(64);
        ASSERT_TRUE(pair->downsample(input, down).has_value());
        for (std::size_t i = 0; i < down.size(); ++i) {
            // The decimated sample is the mean of both path outputs; the 0.5 keeps unity gain at
            // DC.
            ASSERT_EQ(down[i], (earlier[i] + later[i]) * 0.5f) << order << " " << i;
        }
    }
}

TEST(HalfBandFilters, DirectCurrentSettlesToUnity) {
    for (std::uint32_t order : kHalfBandOrders) {
        auto pair = *make_stage_filter_pair(order);
        std::vector<float> ones(4000, 1.0f), up(8000), down(2000);
        ASSERT_TRUE(pair->upsample(ones, up).has_value());
        // After 4000 ones, the last two outputs, one from each path, must both have settled to 1
        // within 1e-6.
        EXPECT_NEAR(up[7998], 1.0f, 1e-6f);
        EXPECT_NEAR(up[7999], 1.0f, 1e-6f);
        ASSERT_TRUE(pair->downsample(ones, down).has_value());
        // Downsampling 4000 ones gives 2000 outputs, and the last one must also be at 1.
        EXPECT_NEAR(down[1999], 1.0f, 1e-6f);
    }
}

// Power of a sine at `freq` cycles per sample, by correlation over `x`.
double tone_power(const std::vector<float>& x, double freq) {
    // The cosine and sine sums, each scaled by 2/N, give the tone's two components. A sine of
    // amplitude A therefore returns A^2 when freq fits a whole number of cycles in x.
    double re = 0.0, im = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double phase = 2.0 * std::numbers::pi * freq * static_cast<double>(n);
        re += x[n] * std::cos(phase);
        im += x[n] * std::sin(phase);
    }
    const double scale = 2.0 / static_cast<double>(x.size());
    return (re * scale) * (re * scale) + (im * scale) * (im * scale);
}

TEST(HalfBandFilters, PassbandPassesAndImageIsRejected) {
    // A tone at 0.15 of the base rate: upsampled, its image at 0.85 of the
    // base rate (0.425 at the doubled rate) lies in the stopband.
    for (std::uint32_t order : kHalfBandOrders) {
        auto pair = *make_stage_filter_pair(order);
        constexpr std::size_t kLength = 4000;
        std::vector<float> input(kLength);
        for (std::size_t n = 0; n < kLength; ++n) {
            input[n] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 0.15 * n));
        }
        std::vector<float> up(2 * kLength);
        ASSERT_TRUE(pair->upsample(input, up).has_value());
        // Dropping 2000 settling samples leaves 6000, in which 0.075 gives 450 whole cycles and
        // 0.425 gives 2550, so neither correlation leaks.
        const std::vector<float> steady(up.begin() + 2000, up.end());
        const double wanted = tone_power(steady, 0.075);
        const double image = tone_power(steady, 0.425);
        // Amplitude 0.5 has power 0.25, so the passband gain must be within 0.01 dB of unity.
        EXPECT_NEAR(10.0 * std::log10(wanted / 0.25), 0.0, 0.01) << order;
        // The image must lie at least 65 dB below the wanted tone.
        EXPECT_LT(10.0 * std::log10(image / wanted), -65.0) << order;
    }
}

TEST(HalfBandFilters, ResetGivesTheResponseOfANewFilter) {
    auto used = *make_stage_filter_pair(10);
    std::vector<float> noise(100), out(200), half(50);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<float>(std::sin(1.7 * static_cast<double>(i)));
    }
    // Both directions run first so that the used pair holds state for reset to clear.
    ASSERT_TRUE(used->upsample(noise, out).has_value());
    ASSERT_TRUE(used->downsample(noise, half).has_value());
    used->reset();
    auto fresh = *make_stage_filter_pair(10);
    std::vector<float> a(200), b(200), c(50), d(50);
    ASSERT_TRUE(used->upsample(noise, a).has_value());
    ASSERT_TRUE(fresh->upsample(noise, b).has_value());
    ASSERT_TRUE(used->downsample(noise, c).has_value());
    ASSERT_TRUE(fresh->downsample(noise, d).has_value());
    // Bit-for-bit equality, so reset must clear every state that affects either direction.
    EXPECT_EQ(a, b);
    EXPECT_EQ(c, d);
}

}  // namespace
}  // namespace kestrane

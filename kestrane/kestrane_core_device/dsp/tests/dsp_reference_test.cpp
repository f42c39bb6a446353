// The oversampler's output for every curve, factor and filter order, with and
// without ADAA, mono and stereo, checked against recorded outputs: without
// ADAA (and on the dry path) the bits must not change, with ADAA the values
// must stay within 1e-6.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "kestrane_dsp/oversampler.hpp"
#include "reference_outputs.hpp"

namespace kestrane {
namespace {

using test::ReferenceCase;

const ReferenceCase kRecorded[] = {
#include "dsp_reference_outputs.inc"
};

constexpr std::size_t kFrames = 192;
// Uneven sub-blocks, so block edges fall anywhere in the cascade's passes.
constexpr std::array<std::size_t, 3> kBlocks = {64, 37, 91};
constexpr float kAdaaTolerance = 1e-6f;

// Peaks above +6 dBFS, with content up to 15 kHz: every region of every curve.
std::vector<float> test_signal(double scale, std::size_t delay) {
    std::vector<float> x(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i + delay) / 48000.0;
        x[i] = static_cast<float>(scale * (1.3 * std::sin(2.0 * std::numbers::pi * 997.0 * t) +
                                           0.6 * std::sin(2.0 * std::numbers::pi * 5501.0 * t) +
                                           0.25 * std::sin(2.0 * std::numbers::pi * 15000.0 * t)));
    }
    return x;
}

struct CurveSetting {
    const char* name;
    double type;
    double saturation_from;
    double saturation_to;  // glides over the signal when it differs
    double threshold;
};

constexpr std::array<CurveSetting, 8> kCurves = {{
    {"hard", 0.0, 0.5, 0.5, 0.5},
    {"soft-default", 1.0 / 3.0, 0.0, 0.0, 0.875},
    {"soft", 1.0 / 3.0, 0.5, 0.5, 0.5},
    {"soft-glide", 1.0 / 3.0, 0.0, 1.0, 0.5},
    {"curve", 2.0 / 3.0, 0.5, 0.5, 0.5},
    {"curve-flat", 2.0 / 3.0, 0.0, 0.0, 0.5},
    {"slope", 1.0, 0.5, 0.5, 0.5},
    {"slope-flat", 1.0, 0.0, 0.0, 0.5},
}};

std::vector<ClipCurve> curves_of(const CurveSetting& s) {
    std::vector<ClipCurve> curves(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double a = static_cast<double>(i) / static_cast<double>(kFrames - 1);
        curves[i] = ClipCurve::from_controls(
            s.type, s.saturation_from + (s.saturation_to - s.saturation_from) * a, s.threshold);
    }
    return curves;
}

struct Outputs {
    std::vector<float> mono;
    std::vector<float> left;
    std::vector<float> right;
};

// The signal through one oversampler per layout, block by block, with the
// settings requested per block.
template <typename Request>
Outputs run(double rate, const std::optional<std::vector<ClipCurve>>& curves, Request request) {
    const std::vector<float> left = test_signal(1.0, 0);
    const std::vector<float> right = test_signal(-0.7, 29);
    const auto [factor, order, adaa] = request(0);
    Oversampler mono(128, rate, factor, order, adaa);
    Oversampler stereo(128, rate, factor, order, adaa);
    Outputs out{std::vector<float>(kFrames), std::vector<float>(kFrames),
                std::vector<float>(kFrames)};
    std::size_t at = 0;
    for (std::size_t b = 0; at < kFrames; ++b) {
        const std::size_t n = kBlocks[b % kBlocks.size()];
        const auto [f, o, a] = request(b);
        EXPECT_TRUE(mono.update_settings(n, f, o, a).has_value());
        EXPECT_TRUE(stereo.update_settings(n, f, o, a).has_value());
        std::optional<ClipArgs> mono_clip;
        std::optional<ClipArgs> stereo_clip;
        if (curves) {
            mono_clip = ClipArgs{mono.adaa(), std::span(*curves).subspan(at, n)};
            stereo_clip = ClipArgs{stereo.adaa(), std::span(*curves).subspan(at, n)};
        }
        EXPECT_TRUE(mono.process(0, std::span(left).subspan(at, n),
                                 std::span(out.mono).subspan(at, n), mono_clip)
                        .has_value());
        EXPECT_TRUE(stereo
                        .process_stereo(std::span(left).subspan(at, n),
                                        std::span(right).subspan(at, n),
                                        std::span(out.left).subspan(at, n),
                                        std::span(out.right).subspan(at, n), stereo_clip)
                        .has_value());
        at += n;
    }
    return out;
}

// One record per case: mono, left and right one after the other; six values
// each of the mono and right outputs are kept for the tolerance check.
void check(test::ReferenceChecker& checker, const std::string& name, const Outputs& out,
           bool exact) {
    std::vector<float> all = out.mono;
    all.insert(all.end(), out.left.begin(), out.left.end());
    all.insert(all.end(), out.right.begin(), out.right.end());
    checker.check(name, all, exact, kAdaaTolerance,
                  [](std::size_t i) { return i % 32 == 31 && (i < kFrames || i >= 2 * kFrames); });
}

TEST(RecordedOutputs, EveryCurveFactorOrderAndAdaaMode) {
    test::ReferenceChecker checker(kRecorded);
    for (const CurveSetting& setting : kCurves) {
        const auto curves = curves_of(setting);
        for (std::uint32_t factor : Oversampler::kFactors) {
            for (std::uint32_t order : kHalfBandOrders) {
                if (factor == 1 && order != 8) {
                    continue;  // no filters at the base rate
                }
                for (bool adaa : {false, true}) {
                    const std::string name = std::string(setting.name) + " x" +
                                             std::to_string(factor) + " order " +
                                             std::to_string(order) + (adaa ? " adaa" : " plain");
                    const Outputs out = run(48000.0, curves, [&](std::size_t) {
                        return std::tuple{factor, order, adaa};
                    });
                    check(checker, name, out, !adaa);
                }
            }
        }
    }
}

TEST(RecordedOutputs, DryPathEveryFactorAndOrder) {
    test::ReferenceChecker checker(kRecorded);
    for (std::uint32_t factor : Oversampler::kFactors) {
        for (std::uint32_t order : kHalfBandOrders) {
            if (factor == 1 && order != 8) {
                continue;
            }
            const Outputs out = run(48000.0, std::nullopt, [&](std::size_t) {
                return std::tuple{factor, order, false};
            });
            check(checker, "dry x" + std::to_string(factor) + " order " + std::to_string(order),
                  out, true);
        }
    }
}

// Changes in the second block at 3200 Hz (32-frame fades): fade gains,
// commits inside sub-blocks and cleared states.
TEST(RecordedOutputs, SettingsChangesThroughTheirFades) {
    test::ReferenceChecker checker(kRecorded);
    struct Change {
        const char* name;
        std::tuple<std::uint32_t, std::uint32_t, bool> from, to;
    };
    const Change changes[] = {
        {"x4 to x16 plain", {4, 8, false}, {16, 8, false}},
        {"order 8 to 12 plain", {4, 8, false}, {4, 12, false}},
        {"x1 to x2 plain", {1, 8, false}, {2, 6, false}},
        {"adaa off to on", {4, 8, false}, {4, 8, true}},
        {"x16 to x4 adaa", {16, 10, true}, {4, 10, true}},
    };
    const auto curves = curves_of(kCurves[2]);
    for (const Change& c : changes) {
        const bool exact = !std::get<2>(c.from) && !std::get<2>(c.to);
        const Outputs clipped =
            run(3200.0, curves, [&](std::size_t b) { return b == 0 ? c.from : c.to; });
        check(checker, std::string("fade ") + c.name, clipped, exact);
        if (exact) {
            const Outputs dry =
                run(3200.0, std::nullopt, [&](std::size_t b) { return b == 0 ? c.from : c.to; });
            check(checker, std::string("fade dry ") + c.name, dry, true);
        }
    }
}

}  // namespace
}  // namespace kestrane

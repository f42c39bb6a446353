/*
 * Checks that makeup_gain_db reads gain texts as dB, and that format_report contains the expected
 * fragments. It also checks that the clamped, non-finite and problem lines appear only once their
 * fields are set.
 */
#include <gtest/gtest.h>

#include "kestrane_render/render_report.hpp"

namespace kestrane::render {
namespace {

// 6.0 + (-1.5) = 4.5, with "Threshold" ignored although it is in dB. The unreadable "loud" and an
// empty list both give 0.
TEST(RenderReport, MakeupGainReadsTheGainTextsAsDecibels) {
    EXPECT_DOUBLE_EQ(
        makeup_gain_db(
            {{"Input Gain", "6.0 dB"}, {"Output Gain", "-1.5 dB"}, {"Threshold", "-3.0 dB"}}),
        4.5);
    EXPECT_DOUBLE_EQ(makeup_gain_db({{"Input Gain", "loud"}, {"Dry/Wet", "100 %"}}), 0.0);
    EXPECT_DOUBLE_EQ(makeup_gain_db({}), 0.0);
}

// A peak of 2.0 must print 6.02 dBFS, 1.0 must print 0.00 and an RMS of 0.5 must print -6.02.
// 96000 frames at 48000 Hz make 2.00 s, and resizing the levels to two channels gives "2
// channel(s)".
TEST(RenderReport, ListsLevelsReductionAndParameters) {
    RenderReport r;
    r.plugin = "Kestrane (com.merro-wind.kestrane)";
    r.input = "built-in test signal";
    r.output = "out.wav, 32-bit float";
    r.sample_rate = 48000;
    r.frames = 96000;
    r.block_frames = 512;
    r.input_levels.peak = 2.0;
    r.input_levels.rms = 0.5;
    r.input_levels.channels.resize(2);
    r.output_levels.peak = 1.0;
    r.output_levels.rms = 0.25;
    r.gain_reduction_db = 6.02;
    r.params = {{"Input Gain", "6.0 dB"}};
    r.blocks = 188;
    const std::string text = format_report(r);
    for (const char* part :
         {"Kestrane (com.merro-wind.kestrane)", "2 channel(s), 48000 Hz, 96000 frames (2.00 s)",
          "6.02 dBFS", "0.00 dBFS", "-6.02 dBFS", "largest gain reduction: 6.02 dB", "Input Gain",
          "6.0 dB", "188 of at most 512"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // With problem empty and clamped_in_file zero, neither line may appear.
    EXPECT_EQ(text.find("PROBLEM"), std::string::npos);
    EXPECT_EQ(text.find("clamped"), std::string::npos);
    r.clamped_in_file = 12;
    EXPECT_NE(format_report(r).find("12 output samples beyond full scale were clamped"),
              std::string::npos);
    // The non-finite note stays absent while the count is zero, even with clamping reported.
    EXPECT_EQ(format_report(r).find("not finite"), std::string::npos);
    r.input_levels.non_finite = 7;
    EXPECT_NE(format_report(r).find(
                  "7 input samples are not finite numbers and are left out of the levels"),
              std::string::npos);
    r.problem = "non-finite output sample";
    EXPECT_NE(format_report(r).find("PROBLEM: non-finite output sample"), std::string::npos);
}

}  // namespace
}  // namespace kestrane::render

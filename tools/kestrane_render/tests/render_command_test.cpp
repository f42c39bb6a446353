/*
 * Checks parse_render_command on a full command line and on a bare plug-in path that keeps the
 * defaults. A table of bad argument lists checks that each one fails with an error containing a
 * given fragment.
 */
#include <gtest/gtest.h>

#include "kestrane_render/render_command.hpp"

namespace kestrane::render {
namespace {

TEST(RenderCommand, ParsesAFullCommandLine) {
    // Shows trimming: " Dry/Wet = 50 % " yields "Dry/Wet" and "50 %". "+6 dB" keeps its sign and
    // inner blank, and "24" maps to Pcm24.
    const auto cmd =
        parse_render_command({"build/windows/bin/kestrane.clap", "--in", "a.wav", "--out", "b.wav",
                              "--set", "Input Gain=+6 dB", "--set", " Dry/Wet = 50 % ", "--format",
                              "24", "--block", "64", "--plugin-id", "com.x"});
    ASSERT_TRUE(cmd) << cmd.error();
    EXPECT_EQ(cmd->plugin_path, "build/windows/bin/kestrane.clap");
    EXPECT_EQ(cmd->input_path, "a.wav");
    EXPECT_EQ(cmd->output_path, "b.wav");
    ASSERT_EQ(cmd->settings.size(), 2u);
    EXPECT_EQ(cmd->settings[0].name, "Input Gain");
    EXPECT_EQ(cmd->settings[0].text, "+6 dB");
    EXPECT_EQ(cmd->settings[1].name, "Dry/Wet");
    EXPECT_EQ(cmd->settings[1].text, "50 %");
    EXPECT_EQ(cmd->output_format, audio_io::SampleFormat::Pcm24);
    EXPECT_EQ(cmd->block_frames, 64u);
    EXPECT_EQ(cmd->plugin_id, "com.x");
}

TEST(RenderCommand, DefaultsToTheBuiltInSignal) {
    const auto cmd = parse_render_command({"k.clap"});
    ASSERT_TRUE(cmd);
    EXPECT_FALSE(cmd->input_path);
    EXPECT_EQ(cmd->output_path, "kestrane_render_out.wav");
    EXPECT_EQ(cmd->block_frames, 512u);
    EXPECT_EQ(cmd->signal_rate, 48000u);
}

// Each case checks only that its fragment appears in the message. "0" and "16385" sit just outside
// the 1 to 16384 block range, "12x" has trailing characters and "100" is below the 8000 rate
// minimum.
TEST(RenderCommand, RejectsBadArgumentsWithTheirName) {
    struct Case {
        std::vector<std::string> args;
        const char* part;
    };
    const Case cases[] = {
        {{}, "no plug-in file"},
        {{"k.clap", "--in"}, "--in needs a value"},
        {{"k.clap", "--set", "Input Gain"}, "Name=text"},
        {{"k.clap", "--set", "=5"}, "names no parameter"},
        {{"k.clap", "--block", "0"}, "--block needs a number"},
        {{"k.clap", "--block", "16385"}, "--block needs a number"},
        {{"k.clap", "--block", "12x"}, "--block needs a number"},
        {{"k.clap", "--rate", "100"}, "--rate needs a number"},
        {{"k.clap", "--format", "8"}, "unknown sample format"},
        {{"k.clap", "--bogus"}, "unknown option --bogus"},
        {{"k.clap", "extra"}, "unexpected argument"},
    };
    for (const auto& c : cases) {
        const auto cmd = parse_render_command(c.args);
        // ASSERT stops at the first list that unexpectedly parses and prints its expected
        // fragment.
        ASSERT_FALSE(cmd) << c.part;
        EXPECT_NE(cmd.error().find(c.part), std::string::npos) << cmd.error();
    }
}

}  // namespace
}  // namespace kestrane::render

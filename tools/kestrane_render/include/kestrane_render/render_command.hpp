#pragma once
// The main job's command line:
//   kestrane_render <plugin.clap> [--in FILE.wav] [--out FILE.wav]
//                   [--set "Name=display text"]... [--format 16|24|float]
//                   [--block FRAMES] [--rate HZ] [--seconds S] [--plugin-id ID]
// Without --in the built-in test signal is rendered (at --rate, --seconds).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_io/wav_file.hpp"

namespace kestrane::render {

struct ParamSetting {
    std::string name;  ///< the parameter's name as the plug-in lists it
    std::string text;  ///< its display text, converted by the plug-in
};

struct RenderCommand {
    std::string plugin_path;
    std::optional<std::string> input_path;
    std::string output_path = "kestrane_render_out.wav";
    std::vector<ParamSetting> settings;
    /// Default: the input file's format; float for the built-in signal.
    std::optional<audio_io::SampleFormat> output_format;
    uint32_t block_frames = 512;
    uint32_t signal_rate = 48000;
    double signal_seconds = 4.0;
    std::optional<std::string> plugin_id;
};

/// "Name=text": the name up to the first '=', both sides trimmed of blanks.
std::expected<ParamSetting, std::string> parse_param_setting(std::string_view argument);

/// Parses the arguments after the program name. Errors name the argument.
std::expected<RenderCommand, std::string> parse_render_command(
    const std::vector<std::string>& args);

std::string_view render_usage();

}  // namespace kestrane::render

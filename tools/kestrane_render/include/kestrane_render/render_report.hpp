#pragma once
// The short report the main job prints after rendering.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_io/level_stats.hpp"

namespace kestrane::render {

struct RenderReport {
    std::string plugin;  ///< "Name (id)"
    std::string input;   ///< a file name or "built-in test signal"
    std::string output;  ///< file name and format
    uint32_t sample_rate = 0;
    size_t frames = 0;
    uint32_t block_frames = 0;
    audio_io::Levels input_levels;
    audio_io::Levels output_levels;
    double gain_reduction_db = 0.0;
    /// Parameter name and display text, in the plug-in's order.
    std::vector<std::pair<std::string, std::string>> params;
    size_t blocks = 0;
    /// Output samples beyond full scale that an integer file format clamps.
    size_t clamped_in_file = 0;
    /// Empty when every block was processed cleanly.
    std::string problem;
};

/// The gain the clipper applies outside its clipping, for the gain-reduction
/// estimate: the sum of the "Input Gain" and "Output Gain" texts read as dB
/// (a parameter that is missing or not in dB counts as 0 dB).
double makeup_gain_db(const std::vector<std::pair<std::string, std::string>>& params);

std::string format_report(const RenderReport& report);

}  // namespace kestrane::render

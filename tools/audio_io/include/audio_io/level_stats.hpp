#pragma once
// Peak and RMS levels of planar audio, and the gain reduction a processor
// applied, estimated by comparing input and output levels.

#include <cstddef>
#include <vector>

#include "audio_io/wav_file.hpp"

namespace kestrane::audio_io {

/// Levels below this are shown as this, in dBFS.
inline constexpr double kLevelFloorDb = -120.0;

struct ChannelLevels {
    double peak = 0.0;  ///< max |x|, linear
    double rms = 0.0;   ///< sqrt(mean x²), linear
};

/// Samples that are not finite numbers (NaN, infinities) are counted and left
/// out of the levels.
struct Levels {
    std::vector<ChannelLevels> channels;
    double peak = 0.0;  ///< over all channels
    double rms = 0.0;   ///< over all finite samples of all channels
    size_t non_finite = 0;
};

Levels measure_levels(const AudioData& audio);

/// 20·log10(x), floored at kLevelFloorDb.
double to_dbfs(double linear);

/// Largest gain reduction in dB: for each window of `window_frames` and each
/// channel, the input's peak raised by `makeup_db` (the gain the processor
/// applies outside its clipping) against the output's peak in the same or the
/// next window (which allows for a latency shorter than a window). Windows
/// whose input is below -60 dBFS are skipped. Never negative.
double largest_gain_reduction_db(const AudioData& input, const AudioData& output, double makeup_db,
                                 size_t window_frames);

}  // namespace kestrane::audio_io

/*
 * Measures peak and RMS levels of planar audio, converts linear levels to dBFS with a floor, and
 * estimates gain reduction by comparing windowed input peaks (raised by makeup gain) with output
 * peaks. largest_gain_reduction_db turns both peaks into dB with to_dbfs and takes each peak from
 * window_peak.
 */
#include "audio_io/level_stats.hpp"

#include <algorithm>
#include <cmath>

namespace kestrane::audio_io {
namespace {

// The end is clamped to the channel's size, so a window running past the end only sees the
// remaining samples; an empty range gives 0.
double window_peak(const std::vector<double>& ch, size_t begin, size_t end) {
    double peak = 0.0;
    for (size_t i = begin; i < std::min(end, ch.size()); ++i) {
        peak = std::max(peak, std::abs(ch[i]));
    }
    return peak;
}

}  // namespace

Levels measure_levels(const AudioData& audio) {
    Levels levels;
    double sum_all = 0.0;
    size_t count_all = 0;
    for (const auto& ch : audio.channels) {
        ChannelLevels cl;
        double sum = 0.0;
        size_t count = 0;
        for (const double x : ch) {
            if (!std::isfinite(x)) {
                ++levels.non_finite;
                continue;
            }
            cl.peak = std::max(cl.peak, std::abs(x));
            sum += x * x;
            ++count;
        }
        // An empty channel, or one with only non-finite samples, gets an RMS of 0 rather than a
        // division by zero.
        cl.rms = count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
        levels.peak = std::max(levels.peak, cl.peak);
        // Squares are pooled, so the overall RMS weights each channel by its count of finite
        // samples instead of averaging the channel RMS values.
        sum_all += sum;
        count_all += count;
        levels.channels.push_back(cl);
    }
    levels.rms = count_all == 0 ? 0.0 : std::sqrt(sum_all / static_cast<double>(count_all));
    return levels;
}

double to_dbfs(double linear) {
    // Written as a negated comparison so that zero, negatives and NaN all land on the floor; 0.5
    // gives about -6.02.
    if (!(linear > 0.0)) {
        return kLevelFloorDb;
    }
    return std::max(kLevelFloorDb, 20.0 * std::log10(linear));
}

double largest_gain_reduction_db(const AudioData& input, const AudioData& output, double makeup_db,
                                 size_t window_frames) {
    // A window of 0 would never advance the loop below.
    if (window_frames == 0) {
        return 0.0;
    }
    // dB to linear: 6.0206 dB gives 2.0; -60 dB below gives 0.001.
    const double makeup = std::pow(10.0, makeup_db / 20.0);
    const double quiet = std::pow(10.0, -60.0 / 20.0);
    double largest = 0.0;
    const size_t channels = std::min(input.channels.size(), output.channels.size());
    for (size_t c = 0; c < channels; ++c) {
        const auto& in = input.channels[c];
        const auto& out = output.channels[c];
        for (size_t begin = 0; begin < in.size(); begin += window_frames) {
            const double in_peak = window_peak(in, begin, begin + window_frames);
            if (in_peak < quiet) {
                continue;
            }
            // The output window covers this window and the next, so an output delayed by less than
            // a window still has its peak found.
            const double out_peak = window_peak(out, begin, begin + 2 * window_frames);
            // Example: input peak 1.0, makeup 0 dB, output peak 0.5 gives 0 - (-6.02) = 6.02 dB.
            const double reduction = to_dbfs(in_peak * makeup) - to_dbfs(out_peak);
            largest = std::max(largest, reduction);
        }
    }
    return largest;
}

}  // namespace kestrane::audio_io

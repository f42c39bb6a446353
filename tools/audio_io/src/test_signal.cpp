/*
 * Generates the level-sweep test signal: first fills every channel with a sine whose dB level
 * ramps linearly over the length, then adds the same decaying 3 kHz bursts to all channels at
 * fixed fractions of the length.
 */
#include "audio_io/test_signal.hpp"

#include <cmath>
#include <numbers>

namespace kestrane::audio_io {

AudioData make_test_signal(const TestSignalSpec& spec) {
    const double rate = spec.sample_rate;
    // Rounded to whole frames: 4 s at 48000 Hz gives 192000.
    const auto frames = static_cast<size_t>(std::llround(spec.seconds * rate));
    const double two_pi = 2.0 * std::numbers::pi;

    AudioData audio;
    audio.sample_rate = spec.sample_rate;
    audio.channels.assign(spec.channels, std::vector<double>(frames));
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Progress runs from 0 at the first frame to exactly 1 at the last, so the final sample
        // sits at end_dbfs; a single frame stays at start_dbfs.
        const double progress =
            frames > 1 ? static_cast<double>(i) / static_cast<double>(frames - 1) : 0.0;
        const double level_db = spec.start_dbfs + (spec.end_dbfs - spec.start_dbfs) * progress;
        // With the default spec, -24 dBFS is about 0.063 linear and +6 dBFS about 1.995.
        const double amplitude = std::pow(10.0, level_db / 20.0);
        for (uint32_t c = 0; c < spec.channels; ++c) {
            const double phase =
                two_pi * spec.frequency_hz * t + (c == 1 ? std::numbers::pi / 2.0 : 0.0);
            audio.channels[c][i] = amplitude * std::sin(phase);
        }
    }

    struct Burst {
        double at;  ///< fraction of the length
        double peak_dbfs;
    };
    constexpr Burst bursts[] = {{0.20, 3.0}, {0.45, 0.0}, {0.70, -6.0}, {0.90, 6.0}};
    // Truncated: 20 ms at 48000 Hz is 960 frames.
    const auto burst_frames = static_cast<size_t>(0.020 * rate);
    const double tau = 0.002;
    for (const auto& burst : bursts) {
        // Truncated: 0.20 of 192000 frames starts at frame 38400.
        const auto start = static_cast<size_t>(burst.at * static_cast<double>(frames));
        const double peak = std::pow(10.0, burst.peak_dbfs / 20.0);
        // Start a quarter period in, so the burst's first sample is its peak.
        for (size_t k = 0; k < burst_frames && start + k < frames; ++k) {
            const double t = static_cast<double>(k) / rate;
            // The envelope falls to 1/e after 2 ms (96 frames at 48 kHz); the burst adds to the
            // sine, so the summed peak can differ from peak_dbfs.
            const double v = peak * std::exp(-t / tau) * std::cos(two_pi * 3000.0 * t);
            for (auto& ch : audio.channels) {
                ch[start + k] += v;
            }
        }
    }
    return audio;
}

}  // namespace kestrane::audio_io

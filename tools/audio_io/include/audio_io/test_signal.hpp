#pragma once
// The built-in signal for the main job: a sine whose level rises steadily past
// full scale, with a few short transients on top, so that a clipper's whole
// range from untouched to hard-driven shows in one file.

#include <cstdint>

#include "audio_io/wav_file.hpp"

namespace kestrane::audio_io {

struct TestSignalSpec {
    uint32_t sample_rate = 48000;
    double seconds = 4.0;
    uint32_t channels = 2;
    double frequency_hz = 441.0;
    double start_dbfs = -24.0;  ///< level of the sine at the start
    double end_dbfs = 6.0;      ///< level of the sine at the end
};

/// Channel 0 is sin(2π f t) at a level that moves linearly in dB from
/// start_dbfs to end_dbfs; channel 1 is the same sine a quarter period later.
/// Four 20 ms bursts of 3 kHz decaying with a 2 ms time constant are added at
/// 20 %, 45 %, 70 % and 90 % of the length, peaking at +3, 0, -6 and +6 dBFS.
AudioData make_test_signal(const TestSignalSpec& spec = {});

}  // namespace kestrane::audio_io

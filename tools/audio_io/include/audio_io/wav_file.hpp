#pragma once
// RIFF/WAVE files: 16-bit and 24-bit integer PCM and 32-bit float, mono or
// stereo. Samples are held as doubles in planar channels; full scale is 1.0.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kestrane::audio_io {

enum class SampleFormat { Pcm16, Pcm24, Float32 };

/// Planar audio: channels[c][i] is sample i of channel c.
struct AudioData {
    uint32_t sample_rate = 48000;
    std::vector<std::vector<double>> channels;

    size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

struct WavContents {
    AudioData audio;
    SampleFormat format = SampleFormat::Float32;
};

/// Parses a WAV image. Unknown chunks are skipped; the first "fmt " and "data"
/// chunks are used, the data chunk exactly as long as its size says. A size of
/// 0xFFFFFFFF (left so by a streaming writer) extends to the end of the image;
/// any other size that runs past the end is an error, as are an empty data
/// chunk and a trailing partial frame.
std::expected<WavContents, std::string> decode_wav(std::span<const uint8_t> bytes);

/// Builds a WAV image. Integer formats quantise round(x * 2^(bits-1)) clamped
/// to the format's range; float writes the samples as they are (values beyond
/// full scale are kept). Fails for 0 or more than 2 channels, channels of
/// unequal length or a sample rate of 0.
std::expected<std::vector<uint8_t>, std::string> encode_wav(const AudioData& audio,
                                                            SampleFormat format);

std::expected<WavContents, std::string> read_wav_file(const std::filesystem::path& path);
std::expected<void, std::string> write_wav_file(const std::filesystem::path& path,
                                                const AudioData& audio, SampleFormat format);

/// "16", "24" or "float" (also "32f", "f32"), as given on a command line.
std::expected<SampleFormat, std::string> parse_sample_format(std::string_view text);
std::string_view sample_format_name(SampleFormat format);

}  // namespace kestrane::audio_io

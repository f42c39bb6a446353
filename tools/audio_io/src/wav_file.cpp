/*
 * Reads and writes RIFF/WAVE images as little-endian bytes. decode_wav walks the chunk list, keeps
 * the first fmt and data chunks, and checks the format with classify and against block alignment
 * before converting each interleaved sample to a double in planar channels. encode_wav checks the
 * audio, computes all chunk sizes up front, writes the headers and then the interleaved samples
 * through quantise or a float bit cast. read_wav_file and write_wav_file wrap these with
 * whole-file I/O.
 */
#include "audio_io/wav_file.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace kestrane::audio_io {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
// A format tag whose real tag is stored at the start of the sub-format GUID.
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Little-endian; the caller must keep at + 1 within the span.
uint16_t read_u16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t read_u32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Compares 4 bytes at `at` without a bounds check, so the caller must ensure at + 4 fits in the
// span.
bool tag_is(std::span<const uint8_t> b, size_t at, const char (&tag)[5]) {
    return std::memcmp(b.data() + at, tag, 4) == 0;
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

void put_tag(std::vector<uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

// Fields taken from a fmt chunk; block_align is checked against bits and channels after
// classification.
struct Format {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits = 0;
};

// Only three tag and bit-depth pairs are accepted; for example 8-bit PCM or 32-bit integer PCM is
// an error.
std::expected<SampleFormat, std::string> classify(const Format& f) {
    if (f.tag == kFormatPcm && f.bits == 16) {
        return SampleFormat::Pcm16;
    }
    if (f.tag == kFormatPcm && f.bits == 24) {
        return SampleFormat::Pcm24;
    }
    if (f.tag == kFormatFloat && f.bits == 32) {
        return SampleFormat::Float32;
    }
    return std::unexpected("unsupported WAV sample format (tag " + std::to_string(f.tag) + ", " +
                           std::to_string(f.bits) +
                           " bits): 16-bit or 24-bit PCM or 32-bit float is needed");
}

/// Integer full scale 2^(bits-1); round half away from zero, then clamp.
int32_t quantise(double x, int bits) {
    // For 16 bits: scale 32768, max 32767; 1.0 rounds to 32768 and is clamped to 32767, -1.0 gives
    // -32768, and infinities clamp to the ends.
    const double scale = std::ldexp(1.0, bits - 1);
    const double max = scale - 1.0;
    double v = std::round(x * scale);
    // NaN would survive the clamp, so it is written as silence.
    if (std::isnan(v)) {
        v = 0.0;
    }
    v = std::clamp(v, -scale, max);
    return static_cast<int32_t>(v);
}

}  // namespace

std::expected<WavContents, std::string> decode_wav(std::span<const uint8_t> bytes) {
    if (bytes.size() < 12 || !tag_is(bytes, 0, "RIFF") || !tag_is(bytes, 8, "WAVE")) {
        return std::unexpected("not a RIFF/WAVE file");
    }
    std::optional<Format> format;
    std::span<const uint8_t> data;
    bool have_data = false;
    // Chunks start after the 12-byte RIFF header and "WAVE" tag.
    size_t at = 12;
    // Each pass needs a full 8-byte chunk header; trailing bytes shorter than that are ignored.
    while (at + 8 <= bytes.size()) {
        const uint32_t size = read_u32(bytes, at + 4);
        const size_t body = at + 8;
        // Bytes left after this chunk's header, against which its declared size is checked.
        const size_t available = bytes.size() - body;
        // A later fmt chunk fails this test and is skipped like an unknown chunk.
        if (tag_is(bytes, at, "fmt ") && !format) {
            // At least 16 bytes are needed because bits per sample sits at offset 14 and 15 of the
            // body.
            if (size < 16 || size > available) {
                return std::unexpected("malformed fmt chunk");
            }
            Format f;
            f.tag = read_u16(bytes, body);
            f.channels = read_u16(bytes, body + 2);
            f.sample_rate = read_u32(bytes, body + 4);
            f.block_align = read_u16(bytes, body + 12);
            f.bits = read_u16(bytes, body + 14);
            if (f.tag == kFormatExtensible) {
                // The sub-format GUID starts with the plain format tag.
                if (size < 40) {
                    return std::unexpected("malformed extensible fmt chunk");
                }
                f.tag = read_u16(bytes, body + 24);
            }
            format = f;
        } else if (tag_is(bytes, at, "data") && !have_data) {
            size_t length = size;
            // A streaming size covers whatever remains of the image.
            if (size == 0xFFFFFFFFu) {
                length = available;
            } else if (size > available) {
                return std::unexpected("data chunk runs past the end of the file");
            }
            data = bytes.subspan(body, length);
            have_data = true;
        }
        // Only reached by an oversized chunk that is not a first fmt or data chunk, or by a
        // streaming data size; the walk stops and keeps what it found.
        if (size > available) {
            break;
        }
        // Odd-sized chunks are followed by a pad byte: a 3-byte chunk moves the walk 12 bytes on,
        // 8 of header and 4 of body.
        at = body + size + (size & 1u);
    }
    if (!format) {
        return std::unexpected("no fmt chunk");
    }
    if (!have_data) {
        return std::unexpected("no data chunk");
    }
    if (data.empty()) {
        return std::unexpected("data chunk is empty: the file holds no audio");
    }
    const auto kind = classify(*format);
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (format->channels < 1 || format->channels > 2) {
        return std::unexpected("unsupported channel count " + std::to_string(format->channels) +
                               ": mono or stereo is needed");
    }
    if (format->sample_rate == 0) {
        return std::unexpected("sample rate 0");
    }
    // classify guarantees 16, 24 or 32 bits, so this is 2, 3 or 4.
    const size_t bytes_per_sample = format->bits / 8u;
    const size_t frame_bytes = bytes_per_sample * format->channels;
    // Example: stereo 24-bit needs a block alignment of 6.
    if (format->block_align != frame_bytes) {
        return std::unexpected("block alignment does not match the sample format");
    }
    if (data.size() % frame_bytes != 0) {
        return std::unexpected("data chunk ends inside a frame");
    }
    const size_t frames = data.size() / frame_bytes;

    WavContents out;
    out.format = *kind;
    out.audio.sample_rate = format->sample_rate;
    out.audio.channels.assign(format->channels, std::vector<double>(frames));
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < format->channels; ++c) {
            const uint8_t* p = data.data() + i * frame_bytes + c * bytes_per_sample;
            double v = 0.0;
            switch (*kind) {
                case SampleFormat::Pcm16:
                    // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
                    v = static_cast<int16_t>(p[0] | (p[1] << 8)) / 32768.0;
                    break;
                case SampleFormat::Pcm24: {
                    // Sign-extend from bit 23.
                    int32_t s = p[0] | (p[1] << 8) | (p[2] << 16);
                    // Example: bytes FF FF FF give 0xFFFFFF; XOR gives 0x7FFFFF, minus 0x800000
                    // gives -1.
                    s = (s ^ 0x800000) - 0x800000;
                    v = s / 8388608.0;
                    break;
                }
                case SampleFormat::Float32:
                    // The float is rebuilt from its little-endian bits; NaN, infinities and values
                    // beyond full scale pass through unchanged.
                    v = std::bit_cast<float>(
                        static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                        (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
                    break;
            }
            out.audio.channels[c][i] = v;
        }
    }
    return out;
}

std::expected<std::vector<uint8_t>, std::string> encode_wav(const AudioData& audio,
                                                            SampleFormat format) {
    const size_t channels = audio.channels.size();
    if (channels < 1 || channels > 2) {
        return std::unexpected("a WAV file here holds 1 or 2 channels, not " +
                               std::to_string(channels));
    }
    if (audio.sample_rate == 0) {
        return std::unexpected("sample rate 0");
    }
    // Length comes from the first channel; the loop then rejects any channel that differs.
    const size_t frames = audio.frames();
    for (const auto& ch : audio.channels) {
        if (ch.size() != frames) {
            return std::unexpected("channels of unequal length");
        }
    }
    const uint16_t bits = format == SampleFormat::Pcm16   ? 16
                          : format == SampleFormat::Pcm24 ? 24
                                                          : 32;
    const size_t frame_bytes = channels * bits / 8u;
    const uint64_t data_bytes = static_cast<uint64_t>(frames) * frame_bytes;
    const bool is_float = format == SampleFormat::Float32;
    // Non-PCM formats carry cbSize and a fact chunk.
    const uint32_t fmt_size = is_float ? 18 : 16;
    // Counts "WAVE", the fmt chunk with its header, the 12-byte fact chunk for float, the data
    // header, the samples and a pad byte. Example: mono 16-bit with 48000 frames gives 4 + 24 + 8
    // + 96000 = 96036.
    const uint64_t riff_size =
        4 + (8 + fmt_size) + (is_float ? 12 : 0) + 8 + data_bytes + (data_bytes & 1u);
    if (riff_size > 0xFFFFFFFFull) {
        return std::unexpected("audio too long for a WAV file");
    }

    std::vector<uint8_t> out;
    // The extra 8 bytes are the "RIFF" tag and size word, which riff_size leaves out.
    out.reserve(static_cast<size_t>(riff_size) + 8);
    put_tag(out, "RIFF");
    put_u32(out, static_cast<uint32_t>(riff_size));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, fmt_size);
    put_u16(out, is_float ? kFormatFloat : kFormatPcm);
    put_u16(out, static_cast<uint16_t>(channels));
    put_u32(out, audio.sample_rate);
    // Byte rate: 48000 Hz stereo float gives 384000.
    put_u32(out, static_cast<uint32_t>(audio.sample_rate * frame_bytes));
    put_u16(out, static_cast<uint16_t>(frame_bytes));
    put_u16(out, bits);
    if (is_float) {
        // cbSize of 0: no extension bytes follow.
        put_u16(out, 0);
        put_tag(out, "fact");
        put_u32(out, 4);
        // The fact chunk holds the frame count per channel.
        put_u32(out, static_cast<uint32_t>(frames));
    }
    put_tag(out, "data");
    // Cannot overflow: riff_size, which includes data_bytes, was checked above.
    put_u32(out, static_cast<uint32_t>(data_bytes));
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            const double x = audio.channels[c][i];
            switch (format) {
                case SampleFormat::Pcm16:
                    // The two's-complement value is cut to its low 16 bits, which the reader
                    // sign-extends back.
                    put_u16(out, static_cast<uint16_t>(quantise(x, 16)));
                    break;
                case SampleFormat::Pcm24: {
                    // Writes the low 3 bytes of the two's-complement value: -1 becomes FF FF FF.
                    const auto s = static_cast<uint32_t>(quantise(x, 24));
                    out.push_back(static_cast<uint8_t>(s));
                    out.push_back(static_cast<uint8_t>(s >> 8));
                    out.push_back(static_cast<uint8_t>(s >> 16));
                    break;
                }
                case SampleFormat::Float32:
                    put_u32(out, std::bit_cast<uint32_t>(static_cast<float>(x)));
                    break;
            }
        }
    }
    // The pad byte is counted in riff_size but not in the data size, matching the skip in
    // decode_wav.
    if (data_bytes & 1u) {
        out.push_back(0);
    }
    return out;
}

std::expected<WavContents, std::string> read_wav_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot open " + path.string());
    }
    // Reads the whole file into memory before parsing.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    // Only badbit is tested, since stopping at the end of the file is the expected outcome of the
    // read.
    if (in.bad()) {
        return std::unexpected("cannot read " + path.string());
    }
    auto contents = decode_wav(bytes);
    if (!contents) {
        return std::unexpected(path.string() + ": " + contents.error());
    }
    return contents;
}

std::expected<void, std::string> write_wav_file(const std::filesystem::path& path,
                                                const AudioData& audio, SampleFormat format) {
    // Encoding first means invalid audio fails before the target file is created or truncated.
    const auto bytes = encode_wav(audio, format);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return std::unexpected("cannot create " + path.string());
    }
    out.write(reinterpret_cast<const char*>(bytes->data()),
              static_cast<std::streamsize>(bytes->size()));
    // Closing flushes the buffer, so a failed write shows up in the check that follows.
    out.close();
    if (!out) {
        return std::unexpected("cannot write " + path.string());
    }
    return {};
}

// Matching is exact and case-sensitive.
std::expected<SampleFormat, std::string> parse_sample_format(std::string_view text) {
    if (text == "16") {
        return SampleFormat::Pcm16;
    }
    if (text == "24") {
        return SampleFormat::Pcm24;
    }
    if (text == "float" || text == "32f" || text == "f32") {
        return SampleFormat::Float32;
    }
    return std::unexpected("unknown sample format '" + std::string(text) +
                           "': use 16, 24 or float");
}

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::Pcm16:
            return "16-bit PCM";
        case SampleFormat::Pcm24:
            return "24-bit PCM";
        case SampleFormat::Float32:
            return "32-bit float";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

}  // namespace kestrane::audio_io

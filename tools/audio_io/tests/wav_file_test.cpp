/*
 * Tests the WAV codec: round trips of encode_wav and decode_wav for the three sample formats,
 * clamping and rounding at full scale, reading hand-built images with extra, padded, duplicate or
 * streaming-sized chunks, error messages for malformed input, truncated and randomly mutated
 * images, and the file and format-name helpers. The byte builders (put16, put32, tag, chunk,
 * fmt_chunk, image, cat) assemble little-endian RIFF images, so each layout is written out
 * exactly. image derives the RIFF size from whatever chunks it is given, which keeps the header
 * consistent while the chunks vary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "audio_io/wav_file.hpp"

namespace kestrane::audio_io {
namespace {

// Builds a 44100 Hz signal with every sample within ±0.999, so no integer format clips and the
// round-trip error is only quantisation. The phase offset c makes each channel differ, so a
// swapped or misinterleaved channel shows up.
AudioData ramp(uint32_t channels, size_t frames) {
    AudioData a;
    a.sample_rate = 44100;
    a.channels.assign(channels, std::vector<double>(frames));
    for (uint32_t c = 0; c < channels; ++c) {
        for (size_t i = 0; i < frames; ++i) {
            // Spans the whole range, both signs, different per channel.
            a.channels[c][i] = std::sin(0.37 * static_cast<double>(i) + c) * 0.999;
        }
    }
    return a;
}

// Appends v little-endian: shifts 0, 8, 16 and 24 write the low byte first, so 0x12345678 becomes
// 78 56 34 12.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 0; s < 32; s += 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Copies exactly four characters; the literal's terminating NUL is not written.
void tag(std::vector<uint8_t>& b, const char* t) {
    b.insert(b.end(), t, t + 4);
}

/// A hand-made image: RIFF header, then the given chunks verbatim.
std::vector<uint8_t> image(const std::vector<uint8_t>& chunks) {
    std::vector<uint8_t> b;
    tag(b, "RIFF");
    // The RIFF size counts the 4-byte WAVE tag plus the chunks, but not the 8-byte RIFF header
    // itself.
    put32(b, static_cast<uint32_t>(4 + chunks.size()));
    tag(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// A 16-byte fmt chunk at a fixed 48000 Hz. block_align defaults to channels * bits / 8 (stereo
// 16-bit gives 4), and a nonzero argument overrides it to build inconsistent headers. The byte
// rate follows whichever alignment is used.
std::vector<uint8_t> fmt_chunk(uint16_t format_tag, uint16_t channels, uint16_t bits,
                               uint16_t block_align = 0) {
    std::vector<uint8_t> b;
    tag(b, "fmt ");
    put32(b, 16);
    put16(b, format_tag);
    put16(b, channels);
    put32(b, 48000);
    const uint16_t align = block_align ? block_align : static_cast<uint16_t>(channels * bits / 8);
    put32(b, 48000u * align);
    put16(b, align);
    put16(b, bits);
    return b;
}

// size_field overrides the written size, so a test can claim more data than it supplies (400,
// 0xFFFFFFFF) while the body stays as given. An odd body gets one pad byte, which the size field
// does not count.
std::vector<uint8_t> chunk(const char* t, std::vector<uint8_t> body, uint32_t size_field = 0) {
    std::vector<uint8_t> b;
    tag(b, t);
    put32(b, size_field ? size_field : static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1u)
        b.push_back(0);
    return b;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Wav, RoundTripsEveryFormatMonoAndStereo) {
    struct Case {
        SampleFormat format;
        double tolerance;
    };
    // The integer tolerances are half a quantisation step (one step is 1/32768 at 16 bits and
    // 1/8388608 at 24 bits), which demands rounding to nearest. Float32 allows roughly
    // single-precision error.
    const Case cases[] = {{SampleFormat::Pcm16, 0.5 / 32768.0},
                          {SampleFormat::Pcm24, 0.5 / 8388608.0},
                          {SampleFormat::Float32, 1e-7}};
    for (const auto& c : cases) {
        for (uint32_t channels : {1u, 2u}) {
            // 1001 mono frames at 24 bits make 3003 data bytes, an odd size that needs a pad byte.
            const AudioData in = ramp(channels, 1001);  // odd length: odd data sizes get padded
            const auto bytes = encode_wav(in, c.format);
            ASSERT_TRUE(bytes) << bytes.error();
            const auto out = decode_wav(*bytes);
            ASSERT_TRUE(out) << out.error();
            EXPECT_EQ(out->format, c.format);
            EXPECT_EQ(out->audio.sample_rate, 44100u);
            ASSERT_EQ(out->audio.channels.size(), channels);
            ASSERT_EQ(out->audio.frames(), 1001u);
            for (uint32_t ch = 0; ch < channels; ++ch) {
                for (size_t i = 0; i < 1001; ++i) {
                    ASSERT_NEAR(out->audio.channels[ch][i], in.channels[ch][i], c.tolerance)
                        << sample_format_name(c.format) << " ch " << ch << " i " << i;
                }
            }
        }
    }
}

TEST(Wav, IntegerFormatsClampAndRoundAtFullScale) {
    AudioData a;
    // Covers both full-scale ends, values beyond them, NaN, and values half a 16-bit step and one
    // 24-bit step from zero.
    a.channels = {{1.0, -1.0, 1.5, -1.5, std::nan(""), 0.5 / 32768.0, -1.0 / 8388608.0}};
    const auto b16 = decode_wav(*encode_wav(a, SampleFormat::Pcm16));
    ASSERT_TRUE(b16);
    // +1.0 and +1.5 clamp to 32767 and -1.0 and -1.5 to -32768. NaN becomes 0. Half a step,
    // 0.5/32768, rounds up to one step, while -1/8388608 is under half a 16-bit step and rounds to
    // 0.
    const std::vector<double> want16 = {32767 / 32768.0, -1.0, 32767 / 32768.0, -1.0, 0.0,
                                        1 / 32768.0,     0.0};
    EXPECT_EQ(b16->audio.channels[0], want16);
    const auto b24 = decode_wav(*encode_wav(a, SampleFormat::Pcm24));
    ASSERT_TRUE(b24);
    // At 24 bits, positive full scale stops one step short of 1.0, while -1.5 lands exactly on
    // -1.0.
    EXPECT_DOUBLE_EQ(b24->audio.channels[0][0], 8388607 / 8388608.0);
    EXPECT_DOUBLE_EQ(b24->audio.channels[0][3], -1.0);
    EXPECT_DOUBLE_EQ(b24->audio.channels[0][6], -1.0 / 8388608.0);  // sign extension
    // Float keeps values beyond full scale.
    const auto bf = decode_wav(*encode_wav(a, SampleFormat::Float32));
    ASSERT_TRUE(bf);
    EXPECT_DOUBLE_EQ(bf->audio.channels[0][2], 1.5);
}

TEST(Wav, ReadsForeignLayouts) {
    const std::vector<uint8_t> one_frame16 = {0x00, 0x40, 0x00, 0xC0};  // +0.5, -0.5
    // A LIST chunk of odd size (padded) before the data.
    auto with_list =
        image(cat({fmt_chunk(1, 2, 16), chunk("LIST", {1, 2, 3}), chunk("data", one_frame16)}));
    // Interleaved stereo: the first 16-bit word goes to channel 0 and the second to channel 1.
    auto r = decode_wav(with_list);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->audio.channels[0], std::vector<double>{0.5});
    EXPECT_EQ(r->audio.channels[1], std::vector<double>{-0.5});

    // A streaming writer's data size 0xFFFFFFFF runs to the end.
    auto streaming = image(cat({fmt_chunk(1, 2, 16), chunk("data", one_frame16, 0xFFFFFFFFu)}));
    // The claimed size exceeds the image, yet the 4 bytes that remain decode as one frame at a
    // block alignment of 4.
    r = decode_wav(streaming);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->audio.frames(), 1u);

    // Of two fmt chunks the first counts; the data chunk is exactly its size.
    r = decode_wav(image(cat({fmt_chunk(1, 2, 16), fmt_chunk(1, 1, 16), chunk("data", one_frame16),
                              chunk("junk", {1, 2, 3, 4})})));
    // Had the second, mono fmt chunk won, the same 4 bytes would decode as two mono frames. The
    // junk chunk after the data must not be read as samples.
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->audio.channels.size(), 2u);
    EXPECT_EQ(r->audio.channels[0], std::vector<double>{0.5});
    EXPECT_EQ(r->audio.channels[1], std::vector<double>{-0.5});

    // WAVE_FORMAT_EXTENSIBLE with the float sub-format.
    std::vector<uint8_t> ext;
    tag(ext, "fmt ");
    // Size 40 is the 16 standard bytes, 2 for the extension size and 22 extension bytes.
    put32(ext, 40);
    put16(ext, 0xFFFE);
    put16(ext, 1);
    put32(ext, 48000);
    put32(ext, 48000 * 4);
    put16(ext, 4);
    put16(ext, 32);
    // Extension size 22, then the valid bits per sample and the channel mask, then the sub-format
    // GUID.
    put16(ext, 22);
    put16(ext, 32);
    put32(ext, 4);
    put16(ext, 3);  // sub-format GUID begins with the format tag
    // The 16-byte GUID is its 2-byte leading tag followed by 14 zero bytes here.
    for (int i = 0; i < 14; ++i)
        ext.push_back(0);
    std::vector<uint8_t> sample(4);
    const float quarter = 0.25f;
    std::memcpy(sample.data(), &quarter, 4);
    r = decode_wav(image(cat({ext, chunk("data", sample)})));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->format, SampleFormat::Float32);
    EXPECT_EQ(r->audio.channels[0], std::vector<double>{0.25});
}

TEST(Wav, RejectsWhatItCannotRepresentWithAMessage) {
    const std::vector<uint8_t> frame = {0, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message_part;
    };
    // Each image must be rejected, and only a substring of the error is checked. The 3-channel
    // case carries exactly one 6-byte frame, so only the channel count can fail it. With stereo
    // 16-bit frames of 4 bytes, 6 data bytes leave 2 over, and a declared alignment of 6
    // contradicts the computed 4.
    const Case cases[] = {
        {"empty", {}, "not a RIFF/WAVE"},
        {"no fmt", image(chunk("data", frame)), "no fmt"},
        {"no data", image(fmt_chunk(1, 2, 16)), "no data"},
        {"empty data then another chunk",
         image(cat({fmt_chunk(1, 2, 16), chunk("data", {}), chunk("junk", frame)})),
         "data chunk is empty"},
        {"8-bit", image(cat({fmt_chunk(1, 1, 8), chunk("data", frame)})),
         "unsupported WAV sample format"},
        {"float64", image(cat({fmt_chunk(3, 1, 64), chunk("data", frame)})),
         "unsupported WAV sample format"},
        {"3 channels", image(cat({fmt_chunk(1, 3, 16), chunk("data", {0, 0, 0, 0, 0, 0})})),
         "channel count"},
        {"data past end", image(cat({fmt_chunk(1, 2, 16), chunk("data", frame, 400)})),
         "past the end"},
        {"partial frame", image(cat({fmt_chunk(1, 2, 16), chunk("data", {0, 0, 0, 0, 0, 0})})),
         "inside a frame"},
        {"bad block align", image(cat({fmt_chunk(1, 2, 16, 6), chunk("data", frame)})),
         "block alignment"},
    };
    for (const auto& c : cases) {
        const auto r = decode_wav(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.what << ": " << r.error();
    }
    // Encoding refuses audio with no channels and audio whose channels differ in length.
    AudioData none;
    EXPECT_FALSE(encode_wav(none, SampleFormat::Pcm16));
    AudioData uneven;
    uneven.channels = {{0.0, 0.0}, {0.0}};
    EXPECT_FALSE(encode_wav(uneven, SampleFormat::Pcm16));
}

// Decodes every proper prefix of a valid image and 2000 copies with six bytes overwritten. Results
// are ignored, so only the absence of a crash is checked. The fixed seed 7 makes any failure
// repeat.
TEST(Wav, TruncatedAndRandomImagesNeverCrash) {
    const auto good = *encode_wav(ramp(2, 64), SampleFormat::Pcm24);
    for (size_t n = 0; n < good.size(); ++n) {
        (void)decode_wav(std::span(good).first(n));
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        auto bytes = good;
        for (int k = 0; k < 6; ++k) {
            // rng() % size picks the position, and the low 8 bits of the next draw give the new
            // byte.
            bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        }
        (void)decode_wav(bytes);
    }
}

// Writes under its own temp directory and removes it, then reads from the removed directory to
// check that a missing file reports failure.
TEST(Wav, FilesRoundTripAndMissingFilesFail) {
    const auto dir = std::filesystem::temp_directory_path() / "kestrane_audio_io_test";
    std::filesystem::create_directories(dir);
    const auto path = dir / "out.wav";
    const AudioData in = ramp(2, 100);
    ASSERT_TRUE(write_wav_file(path, in, SampleFormat::Float32));
    const auto back = read_wav_file(path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->audio.frames(), 100u);
    std::filesystem::remove_all(dir);
    EXPECT_FALSE(read_wav_file(dir / "missing.wav"));
}

TEST(Wav, ParsesSampleFormatNames) {
    EXPECT_EQ(parse_sample_format("16"), SampleFormat::Pcm16);
    EXPECT_EQ(parse_sample_format("24"), SampleFormat::Pcm24);
    EXPECT_EQ(parse_sample_format("float"), SampleFormat::Float32);
    // A depth the codec does not support, such as 8, yields no value.
    EXPECT_FALSE(parse_sample_format("8"));
}

}  // namespace
}  // namespace kestrane::audio_io

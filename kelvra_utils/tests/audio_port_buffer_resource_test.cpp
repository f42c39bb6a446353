/*
 * Tests pair_host_buffers, which pairs a host input and output port into a ChannelPairSet with one
 * sample format, and AudioPortBufferResource, which holds the working channel views. Each test
 * pairs host ports and then calls bind_inputs to copy host input into the input views. The test
 * writes into the output views, and write_outputs copies them back to the host. The tests cover
 * format choice and its errors, 32-bit rounding, in-place ports, a mono layout on a wider host and
 * rebinding without input. They also cover layouts with no ports, blocks longer than the resource
 * and zero frames.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kelvra_utils/audio_port_buffer_resource.hpp"

namespace kestrane {
namespace {

// Host channels of one sample size, with the pointer array CLAP hands over.
template <class Sample>
struct HostChannels {
    // One vector per channel, filled with fill; pointers is gathered only after data is built, so
    // every pointer stays valid while the struct lives.
    HostChannels(std::size_t channels, std::size_t frames, Sample fill)
        : data(channels, std::vector<Sample>(frames, fill)) {
        for (auto& c : data)
            pointers.push_back(c.data());
    }
    std::vector<std::vector<Sample>> data;
    std::vector<Sample*> pointers;
};

// Layouts with one port each, of two channels and of one channel.
const std::array<std::size_t, 1> kStereo = {2};
const std::array<std::size_t, 1> kMono = {1};

TEST(PairHostBuffers, ClassifiesAndCombinesBothSides) {
    HostChannels<float> f32(2, 4, 0.0f);
    HostChannels<double> f64(2, 4, 0.0);
    // Ports with only 32-bit pointers, only 64-bit pointers, both, neither with two channels, and
    // neither with zero channels.
    const HostAudioPort in32{f32.pointers.data(), nullptr, 2};
    const HostAudioPort in64{nullptr, f64.pointers.data(), 2};
    const HostAudioPort both{f32.pointers.data(), f64.pointers.data(), 2};
    const HostAudioPort none{nullptr, nullptr, 2};
    const HostAudioPort empty{nullptr, nullptr, 0};
    using F = ChannelPairSet::Format;
    struct Case {
        const HostAudioPort* in;
        const HostAudioPort* out;
        bool ok;
        F format;
        std::string_view error;
    };
    const std::string_view invalid = buffer_bind_error_text(BufferBindError::InvalidChannelBuffer);
    const std::string_view mismatch = buffer_bind_error_text(BufferBindError::MismatchedBufferPair);
    // Read as input, output, success, format, error. When both sides offer both arrays, 64-bit
    // wins. When one side offers one format, the pair follows it: in32 with both gives F32. A
    // 32-bit side cannot pair with a 64-bit-only side. A missing or zero-channel input is
    // accepted, but two missing ports fail.
    const Case cases[] = {
        {&in32, &in32, true, F::F32, {}},
        {&in64, &in64, true, F::F64, {}},
        {&both, &both, true, F::F64, {}},
        {&in32, &both, true, F::F32, {}},
        {&both, &in64, true, F::F64, {}},
        {nullptr, &in32, true, F::F32, {}},
        {&empty, &in32, true, F::F32, {}},
        {&in32, &in64, false, F::F32, mismatch},
        {&in64, &in32, false, F::F32, mismatch},
        {&none, &in32, false, F::F32, invalid},
        {&in32, &none, false, F::F32, invalid},
        {nullptr, nullptr, false, F::F32, "missing audio port 0"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto pairs = pair_host_buffers(c.in, c.out, 4);
        // ASSERT stops at the first case whose success differs, and << i names the failing row.
        ASSERT_EQ(pairs.has_value(), c.ok) << i;
        if (c.ok)
            EXPECT_EQ(pairs->format, c.format) << i;
        else
            EXPECT_EQ(pairs.error(), c.error) << i;
    }
    // Pins the exact wording of both error texts.
    EXPECT_EQ(invalid,
              "Invalid port channels buffers: both the data32 and data64 pointers were null");
    EXPECT_EQ(mismatch,
              "Invalid channel buffer pairing: attempted to read/write a 32-bit buffer and a "
              "64-bit buffer together");
}

// Capacity 8 bound with 4 frames: block_size follows the bound count and original_block_size keeps
// the capacity. The views hold doubles. 0.1 written there reaches the float host as 0.1f. A frame
// the test did not write reaches the host as 0, replacing its -1.
TEST(AudioPortBufferResource, ThirtyTwoBitHostGetsRoundedResults) {
    AudioPortBufferResource resource(kStereo, kStereo, 8);
    HostChannels<float> in(2, 4, 0.25f);
    HostChannels<float> out(2, 4, -1.0f);
    const HostAudioPort hin{in.pointers.data(), nullptr, 2};
    const HostAudioPort hout{out.pointers.data(), nullptr, 2};
    auto pairs = pair_host_buffers(&hin, &hout, 4).value();

    ASSERT_TRUE(resource.bind_inputs(pairs, 4, true));
    const auto buffers = resource.audio_buffers(4);
    EXPECT_EQ(buffers.block_size, 4u);
    EXPECT_EQ(buffers.original_block_size, 8u);
    EXPECT_EQ(buffers.inputs[0].channels[1][3], 0.25);
    buffers.outputs[0].channels[0][0] = 0.1;  // not representable in 32 bits
    ASSERT_TRUE(resource.write_outputs(pairs, 4, true));
    EXPECT_EQ(out.data[0][0], 0.1f);
    EXPECT_EQ(out.data[0][1], 0.0f);
}

// One port serves as input and output, so the same host memory is read at bind and overwritten at
// write. Each 0.5 doubled comes back as 1.0.
TEST(AudioPortBufferResource, InPlaceHostReceivesTheProcessedSignal) {
    AudioPortBufferResource resource(kStereo, kStereo, 4);
    HostChannels<double> io(2, 4, 0.5);
    const HostAudioPort port{nullptr, io.pointers.data(), 2};
    auto pairs = pair_host_buffers(&port, &port, 4).value();
    ASSERT_TRUE(resource.bind_inputs(pairs, 4, true));
    const auto views = resource.audio_buffers(4);
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < 4; ++i)
            views.outputs[0].channels[c][i] = views.inputs[0].channels[c][i] * 2.0;
    }
    ASSERT_TRUE(resource.write_outputs(pairs, 4, true));
    EXPECT_EQ(io.data[1], (std::vector<double>(4, 1.0)));
}

// The layout has one channel while the host offers 2 inputs and 3 outputs. Only host channel 0 is
// used: the written 0.75 lands at frame 2 with zeros elsewhere, and channels 1 and 2 keep their
// 7.0.
TEST(AudioPortBufferResource, MonoPortUsesOnlyTheFirstHostChannel) {
    AudioPortBufferResource resource(kMono, kMono, 4);
    HostChannels<double> in(2, 4, 0.5);
    HostChannels<double> out(3, 4, 7.0);
    const HostAudioPort hin{nullptr, in.pointers.data(), 2};
    const HostAudioPort hout{nullptr, out.pointers.data(), 3};
    auto pairs = pair_host_buffers(&hin, &hout, 4).value();
    ASSERT_TRUE(resource.bind_inputs(pairs, 4, true));
    EXPECT_EQ(resource.input_views()[0].channel_count, 1u);
    resource.output_views()[0].channels[0][2] = 0.75;
    ASSERT_TRUE(resource.write_outputs(pairs, 4, true));
    EXPECT_EQ(out.data[0], (std::vector<double>{0.0, 0.0, 0.75, 0.0}));
    EXPECT_EQ(out.data[1], (std::vector<double>(4, 7.0)));  // no work channel: untouched
    EXPECT_EQ(out.data[2], (std::vector<double>(4, 7.0)));
}

// The first bind fills the input views with 0.5. Rebinding with no host input must reset them to
// 0.0 rather than leave the old samples.
TEST(AudioPortBufferResource, OutputOnlyHostBindsZerosAndStaleSamplesAreCleared) {
    AudioPortBufferResource resource(kStereo, kStereo, 4);
    HostChannels<double> in(2, 4, 0.5);
    HostChannels<double> out(2, 4, 0.0);
    const HostAudioPort hin{nullptr, in.pointers.data(), 2};
    const HostAudioPort hout{nullptr, out.pointers.data(), 2};
    ASSERT_TRUE(resource.bind_inputs(pair_host_buffers(&hin, &hout, 4).value(), 4, true));
    ASSERT_EQ(resource.input_views()[0].channels[0][0], 0.5);

    auto out_only = pair_host_buffers(nullptr, &hout, 4).value();
    ASSERT_TRUE(resource.bind_inputs(out_only, 4, true));
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(resource.input_views()[0].channels[c][i], 0.0);
    }
}

// With no ports in the layout and the flag false, both calls succeed and the host's 3.0 outputs
// become 0.0. With true, they report the missing buffers. A resource of capacity 2 refuses 3
// frames in both directions with the same assertion text.
TEST(AudioPortBufferResource, LayoutWithoutPortsAndFailures) {
    HostChannels<float> out(2, 4, 3.0f);
    const HostAudioPort hout{out.pointers.data(), nullptr, 2};
    auto pairs = pair_host_buffers(nullptr, &hout, 4).value();

    // No output port in the layout: the host's outputs are silenced.
    AudioPortBufferResource no_ports({}, {}, 4);
    EXPECT_TRUE(no_ports.bind_inputs(pairs, 4, false));
    EXPECT_TRUE(no_ports.write_outputs(pairs, 4, false));
    EXPECT_EQ(out.data[1], (std::vector<float>(4, 0.0f)));

    EXPECT_EQ(no_ports.bind_inputs(pairs, 4, true).error(), "missing input buffer");
    EXPECT_EQ(no_ports.write_outputs(pairs, 4, true).error(), "missing output buffer");

    AudioPortBufferResource resource(kStereo, kStereo, 2);
    const std::string_view too_long =
        "assertion failed: new_block_size + offset <= self.block_size()";
    EXPECT_EQ(resource.bind_inputs(pairs, 3, true).error(), too_long);
    EXPECT_EQ(resource.write_outputs(pairs, 3, true).error(), too_long);
}

// Binding and writing zero frames both succeed and copy nothing. A resource built with capacity 0
// still has a view reporting original_block_size 0 and accepts a zero-frame bind.
TEST(AudioPortBufferResource, ZeroFramesCopyNothing) {
    AudioPortBufferResource resource(kStereo, kStereo, 4);
    HostChannels<double> in(2, 4, 0.5);
    HostChannels<double> out(2, 4, 9.0);
    const HostAudioPort hin{nullptr, in.pointers.data(), 2};
    const HostAudioPort hout{nullptr, out.pointers.data(), 2};
    auto pairs = pair_host_buffers(&hin, &hout, 0).value();
    // The output view holds 1.0 before the zero-frame write, so any copy would show up as a change
    // to the host's 9.0.
    resource.output_views()[0].channels[0][0] = 1.0;
    EXPECT_TRUE(resource.bind_inputs(pairs, 0, true));
    EXPECT_TRUE(resource.write_outputs(pairs, 0, true));
    EXPECT_EQ(resource.input_views()[0].channels[0][0], 0.0);
    EXPECT_EQ(out.data[0][0], 9.0);

    AudioPortBufferResource empty(kStereo, kStereo, 0);
    EXPECT_EQ(empty.input_views()[0].original_block_size, 0u);
    EXPECT_TRUE(empty.bind_inputs(pairs, 0, true));
}

}  // namespace
}  // namespace kestrane

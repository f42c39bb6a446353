/*
 * Pairs the host's first input and output port into one sample format and moves samples between
 * them and the resource's 64-bit work buffers. pair_host_buffers classifies each side and settles
 * the format in a ChannelPairSet. bind_inputs then clears input port 0's window and copies the
 * host input into it, the processor runs on audio_buffers, and write_outputs copies output port 0
 * back, narrowing for 32-bit hosts. The work buffers are allocated once in the constructor, and
 * the views are built over their slices.
 */
#include "kelvra_utils/audio_port_buffer_resource.hpp"

#include <algorithm>

namespace kestrane {

namespace {

// Both means the side sets no constraint on the format.
enum class SideKind : std::uint8_t { F32, F64, Both };

// An absent port and a channel-less port without pointers both count as Both. Only a port that has
// channels but neither pointer is an error.
std::expected<SideKind, std::string_view> classify(const HostAudioPort* port) {
    if (port == nullptr)
        return SideKind::Both;
    const bool has32 = port->data32 != nullptr;
    const bool has64 = port->data64 != nullptr;
    if (has32 && has64)
        return SideKind::Both;
    if (has32)
        return SideKind::F32;
    if (has64)
        return SideKind::F64;
    if (port->channel_count > 0)
        return std::unexpected(buffer_bind_error_text(BufferBindError::InvalidChannelBuffer));
    return SideKind::Both;
}

// The host channel c of one side, or null when the side has no such channel.
template <class Sample>
Sample* host_channel(Sample* const* channels, std::uint32_t count, std::size_t c) {
    // The count check keeps reads inside the host's pointer array, so a channel beyond it is null.
    return channels != nullptr && c < count ? channels[c] : nullptr;
}

template <class Sample>
void copy_in(const ChannelPairSet& pairs, Sample* const* host_in, std::span<double* const> work,
             std::size_t offset, std::size_t port_channels, std::size_t frames) {
    // The copy is capped at both the requested and the host frame counts. For example, frames 512
    // with host frames 256 copies 256 samples, and the remainder keeps the zeros written by
    // bind_inputs.
    const std::size_t n = std::min<std::size_t>(frames, pairs.frames);
    for (std::size_t c = 0; c < port_channels; ++c) {
        // Stops once c is past the channel counts of both host sides.
        if (c >= pairs.input_channels && c >= pairs.output_channels)
            break;
        const Sample* in = host_channel(host_in, pairs.input_channels, c);
        if (in == nullptr)
            continue;  // only an output channel: the zeros stay
        std::copy(in, in + n, work[c] + offset);
    }
}

template <class Sample>
void copy_out(const ChannelPairSet& pairs, Sample* const* host_out, std::span<double* const> work,
              std::size_t offset, std::size_t port_channels, std::size_t frames) {
    const std::size_t n = std::min<std::size_t>(frames, pairs.frames);
    for (std::size_t c = 0; c < port_channels; ++c) {
        if (c >= pairs.input_channels && c >= pairs.output_channels)
            break;
        Sample* out = host_channel(host_out, pairs.output_channels, c);
        if (out == nullptr)
            continue;
        const double* from = work[c] + offset;
        // static_cast rounds each double to float for a 32-bit pair set and leaves it unchanged
        // for 64-bit.
        std::transform(from, from + n, out, [](double x) { return static_cast<Sample>(x); });
    }
}

template <class Sample>
void zero_all(Sample* const* channels, std::uint32_t count, std::uint32_t frames) {
    // Fills each non-null host channel with `frames` zeros and skips a null array or a null
    // channel.
    for (std::uint32_t c = 0; c < count; ++c) {
        if (channels != nullptr && channels[c] != nullptr)
            std::fill(channels[c], channels[c] + frames, Sample{0});
    }
}

}  // namespace

std::string_view buffer_bind_error_text(BufferBindError error) {
    switch (error) {
        case BufferBindError::InvalidChannelBuffer:
            return "Invalid port channels buffers: both the data32 and data64 pointers were null";
        case BufferBindError::MismatchedBufferPair:
            return "Invalid channel buffer pairing: attempted to read/write a 32-bit buffer and a "
                   "64-bit buffer together";
    }
    // Reached only for a value outside the enumerators, and it yields an empty view.
    return {};
}

std::expected<ChannelPairSet, std::string_view> pair_host_buffers(const HostAudioPort* input,
                                                                  const HostAudioPort* output,
                                                                  std::uint32_t frames) {
    if (input == nullptr && output == nullptr)
        return std::unexpected(kMissingAudioPort0);
    const auto in_kind = classify(input);
    if (!in_kind)
        return std::unexpected(in_kind.error());
    const auto out_kind = classify(output);
    if (!out_kind)
        return std::unexpected(out_kind.error());

    // A Both side defers to the other side, and when both sides are Both the else branch below
    // picks F64. Input F32 with output Both gives F32, while input F32 with output F64 is a
    // mismatch.
    SideKind kind = *in_kind;
    if (kind == SideKind::Both) {
        kind = *out_kind;
    } else if (*out_kind != SideKind::Both && *out_kind != kind) {
        return std::unexpected(buffer_bind_error_text(BufferBindError::MismatchedBufferPair));
    }

    ChannelPairSet pairs;
    pairs.input_channels = input != nullptr ? input->channel_count : 0;
    pairs.output_channels = output != nullptr ? output->channel_count : 0;
    pairs.frames = frames;
    // Only the chosen format's pointers are set, so the other format's stay null for the copy
    // helpers.
    if (kind == SideKind::F32) {
        pairs.format = ChannelPairSet::Format::F32;
        pairs.input32 = input != nullptr ? input->data32 : nullptr;
        pairs.output32 = output != nullptr ? output->data32 : nullptr;
    } else {
        pairs.format = ChannelPairSet::Format::F64;
        pairs.input64 = input != nullptr ? input->data64 : nullptr;
        pairs.output64 = output != nullptr ? output->data64 : nullptr;
    }
    return pairs;
}

// The members are initialized in declaration order, so inputs_ and outputs_ are filled before
// make_views reads them.
AudioPortBufferResource::AudioPortBufferResource(std::span<const std::size_t> input_channel_counts,
                                                 std::span<const std::size_t> output_channel_counts,
                                                 std::size_t max_frames)
    : inputs_(make_ports(input_channel_counts, max_frames)),
      outputs_(make_ports(output_channel_counts, max_frames)),
      input_views_(make_views(inputs_, max_frames)),
      output_views_(make_views(outputs_, max_frames)),
      max_frames_(max_frames) {}

std::vector<AudioPortBufferResource::PortBuffer> AudioPortBufferResource::make_ports(
    std::span<const std::size_t> channel_counts, std::size_t max_frames) {
    std::vector<PortBuffer> ports(channel_counts.size());
    for (std::size_t p = 0; p < ports.size(); ++p) {
        auto& port = ports[p];
        // Each channel is its own zeroed vector of max_frames samples. The slices point at those
        // vectors' data, which a move of the resource keeps in place.
        port.channels.assign(channel_counts[p], std::vector<double>(max_frames, 0.0));
        for (auto& channel : port.channels)
            port.slices.push_back(channel.data());
    }
    return ports;
}

std::vector<PortBufferView<double>> AudioPortBufferResource::make_views(
    const std::vector<PortBuffer>& ports, std::size_t max_frames) {
    std::vector<PortBufferView<double>> views;
    views.reserve(ports.size());
    for (const auto& port : ports)
        views.push_back({port.slices, port.slices.size(), max_frames, max_frames, 0});
    return views;
}

std::expected<void, std::string_view> AudioPortBufferResource::bind_inputs(
    const ChannelPairSet& pairs, std::size_t frames, bool has_input) {
    // Checked before has_input, so an over-long block is refused even without an input port.
    if (frames > max_frames_)
        return std::unexpected(kBlockTooLong);
    if (!has_input)
        return {};
    if (input_views_.empty())
        return std::unexpected(kMissingInputBuffer);
    const auto& view = input_views_[0];
    if (auto ok = check_window(view, view.offset, frames); !ok)
        return ok;
    // The whole window is zeroed first, so missing host channels and samples past the host's frame
    // count read as silence rather than the previous call's data.
    for (double* channel : view.channels)
        std::fill(channel + view.offset, channel + view.offset + frames, 0.0);
    const auto work = view.channels;
    if (pairs.format == ChannelPairSet::Format::F32)
        copy_in(pairs, pairs.input32, work, view.offset, view.channel_count, frames);
    else
        copy_in(pairs, pairs.input64, work, view.offset, view.channel_count, frames);
    return {};
}

std::expected<void, std::string_view> AudioPortBufferResource::write_outputs(
    const ChannelPairSet& pairs, std::size_t frames, bool has_output) {
    // Without an output port, the host's outputs are zeroed over the host's full frame count, and
    // `frames` and the max_frames check play no part.
    if (!has_output) {
        if (pairs.format == ChannelPairSet::Format::F32)
            zero_all(pairs.output32, pairs.output_channels, pairs.frames);
        else
            zero_all(pairs.output64, pairs.output_channels, pairs.frames);
        return {};
    }
    if (frames > max_frames_)
        return std::unexpected(kBlockTooLong);
    if (output_views_.empty())
        return std::unexpected(kMissingOutputBuffer);
    const auto& view = output_views_[0];
    // Any error from check_window for this offset and length is returned unchanged.
    if (auto ok = check_window(view, view.offset, frames); !ok)
        return ok;
    if (pairs.format == ChannelPairSet::Format::F32)
        copy_out(pairs, pairs.output32, view.channels, view.offset, view.channel_count, frames);
    else
        copy_out(pairs, pairs.output64, view.channels, view.offset, view.channel_count, frames);
    return {};
}

}  // namespace kestrane

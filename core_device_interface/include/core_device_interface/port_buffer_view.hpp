#pragma once
// Views of the preallocated audio work buffers that a processor reads and
// writes during one call. Frame k of a call, on channel c of a port, is
// element `port.offset + buffers.offset + k` of that channel.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace kestrane {

template <class Sample>
struct PortBufferView {
    std::span<Sample* const> channels;  // each `original_block_size` samples long
    std::size_t channel_count = 0;
    std::size_t original_block_size = 0;
    std::size_t block_size = 0;
    std::size_t offset = 0;
};

template <class Sample>
struct DeviceAudioBuffers {
    std::span<const PortBufferView<Sample>> inputs;
    std::span<const PortBufferView<Sample>> outputs;
    std::size_t original_block_size = 0;
    std::size_t block_size = 0;  // frames in this call
    std::size_t offset = 0;
};

// Checks that `frames` samples from `offset` lie within the port's full
// block. A window outside it is the caller's programming error; the text
// names the broken condition.
template <class Sample>
std::expected<void, std::string_view> check_window(const PortBufferView<Sample>& port,
                                                   std::size_t offset, std::size_t frames) {
    if (offset > port.original_block_size)
        return std::unexpected("assertion failed: offset <= self.original_block_size");
    if (frames > port.original_block_size - offset)
        return std::unexpected("assertion failed: offset + block_size <= self.original_block_size");
    return {};
}

}  // namespace kestrane

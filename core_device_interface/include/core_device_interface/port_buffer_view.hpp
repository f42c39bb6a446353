#pragma once
// Views of the preallocated audio work buffers that a processor reads and
// writes during one call. Frame k of a call, on channel c of a port, is
// element `port.offset + buffers.offset + k` of that channel.

#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace kestrane

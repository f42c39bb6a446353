#pragma once
// The activation's 64-bit work buffers, one per port and channel, and the
// copies between them and the host's buffers. A processor never touches the
// host's buffers: it always works on 64-bit samples in buffers that cannot
// alias, whether the host gives 32-bit, 64-bit or in-place buffers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core_device_interface/port_buffer_view.hpp"

namespace kestrane {

// One host audio port as the host gives it for a call.
struct HostAudioPort {
    float* const* data32 = nullptr;
    double* const* data64 = nullptr;
    std::uint32_t channel_count = 0;
};

enum class BufferBindError : std::uint8_t {
    InvalidChannelBuffer,  // a port with channels but neither pointer
    MismatchedBufferPair,  // 32-bit on one side, 64-bit on the other
};

std::string_view buffer_bind_error_text(BufferBindError error);

inline constexpr std::string_view kMissingAudioPort0 = "missing audio port 0";
inline constexpr std::string_view kMissingInputBuffer = "missing input buffer";
inline constexpr std::string_view kMissingOutputBuffer = "missing output buffer";
inline constexpr std::string_view kBlockTooLong =
    "assertion failed: new_block_size + offset <= self.block_size()";

// The host's first input and first output port paired for one sample size.
struct ChannelPairSet {
    enum class Format : std::uint8_t { F32, F64 };

    Format format = Format::F64;
    float* const* input32 = nullptr;  // set for F32
    float* const* output32 = nullptr;
    double* const* input64 = nullptr;  // set for F64
    double* const* output64 = nullptr;
    std::uint32_t input_channels = 0;
    std::uint32_t output_channels = 0;
    std::uint32_t frames = 0;  // the host's frame count
};

// Pairs the host's first input and output port (null: the port is absent;
// further ports are ignored). A side offering both sample sizes takes the
// other side's; when both offer both, the 64-bit pointers are used.
std::expected<ChannelPairSet, std::string_view> pair_host_buffers(const HostAudioPort* input,
                                                                  const HostAudioPort* output,
                                                                  std::uint32_t frames);

class AudioPortBufferResource {
  public:
    // Allocates zeroed buffers of `max_frames` samples for every channel of
    // every port; the only allocation of the resource's lifetime.
    AudioPortBufferResource(std::span<const std::size_t> input_channel_counts,
                            std::span<const std::size_t> output_channel_counts,
                            std::size_t max_frames);

    AudioPortBufferResource(AudioPortBufferResource&&) noexcept = default;
    AudioPortBufferResource& operator=(AudioPortBufferResource&&) noexcept = default;
    AudioPortBufferResource(const AudioPortBufferResource&) = delete;
    AudioPortBufferResource& operator=(const AudioPortBufferResource&) = delete;

    // Zeroes the first `frames` samples of input port 0 and copies the host's
    // input channels into them (32-bit samples widened). A host channel that
    // exists only on the output side leaves zeros.
    std::expected<void, std::string_view> bind_inputs(const ChannelPairSet& pairs,
                                                      std::size_t frames, bool has_input);
    // Copies output port 0's first `frames` samples into the host's output
    // channels (rounded to 32 bits for a 32-bit pair set). Without an output
    // port in the layout, zeroes every host output channel instead.
    std::expected<void, std::string_view> write_outputs(const ChannelPairSet& pairs,
                                                        std::size_t frames, bool has_output);

    // What the processor receives for a call of `frames` frames.
    DeviceAudioBuffers<double> audio_buffers(std::size_t frames) const {
        return {input_views_, output_views_, max_frames_, frames, 0};
    }
    std::span<const PortBufferView<double>> input_views() const { return input_views_; }
    std::span<const PortBufferView<double>> output_views() const { return output_views_; }
    std::size_t max_frames() const { return max_frames_; }

  private:
    struct PortBuffer {
        std::vector<std::vector<double>> channels;
        std::vector<double*> slices;
    };

    static std::vector<PortBuffer> make_ports(std::span<const std::size_t> channel_counts,
                                              std::size_t max_frames);
    static std::vector<PortBufferView<double>> make_views(const std::vector<PortBuffer>& ports,
                                                          std::size_t max_frames);

    std::vector<PortBuffer> inputs_;
    std::vector<PortBuffer> outputs_;
    std::vector<PortBufferView<double>> input_views_;
    std::vector<PortBufferView<double>> output_views_;
    std::size_t max_frames_ = 0;
};

}  // namespace kestrane

#pragma once
// One host audio port: planar channel buffers of 32-bit or 64-bit samples and
// the clap_audio_buffer that points at them. Output ports can be pre-filled
// with a sentinel NaN so a check afterwards shows every sample the plug-in did
// not write.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "clap_device_adapter/clap_abi.hpp"

namespace kestrane::test_host {

enum class SampleWidth { F32, F64 };

class HostAudioPort {
  public:
    HostAudioPort(uint32_t channels, uint32_t capacity, SampleWidth width);
    HostAudioPort(const HostAudioPort&) = delete;
    HostAudioPort& operator=(const HostAudioPort&) = delete;

    clap_audio_buffer_t& buffer() { return buffer_; }
    const clap_audio_buffer_t& buffer() const { return buffer_; }
    uint32_t channels() const { return channels_; }
    uint32_t capacity() const { return capacity_; }
    SampleWidth width() const { return width_; }

    double sample(uint32_t channel, uint32_t index) const;
    void set_sample(uint32_t channel, uint32_t index, double value);
    /// Fills the first `frames` samples of every channel with the sentinel.
    void fill_sentinel(uint32_t frames);
    bool is_sentinel(uint32_t channel, uint32_t index) const;
    /// Whether the stored sample is a subnormal number of the port's width.
    bool is_denormal(uint32_t channel, uint32_t index) const;

  private:
    uint32_t channels_;
    uint32_t capacity_;
    SampleWidth width_;
    std::vector<std::vector<float>> f32_;
    std::vector<std::vector<double>> f64_;
    std::vector<float*> p32_;
    std::vector<double*> p64_;
    clap_audio_buffer_t buffer_{};
};

}  // namespace kestrane::test_host

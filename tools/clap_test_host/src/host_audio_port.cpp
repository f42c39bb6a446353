/*
 * Host-side audio buffers for one port, 32- or 64-bit, exposed to the plug-in as a
 * clap_audio_buffer. The constructor sets up per-channel sample vectors and an array of channel
 * pointers into them, and the buffer record points at that array. The record fills only the data
 * member that matches the width. fill_sentinel marks samples before a call, so is_sentinel can
 * show which ones the plug-in never wrote. sample, set_sample and is_denormal read and write in
 * the port's width and convert through double.
 */
#include "clap_test_host/host_audio_port.hpp"

#include <bit>
#include <cmath>

namespace kestrane::test_host {
namespace {

// Signalling NaNs with a payload no arithmetic result carries.
constexpr uint32_t kSentinel32 = 0x7FA5A5A5u;
// These exact bit patterns are compared by is_sentinel; they are never used as numbers.
constexpr uint64_t kSentinel64 = 0x7FF4A5A5A5A5A5A5ull;

}  // namespace

HostAudioPort::HostAudioPort(uint32_t channels, uint32_t capacity, SampleWidth width)
    : channels_(channels), capacity_(capacity), width_(width) {
    // At least one element per channel, so even a zero-capacity port has
    // valid channel pointers.
    const size_t length = capacity == 0 ? 1 : capacity;
    if (width == SampleWidth::F32) {
        // The pointers taken below point into these vectors, so the channel vectors must not be
        // resized afterwards.
        f32_.assign(channels, std::vector<float>(length, 0.0f));
        for (auto& ch : f32_) {
            p32_.push_back(ch.data());
        }
        buffer_.data32 = p32_.data();
    } else {
        f64_.assign(channels, std::vector<double>(length, 0.0));
        for (auto& ch : f64_) {
            p64_.push_back(ch.data());
        }
        buffer_.data64 = p64_.data();
    }
    // Latency and constant mask are cleared, so the plug-in sees no constant channels.
    buffer_.channel_count = channels;
    buffer_.latency = 0;
    buffer_.constant_mask = 0;
}

double HostAudioPort::sample(uint32_t channel, uint32_t index) const {
    return width_ == SampleWidth::F32 ? static_cast<double>(f32_[channel][index])
                                      : f64_[channel][index];
}

void HostAudioPort::set_sample(uint32_t channel, uint32_t index, double value) {
    if (width_ == SampleWidth::F32) {
        f32_[channel][index] = static_cast<float>(value);
    } else {
        f64_[channel][index] = value;
    }
}

// Only the first `frames` samples of each channel are marked, and `frames` must not exceed the
// allocated length.
void HostAudioPort::fill_sentinel(uint32_t frames) {
    for (uint32_t c = 0; c < channels_; ++c) {
        for (uint32_t i = 0; i < frames; ++i) {
            if (width_ == SampleWidth::F32) {
                f32_[c][i] = std::bit_cast<float>(kSentinel32);
            } else {
                f64_[c][i] = std::bit_cast<double>(kSentinel64);
            }
        }
    }
}

// The comparison is bitwise because NaN compares unequal to everything, itself included.
bool HostAudioPort::is_sentinel(uint32_t channel, uint32_t index) const {
    return width_ == SampleWidth::F32
               ? std::bit_cast<uint32_t>(f32_[channel][index]) == kSentinel32
               : std::bit_cast<uint64_t>(f64_[channel][index]) == kSentinel64;
}

bool HostAudioPort::is_denormal(uint32_t channel, uint32_t index) const {
    // The float sample is classified as a float, so a value that is subnormal in 32 bits is caught
    // even though it would be normal as a double.
    return width_ == SampleWidth::F32 ? std::fpclassify(f32_[channel][index]) == FP_SUBNORMAL
                                      : std::fpclassify(f64_[channel][index]) == FP_SUBNORMAL;
}

}  // namespace kestrane::test_host

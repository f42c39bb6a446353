#pragma once
// The benchmarked configuration: one ClipProcessor at the default settings
// (balanced 4x, filter order 8, ADAA on, Soft Knee, Dry/Wet 100 %) on a stereo
// 48 kHz stream in blocks of 512 frames, driven the way the adapter drives it
// (64-bit work buffers, one call per block).

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "bench_cases.hpp"  // kSampleRate, kBlock and the scalar baseline
#include "kestrane_processor/clip_processor.hpp"

namespace kestrane::bench {

inline constexpr std::size_t kChannels = 2;
inline constexpr std::size_t kStreamBlocks = 94;

class ProcessorBench {
  public:
    ProcessorBench()
        : state_(std::make_shared<KestraneParameterState>()),
          telemetry_(make_telemetry_block()),
          processor_(state_, telemetry_, kBlock, kSampleRate) {
        // About one second of a loud two-tone signal that drives the
        // clipper, played in a loop.
        for (std::size_t i = 0; i < kStreamBlocks * kBlock; ++i) {
            const double t = static_cast<double>(i) / kSampleRate;
            const double x = 0.9 * std::sin(2.0 * std::numbers::pi * 997.0 * t) +
                             0.5 * std::sin(2.0 * std::numbers::pi * 6007.0 * t);
            in_[0].push_back(x);
            in_[1].push_back(-0.8 * x);
        }
        for (std::size_t c = 0; c < kChannels; ++c) {
            out_[c].resize(kBlock);
            in_ptrs_[c] = in_[c].data();
            out_ptrs_[c] = out_[c].data();
        }
        in_view_ = {in_ptrs_, kChannels, kBlock, kBlock, 0};  // re-pointed per block
        out_view_ = {out_ptrs_, kChannels, kBlock, kBlock, 0};
    }

    // Processes the next block of the stream; false when the processor failed.
    bool process_block() {
        for (std::size_t c = 0; c < kChannels; ++c)
            in_ptrs_[c] = in_[c].data() + block_ * kBlock;
        block_ = (block_ + 1) % kStreamBlocks;
        changes_.clear();
        const DeviceAudioBuffers<double> audio{{&in_view_, 1}, {&out_view_, 1}, kBlock, kBlock, 0};
        const ProcessContext context{audio, {}, 120.0f, 1, events_, second_, third_, changes_};
        return processor_.process(context).has_value();
    }

    double last_sample() const { return out_[0][kBlock - 1]; }

  private:
    std::shared_ptr<KestraneParameterState> state_;
    std::shared_ptr<TelemetryBlock> telemetry_;
    ClipProcessor processor_;
    std::vector<double> in_[kChannels];
    std::vector<double> out_[kChannels];
    double* in_ptrs_[kChannels] = {};
    double* out_ptrs_[kChannels] = {};
    PortBufferView<double> in_view_;
    PortBufferView<double> out_view_;
    EventBuffer<DeviceEvent> events_ = EventBuffer<DeviceEvent>::with_capacity(256);
    EventBuffer<OpaqueEventRecord24> second_ = EventBuffer<OpaqueEventRecord24>::with_capacity(256);
    EventBuffer<OpaqueEventRecord16> third_ = EventBuffer<OpaqueEventRecord16>::with_capacity(256);
    EventBuffer<ParamChange> changes_ = EventBuffer<ParamChange>::with_capacity(256);
    std::size_t block_ = 0;
};

}  // namespace kestrane::bench

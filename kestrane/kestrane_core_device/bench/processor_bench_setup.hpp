#pragma once
// The benchmarked configuration: one ClipProcessor at the default settings
// (balanced 4x, filter order 8, ADAA on, Soft Knee, Dry/Wet 100 %) on a stereo
// 48 kHz stream in blocks of 512 frames, driven the way the adapter drives it
// (64-bit work buffers, one call per block). The stream is music-like or one
// of the inputs that barely move (silence, DC, noise far below full scale),
// which must cost no more than music.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "bench_cases.hpp"  // kSampleRate, kBlock and the scalar baseline
#include "kestrane_processor/clip_processor.hpp"

namespace kestrane::bench {

inline constexpr std::size_t kChannels = 2;
inline constexpr std::size_t kStreamBlocks = 94;

enum class BenchInput { Music, Silence, Dc, Noise120, Noise100, Subnormal };

struct QuietInput {
    BenchInput input;
    const char* name;
};

/// The inputs that barely move, each timed beside the music case.
inline constexpr QuietInput kQuietInputs[] = {
    {BenchInput::Silence, "digital silence"},    {BenchInput::Dc, "DC 0.25"},
    {BenchInput::Noise120, "noise -120 dBFS"},   {BenchInput::Noise100, "noise -100 dBFS"},
    {BenchInput::Subnormal, "subnormal values"},
};

/// Each quiet input costs at most this many times the music case.
inline constexpr double kQuietTargetRatio = 1.2;

class ProcessorBench {
  public:
    explicit ProcessorBench(BenchInput input = BenchInput::Music)
        : state_(std::make_shared<KestraneParameterState>()),
          telemetry_(make_telemetry_block()),
          processor_(state_, telemetry_, kBlock, kSampleRate) {
        // About one second of the input, played in a loop.
        std::uint32_t seed = 12345;
        const auto uniform = [&seed] {  // in [-1, 1)
            seed = seed * 1664525u + 1013904223u;
            return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        };
        for (std::size_t i = 0; i < kStreamBlocks * kBlock; ++i) {
            const double t = static_cast<double>(i) / kSampleRate;
            for (std::size_t c = 0; c < kChannels; ++c) {
                double x = 0.0;
                switch (input) {
                    case BenchInput::Music:
                        // A loud two-tone signal that drives the clipper.
                        x = (c == 0 ? 1.0 : -0.8) *
                            (0.9 * std::sin(2.0 * std::numbers::pi * 997.0 * t) +
                             0.5 * std::sin(2.0 * std::numbers::pi * 6007.0 * t));
                        break;
                    case BenchInput::Silence:
                        break;
                    case BenchInput::Dc:
                        x = 0.25;
                        break;
                    case BenchInput::Noise120:
                        x = 1e-6 * uniform();
                        break;
                    case BenchInput::Noise100:
                        x = 1e-5 * uniform();
                        break;
                    case BenchInput::Subnormal:
                        // Below the smallest normal single-precision value.
                        x = 1e-39 * uniform();
                        break;
                }
                in_[c].push_back(x);
            }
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

    /// Thread CPU nanoseconds per stereo frame over `blocks` blocks; 0 when
    /// the processor failed.
    double time_ns_per_frame(std::size_t blocks) {
        bool ok = true;
        const double start = thread_seconds();
        for (std::size_t b = 0; b < blocks; ++b)
            ok &= process_block();
        const double busy = thread_seconds() - start;
        return ok ? busy * 1e9 / static_cast<double>(blocks * kBlock) : 0.0;
    }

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

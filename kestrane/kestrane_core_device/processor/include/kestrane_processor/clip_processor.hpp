#pragma once
// The clipper's audio-thread processor. Per channel the signal runs:
//   input gain -> main oversampler (upsample, clip curve with optional ADAA,
//   downsample) -> mix with the dry path (the same oversampler cascade without
//   clipping, so both have the same delay) -> output gain -> optional ceiling.
// Parameter events apply at their sample offsets: the call is cut into
// sub-blocks at event times, continuous controls glide over 5 ms, and every
// applied value is written back into the shared parameter state and echoed.
// The meters and the clip trace are published at the end of every call.
//
// Everything is allocated at construction; `process` allocates nothing,
// takes no lock and makes no system call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "core_device_interface/device_processor.hpp"
#include "kestrane_dsp/clip_curve.hpp"
#include "kestrane_processor/clip_trace_accumulator.hpp"
#include "kestrane_processor/kestrane_parameter_state.hpp"
#include "kestrane_dsp/oversampler.hpp"
#include "kestrane_processor/telemetry_block.hpp"

namespace kestrane {

// A linear glide of a normalised control towards its target.
struct ControlRamp {
    double current = 0.0;
    double target = 0.0;
    double step = 0.0;
    std::uint64_t remaining = 0;

    // Starts a new ramp of `length` samples from `current` when `value`
    // differs from the target by at least the double epsilon; an unchanged
    // value leaves a running ramp alone.
    void retarget(double value, std::uint64_t length);
    // One sample on: the last step lands exactly on the target.
    void advance() {
        if (remaining > 0) {
            current += step;
            if (--remaining == 0) {
                current = target;
                step = 0.0;
            }
        }
    }
    double value() const;  // clamp(current, 0, 1)
};

// The eight normalised parameter values as one call sees them.
struct ClipControls {
    double input_gain = 0.25;
    double output_gain = 0.75;
    double type = 1.0 / 3.0;
    double saturation = 0.0;
    double threshold = 0.875;
    double ceiling = 119.0 / 120.0;
    double dry_wet = 1.0;
    double ceiling_enabled = 0.0;

    static ClipControls load(const KestraneParameterState& state);
    // The value of a parameter id, or null for an id outside 1 to 8.
    double* field(std::uint32_t id);
};

// Per-sample mappings of the normalised controls (double precision, stored
// single precision).
float input_gain_of(double v);    // 10^((48 v - 12) / 20): -12 to +36 dB
float output_gain_of(double v);   // 10^((48 v - 36) / 20): -36 to +12 dB
float ceiling_gain_of(double v);  // 10^((12 v - 12) / 20): -12 to 0 dB

// The oversampling factor of the settings: mode 0 gives 1, mode 2 gives 16,
// mode 3 the custom factor when it is 2, 8, 32, 64, 128 or 256 and 8
// otherwise, any other mode 4.
std::uint32_t oversampling_factor(const OversamplingSettingsValue& settings);

class ClipProcessor final : public DeviceProcessor {
  public:
    ClipProcessor(std::shared_ptr<KestraneParameterState> state,
                  std::shared_ptr<TelemetryBlock> telemetry, std::uint64_t max_frames,
                  double sample_rate);

    std::expected<void, ProcessorError> start_processing() override { return {}; }
    // Always answers ContinueIfNotQuiet, or an error text from the
    // oversamplers or from a port window outside the buffers.
    std::expected<ProcessStatus, ProcessorError> process(const ProcessContext& context) override;
    void stop_processing() override {}

    // Fills the control and curve buffers for the next `frames` frames.
    void update_controls(std::size_t frames, const ClipControls& controls);

    std::uint64_t max_frames() const { return max_frames_; }
    std::uint64_t ramp_length() const { return ramp_length_; }
    // Input gain, output gain, mix and ceiling gain of the frames last filled.
    std::span<const float> input_gains() const { return input_gain_; }
    std::span<const float> output_gains() const { return output_gain_; }
    std::span<const float> mix() const { return mix_; }
    std::span<const float> ceiling_gains() const { return ceiling_gain_; }
    std::span<const ClipCurve> curves() const { return curves_; }
    const Oversampler& main_oversampler() const { return main_; }
    const Oversampler& dry_oversampler() const { return dry_; }

  private:
    enum Ramp : std::size_t { kInputGain, kOutputGain, kSaturation, kThreshold, kDryWet, kCeiling };

    // Renders frames [start, end) of the call.
    template <class Sample>
    std::expected<void, ProcessorError> render(const DeviceAudioBuffers<Sample>& audio,
                                               std::size_t start, std::size_t end, bool ceiling_on,
                                               bool adaa);
    // update_controls and render for [start, end).
    std::expected<void, ProcessorError> run(const ProcessContext& context,
                                            const ClipControls& controls, std::size_t start,
                                            std::size_t end, bool adaa);
    // Applies a parameter value to the local controls, the shared state and
    // the output list. Ids outside 1 to 8 and NaN values change nothing.
    void apply_event(const ProcessContext& context, ClipControls& controls, std::uint32_t id,
                     double value);

    std::shared_ptr<KestraneParameterState> state_;
    std::shared_ptr<TelemetryBlock> telemetry_;
    std::uint64_t max_frames_;
    std::uint64_t ramp_length_;
    ClipTraceAccumulator meters_;
    Oversampler main_;
    Oversampler dry_;
    std::array<std::vector<float>, 2> wet_in_;
    std::array<std::vector<float>, 2> wet_out_;
    std::array<std::vector<float>, 2> dry_in_;
    std::array<std::vector<float>, 2> dry_out_;
    std::vector<float> input_gain_;
    std::vector<float> output_gain_;
    std::vector<float> mix_;
    std::vector<float> ceiling_gain_;
    std::vector<ClipCurve> curves_;
    std::array<ControlRamp, 6> ramps_;
};

}  // namespace kestrane

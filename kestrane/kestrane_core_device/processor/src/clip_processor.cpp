/*
 * Runs the clipper on the audio thread. `process` loads the shared controls, then walks the input
 * events and calls `run` for each stretch between event times, applying each value event in
 * between. `run` has `update_controls` fill the per-frame gain, mix, ceiling and curve buffers
 * from the six persistent ramps, then `render` converts the input, runs the clipping and dry
 * oversamplers together, mixes and writes the output, and feeds the meters. After the last stretch
 * the curve parameters are set, the trace buckets are closed and the meters are published. Ramps
 * and buffers persist across calls, so a glide continues from one sub-block or call into the next.
 */
#include "kestrane_processor/clip_processor.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "kestrane_processor/float_mode_guard.hpp"

namespace kestrane {

namespace {

// The last line of defence for the host: anything that is not a normal finite
// number (NaN, infinity, a denormal the hardware did not flush) becomes 0.
float finite_or_zero(float y) {
    // NaN fails both comparisons and becomes 0, as do infinities and zero. A value below FLT_MIN
    // also becomes 0; for example 1e-40f is under FLT_MIN (about 1.18e-38) and reads as 0.
    const float a = std::fabs(y);
    return a >= FLT_MIN && a <= FLT_MAX ? y : 0.0f;
}

using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

// With the vector extension, a comparison gives -1 (all bits set) in true lanes and 0 in false
// lanes. The bitwise blend therefore takes `a` where the comparison held and `b` elsewhere,
// without branching.
F4 select4(I4 mask, F4 a, F4 b) {
    return reinterpret_cast<F4>((reinterpret_cast<I4>(a) & mask) |
                                (reinterpret_cast<I4>(b) & ~mask));
}

// The mix, output gain, ceiling and last-line guard of n frames (a multiple
// of 4), four at a time without branches; the bits of the per-sample
// ((wet - dry) * mix + dry) * gain, std::clamp and finite_or_zero.
template <bool kCeiling, class Sample>
void mix_lanes(const float* wet, const float* dry, const float* mix, const float* gain,
               const float* ceiling, float* y, Sample* out, std::size_t n) {
    const auto load = [](const float* p) {
        F4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    // Adding a scalar to a zero vector broadcasts it to all four lanes. The mask clears the sign
    // bit, so `a` below is |v| computed without a branch.
    const I4 magnitude_bits = I4{} + 0x7fffffff;
    const F4 smallest = F4{} + FLT_MIN;
    const F4 largest = F4{} + FLT_MAX;
    for (std::size_t i = 0; i < n; i += 4) {
        const F4 d = load(dry + i);
        F4 v = ((load(wet + i) - d) * load(mix + i) + d) * load(gain + i);
        if constexpr (kCeiling) {
            const F4 hi = load(ceiling + i);
            const F4 lo = -hi;
            // A NaN fails both comparisons and passes through unchanged, as it would with
            // std::clamp. The finiteness test that follows then turns it into 0.
            v = select4(v < lo, lo, select4(hi < v, hi, v));
        }
        const F4 a = reinterpret_cast<F4>(reinterpret_cast<I4>(v) & magnitude_bits);
        // NaN, infinities, denormals and zero all fail this range test, so those lanes become 0,
        // exactly as finite_or_zero does in the tail loop.
        v = select4((a >= smallest) & (a <= largest), v, F4{});
        std::memcpy(y + i, &v, sizeof v);
        // Each lane is narrowed or widened to the host's sample type one element at a time.
        for (std::size_t l = 0; l < 4; ++l)
            out[i + l] = static_cast<Sample>(v[l]);
    }
}

// max(nearest integer to seconds * rate, 1) samples, halves away from zero.
std::uint64_t samples_for(double seconds, double sample_rate) {
    // Examples: 0.005 s at 48000 Hz gives 240 samples, and at 44100 Hz 220.5 rounds to 221. The
    // negated test also maps a NaN product, or a product below 1 such as with rate 0, to 1. The
    // result is capped at 2^32.
    const double n = std::round(seconds * sample_rate);
    if (!(n >= 1.0))
        return 1;
    return static_cast<std::uint64_t>(std::min(n, 4294967296.0));
}

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

std::uint32_t filter_order(const OversamplingSettingsValue& settings) {
    return settings.filter_order;  // the oversampler falls back to 8 for anything unsupported
}

}  // namespace

void ControlRamp::retarget(double v, std::uint64_t length) {
    // The negated test also returns when the difference is NaN. Because the step is taken from
    // `current`, a retarget during a glide starts from the point the glide has reached. Example:
    // current 0.25, target 0.5 and length 240 give a step of 0.25/240, and the 240th advance lands
    // on 0.5.
    if (!(std::fabs(v - target) >= 0x1p-52))
        return;
    target = v;
    if (length >= 2) {
        step = (v - current) / static_cast<double>(length);
        remaining = length;
    } else {
        current = v;
        step = 0.0;
        remaining = 0;
    }
}

double ControlRamp::value() const {
    return clamp01(current);
}

double* ClipControls::field(std::uint32_t id) {
    return parameter_field(*this, id);
}

// Each cell is read on its own, so a concurrent change may appear in some fields and not yet in
// others.
ClipControls ClipControls::load(const KestraneParameterState& state) {
    return {state.input_gain.load(), state.output_gain.load(),    state.type.load(),
            state.saturation.load(), state.threshold.load(),      state.ceiling.load(),
            state.dry_wet.load(),    state.ceiling_enabled.load()};
}

// The default 0.25 gives 48*0.25-12 = 0 dB, a gain of 1. Likewise output 0.75 gives 0 dB, and
// ceiling 119/120 gives 12*119/120-12 = -0.1 dB.
float input_gain_of(double v) {
    return static_cast<float>(std::pow(10.0, (48.0 * v - 12.0) / 20.0));
}

float output_gain_of(double v) {
    return static_cast<float>(std::pow(10.0, (48.0 * v - 36.0) / 20.0));
}

float ceiling_gain_of(double v) {
    return static_cast<float>(std::pow(10.0, (12.0 * v - 12.0) / 20.0));
}

// Balanced (1) and any mode value outside 0 to 3 fall to the default case and give 4.
std::uint32_t oversampling_factor(const OversamplingSettingsValue& settings) {
    switch (settings.mode) {
        case static_cast<std::uint32_t>(OversamplingMode::Off):
            return 1;
        case static_cast<std::uint32_t>(OversamplingMode::Quality):
            return 16;
        case static_cast<std::uint32_t>(OversamplingMode::Custom):
            switch (settings.custom_factor) {
                case 2:
                case 8:
                case 32:
                case 64:
                case 128:
                case 256:
                    return settings.custom_factor;
                default:
                    return 8;
            }
        default:
            return 4;
    }
}

// Every buffer is sized to max_frames here, so `process` never resizes anything. Only the main
// oversampler receives the stored ADAA flag; the dry one always gets false.
ClipProcessor::ClipProcessor(std::shared_ptr<KestraneParameterState> state,
                             std::shared_ptr<TelemetryBlock> telemetry, std::uint64_t max_frames,
                             double sample_rate)
    : state_(std::move(state)),
      telemetry_(std::move(telemetry)),
      max_frames_(max_frames),
      ramp_length_(samples_for(0.005, sample_rate)),
      meters_(sample_rate, static_cast<std::size_t>(max_frames)),
      main_(max_frames, sample_rate, oversampling_factor(state_->oversampling.load_each()),
            filter_order(state_->oversampling.load_each()),
            state_->oversampling.adaa_enabled.load()),
      dry_(max_frames, sample_rate, oversampling_factor(state_->oversampling.load_each()),
           filter_order(state_->oversampling.load_each()), false) {
    const auto n = static_cast<std::size_t>(max_frames);
    for (std::size_t c = 0; c < 2; ++c) {
        wet_in_[c].assign(n, 0.0f);
        wet_out_[c].assign(n, 0.0f);
        dry_in_[c].assign(n, 0.0f);
        dry_out_[c].assign(n, 0.0f);
    }
    input_gain_.assign(n, 1.0f);
    output_gain_.assign(n, 1.0f);
    mix_.assign(n, 1.0f);
    ceiling_gain_.assign(n, 1.0f);
    const ClipControls controls = ClipControls::load(*state_);
    curves_.assign(
        n, ClipCurve::from_controls(controls.type, controls.saturation, controls.threshold));
    const double initial[] = {controls.input_gain, controls.output_gain, controls.saturation,
                              controls.threshold,  controls.dry_wet,     controls.ceiling};
    // Each ramp starts at rest on the stored value. The first call's retarget then sees no change
    // and does not glide from 0.
    for (std::size_t r = 0; r < ramps_.size(); ++r)
        ramps_[r] = {initial[r], initial[r], 0.0, 0};
}

std::expected<ProcessStatus, ProcessorError> ClipProcessor::process(const ProcessContext& context) {
    // The mode is restored when this scope ends, including on the early error returns below.
    const FloatModeGuard float_mode;

    ClipControls controls = ClipControls::load(*state_);
    const bool adaa = state_->oversampling.adaa_enabled.load();
    const std::size_t frames = context.block_size();
    // Must precede every add_frames of the call.
    meters_.begin_block(frames);

    std::size_t p = 0;
    // Events are taken in list order. One timed before `p` is applied at `p` without rendering.
    // Example: events at 0 and 100 in 256 frames apply the first, run 0 to 100, apply the second,
    // then run 100 to 256. An event at time == frames runs to the end first, and its value still
    // reaches the shared state.
    for (const DeviceEvent& event : context.input_events.as_slice()) {
        const std::size_t time = event.time();
        if (time > frames)
            continue;
        if (time > p) {
            if (auto rendered = run(context, controls, p, time, adaa); !rendered)
                return std::unexpected(rendered.error());
            p = time;
        }
        // Non-value events still cut the block but change nothing.
        if (const ParamEvent* param = event.param(); param && param->kind == ParamEvent::kValue)
            apply_event(context, controls, param->param_id, param->value);
    }
    if (p < frames) {
        if (auto rendered = run(context, controls, p, frames, adaa); !rendered)
            return std::unexpected(rendered.error());
    }

    // Saturation spans 0 to 12 dB and threshold -24 to 0 dB. The default threshold 0.875 gives
    // 21-24 = -3 dB, which matches the accumulator's default.
    meters_.set_curve_params(static_cast<std::uint8_t>(clip_type_index(controls.type)),
                             static_cast<float>(12.0 * clamp01(controls.saturation)),
                             static_cast<float>(24.0 * clamp01(controls.threshold) - 24.0));
    // Buckets are closed before publishing, so this call's completed buckets go out in the same
    // publish.
    meters_.close_buckets();
    telemetry_->publish(meters_);
    return ProcessStatus::ContinueIfNotQuiet;
}

void ClipProcessor::apply_event(const ProcessContext& context, ClipControls& controls,
                                std::uint32_t id, double value) {
    RelaxedCell<double>* cell = state_->parameter(id);
    double* local = controls.field(id);
    // A NaN from the host would poison the device state and the saved
    // project; it is not a value.
    if (cell == nullptr || local == nullptr || std::isnan(value))
        return;
    // Ceiling-enabled snaps to 0 or 1 at 0.5, and the others are clamped; for example 1.7 becomes
    // 1.0. The same applied value goes to the local controls, the shared cell and the host's
    // output list.
    const double applied =
        id == param_ids::kCeilingEnabled ? (value >= 0.5 ? 1.0 : 0.0) : clamp01(value);
    *local = applied;
    cell->store(applied);
    context.output_param_changes.push({applied, id});
}

std::expected<void, ProcessorError> ClipProcessor::run(const ProcessContext& context,
                                                       const ClipControls& controls,
                                                       std::size_t start, std::size_t end,
                                                       bool adaa) {
    // The control buffers hold max_frames entries; the oversamplers refuse a
    // longer sub-block with the same text.
    if (end - start > max_frames_)
        return std::unexpected(oversampler_error::kBlockTooLong);
    // The length check above runs before this call, which writes n entries into buffers of
    // max_frames entries.
    update_controls(end - start, controls);
    const bool ceiling_on = controls.ceiling_enabled >= 0.5;
    return std::visit(
        [&](const auto& audio) { return render(audio, start, end, ceiling_on, adaa); },
        context.audio);
}

// Every ramp is retargeted to the clamped control, then advanced once per frame. The advance comes
// before the read, so frame 0 of a new glide has already moved one step. A ramp that finishes
// partway through holds its target for the rest of the buffer.
void ClipProcessor::update_controls(std::size_t n, const ClipControls& controls) {
    const double targets[] = {controls.input_gain, controls.output_gain, controls.saturation,
                              controls.threshold,  controls.dry_wet,     controls.ceiling};
    for (std::size_t r = 0; r < ramps_.size(); ++r)
        ramps_[r].retarget(clamp01(targets[r]), ramp_length_);

    const auto fill = [n](ControlRamp& ramp, std::vector<float>& buffer, auto map) {
        if (ramp.remaining > 0) {
            for (std::size_t i = 0; i < n; ++i) {
                ramp.advance();
                buffer[i] = map(ramp.value());
            }
        } else {
            std::fill_n(buffer.begin(), n, map(ramp.value()));
        }
    };
    fill(ramps_[kInputGain], input_gain_, input_gain_of);
    fill(ramps_[kOutputGain], output_gain_, output_gain_of);
    fill(ramps_[kDryWet], mix_, [](double v) { return static_cast<float>(v); });
    fill(ramps_[kCeiling], ceiling_gain_, ceiling_gain_of);

    // Type never glides: a change shows from the first frame of the sub-block.
    ControlRamp& saturation = ramps_[kSaturation];
    ControlRamp& threshold = ramps_[kThreshold];
    // Curves are rebuilt per frame only while either ramp glides. Otherwise one curve is built and
    // copied to all n frames.
    if (saturation.remaining > 0 || threshold.remaining > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            saturation.advance();
            threshold.advance();
            curves_[i] =
                ClipCurve::from_controls(controls.type, saturation.current, threshold.current);
        }
    } else {
        std::fill_n(curves_.begin(), n,
                    ClipCurve::from_controls(controls.type, saturation.current, threshold.current));
    }
}

template <class Sample>
std::expected<void, ProcessorError> ClipProcessor::render(const DeviceAudioBuffers<Sample>& audio,
                                                          std::size_t start, std::size_t end,
                                                          bool ceiling_on, bool adaa) {
    // With no input or no output port, nothing is written and the meters are not fed.
    if (audio.inputs.empty() || audio.outputs.empty())
        return {};
    const PortBufferView<Sample>& in = audio.inputs[0];
    const PortBufferView<Sample>& out = audio.outputs[0];
    // At most two channels are processed; any further output channels are silenced at the end.
    const std::size_t channels = std::min<std::size_t>({in.channel_count, out.channel_count, 2});
    // The sub-block end is limited to the host's block size.
    const std::size_t n = std::min(end, audio.block_size) - start;
    const std::size_t in_at = in.offset + audio.offset + start;
    const std::size_t out_at = out.offset + audio.offset + start;
    // Both port windows are checked before any sample is read or written, and a failure ends the
    // call with that error.
    if (auto ok = check_window(in, in.offset + audio.offset, start + n); !ok)
        return ok;
    if (auto ok = check_window(out, out.offset + audio.offset, start + n); !ok)
        return ok;

    // The settings are re-read every sub-block. Both oversamplers get the same factor and order so
    // the dry path keeps the clipping path's delay, and ADAA applies only to the main one.
    const OversamplingSettingsValue settings = state_->oversampling.load_each();
    const std::uint32_t factor = oversampling_factor(settings);
    const std::uint32_t order = filter_order(settings);
    if (auto ok = main_.update_settings(n, factor, order, adaa); !ok)
        return ok;
    if (auto ok = dry_.update_settings(n, factor, order, false); !ok)
        return ok;

    // The channels that have both an input and an output buffer; a missing
    // buffer skips its channel.
    std::array<const Sample*, 2> x_in{};
    std::array<Sample*, 2> y_out{};
    for (std::size_t c = 0; c < channels; ++c) {
        const Sample* x = c < in.channels.size() ? in.channels[c] : nullptr;
        Sample* y = c < out.channels.size() ? out.channels[c] : nullptr;
        if (x != nullptr && y != nullptr) {
            x_in[c] = x + in_at;
            y_out[c] = y + out_at;
        }
    }

    for (std::size_t c = 0; c < channels; ++c) {
        if (x_in[c] == nullptr)
            continue;
        float* wet_in = wet_in_[c].data();
        float* dry_in = dry_in_[c].data();
        // The dry input holds the raw input as float, and the wet input has the gain applied. For
        // double samples the product is formed in double and rounded once.
        for (std::size_t i = 0; i < n; ++i) {
            const Sample x = x_in[c][i];
            dry_in[i] = static_cast<float>(x);
            if constexpr (std::is_same_v<Sample, double>)
                wet_in[i] = static_cast<float>(x * static_cast<double>(input_gain_[i]));
            else
                wet_in[i] = x * input_gain_[i];
        }
    }

    // Main (clipping) and dry paths; a stereo pair shares the filter work.
    const ClipArgs args{main_.adaa(), std::span<const ClipCurve>(curves_.data(), n)};
    // With `first` 0 the blocks cover channels 0 and 1; with `first` 1 the condition k+first<2
    // limits them to channel 1 alone.
    const auto blocks = [n](std::array<std::vector<float>, 2>& ins,
                            std::array<std::vector<float>, 2>& outs, std::size_t first) {
        Oversampler::PathBlocks io;
        for (std::size_t k = 0; k + first < 2; ++k) {
            io.in[k] = {ins[first + k].data(), n};
            io.out[k] = {outs[first + k].data(), n};
        }
        return io;
    };
    // Two present channels make one joint call of count 2; otherwise each present channel makes
    // its own call of count 1.
    if (x_in[0] != nullptr && x_in[1] != nullptr) {
        if (auto ok = Oversampler::process_together(main_, args, dry_, 0, 2,
                                                    blocks(wet_in_, wet_out_, 0),
                                                    blocks(dry_in_, dry_out_, 0));
            !ok)
            return ok;
    } else {
        for (std::size_t c = 0; c < channels; ++c) {
            if (x_in[c] == nullptr)
                continue;
            if (auto ok = Oversampler::process_together(main_, args, dry_, c, 1,
                                                        blocks(wet_in_, wet_out_, c),
                                                        blocks(dry_in_, dry_out_, c));
                !ok)
                return ok;
        }
    }

    for (std::size_t c = 0; c < channels; ++c) {
        if (x_in[c] == nullptr)
            continue;
        const float* wet_out = wet_out_[c].data();
        const float* dry_out = dry_out_[c].data();
        // The mix lands in the wet output buffer, which the meters then read
        // as the output.
        float* y = wet_out_[c].data();
        // Example: n = 203 sends 200 frames through the four-lane path and the last 3 through the
        // scalar loop below.
        const std::size_t whole = n - n % 4;
        if (ceiling_on)
            mix_lanes<true>(wet_out, dry_out, mix_.data(), output_gain_.data(),
                            ceiling_gain_.data(), y, y_out[c], whole);
        else
            mix_lanes<false>(wet_out, dry_out, mix_.data(), output_gain_.data(),
                             ceiling_gain_.data(), y, y_out[c], whole);
        for (std::size_t i = whole; i < n; ++i) {
            // The same formula as the lanes, one frame at a time.
            float v = ((wet_out[i] - dry_out[i]) * mix_[i] + dry_out[i]) * output_gain_[i];
            if (ceiling_on)
                v = std::clamp(v, -ceiling_gain_[i], ceiling_gain_[i]);
            y[i] = finite_or_zero(v);
            y_out[c][i] = static_cast<Sample>(y[i]);
        }
        // Input meters read the single-precision input before the gain (the
        // dry input holds exactly that); the trace reads the level entering
        // the clipper.
        meters_.add_frames(c, start, dry_in_[c].data(), y, wet_in_[c].data(), n);
    }

    // Output channels beyond the two processed ones are zeroed over this sub-block's window.
    for (std::size_t c = channels; c < out.channel_count && c < out.channels.size(); ++c) {
        if (Sample* silent = out.channels[c])
            std::fill_n(silent + out_at, n, Sample{0});
    }
    return {};
}

}  // namespace kestrane

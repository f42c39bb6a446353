/*
 * Tests ClipProcessor end to end through host-style port buffers. The tests cover defaults and
 * gain mappings, sample-accurate parameter events and their echoes, gain and curve ramps, and the
 * dry path at Dry/Wet 0. They also cover channel handling, telemetry and trace buckets, crossfades
 * on oversampling changes, agreement between 32- and 64-bit buffers, error text, the
 * floating-point mode guard, non-finite input, allocation-free processing and recorded outputs.
 * Ports owns one call's buffers and event lists. Fixture creates the parameter state and
 * telemetry, applies an optional setup to the state and only then constructs the processor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "allocation_counter.hpp"
#include "kestrane_processor/clip_processor.hpp"
#include "kestrane_processor/float_mode_guard.hpp"
#include "reference_outputs.hpp"

namespace kestrane {
namespace {

// Host-side port buffers of one sample size and the event lists of a call.
template <class Sample>
class Ports {
  public:
    // Every channel is allocated max_frames long up front, and both views report max_frames as
    // their original block size. Each call then chooses how many frames to process.
    Ports(std::size_t in_channels, std::size_t out_channels, std::size_t max_frames)
        : in_(in_channels, std::vector<Sample>(max_frames)),
          out_(out_channels, std::vector<Sample>(max_frames)) {
        for (auto& c : in_)
            in_ptrs_.push_back(c.data());
        for (auto& c : out_)
            out_ptrs_.push_back(c.data());
        in_view_ = {in_ptrs_, in_ptrs_.size(), max_frames, max_frames, 0};
        out_view_ = {out_ptrs_, out_ptrs_.size(), max_frames, max_frames, 0};
    }

    std::vector<std::vector<Sample>>& in() { return in_; }
    std::vector<std::vector<Sample>>& out() { return out_; }
    PortBufferView<Sample>& in_view() { return in_view_; }

    std::expected<ProcessStatus, ProcessorError> process(ClipProcessor& processor,
                                                         std::size_t frames) {
        // changes is cleared before the call so it holds only this call's echoes. events is
        // cleared after it, so queued events are consumed by one call.
        changes.clear();
        // One input port and one output port, with frames as this call's length.
        const DeviceAudioBuffers<Sample> audio{
            {&in_view_, 1}, {&out_view_, 1}, in_view_.original_block_size, frames, 0};
        const ProcessContext context{audio, {}, 120.0f, 1, events, second, third, changes};
        auto status = processor.process(context);
        events.clear();
        return status;
    }

    // Queues a parameter event at a frame offset in the next call; kind defaults to a value
    // change.
    void param(std::uint32_t time, std::uint32_t id, double value,
               std::uint32_t kind = ParamEvent::kValue) {
        events.push(ParamEvent{kind, time, id, value});
    }

    EventBuffer<DeviceEvent> events = EventBuffer<DeviceEvent>::with_capacity(256);
    EventBuffer<OpaqueEventRecord24> second = EventBuffer<OpaqueEventRecord24>::with_capacity(256);
    EventBuffer<OpaqueEventRecord16> third = EventBuffer<OpaqueEventRecord16>::with_capacity(256);
    EventBuffer<ParamChange> changes = EventBuffer<ParamChange>::with_capacity(256);

  private:
    std::vector<std::vector<Sample>> in_;
    std::vector<std::vector<Sample>> out_;
    std::vector<Sample*> in_ptrs_;
    std::vector<Sample*> out_ptrs_;
    PortBufferView<Sample> in_view_;
    PortBufferView<Sample> out_view_;
};

struct Fixture {
    explicit Fixture(std::size_t max_frames = 512, double rate = 48000.0,
                     std::function<void(KestraneParameterState&)> setup = {})
        : state(std::make_shared<KestraneParameterState>()), telemetry(make_telemetry_block()) {
        if (setup)
            setup(*state);
        // The processor sits in an optional so it is constructed only after setup has adjusted the
        // state.
        processor.emplace(state, telemetry, max_frames, rate);
    }

    std::shared_ptr<KestraneParameterState> state;
    std::shared_ptr<TelemetryBlock> telemetry;
    std::optional<ClipProcessor> processor;
};

std::vector<ParamChange> changes_of(const EventBuffer<ParamChange>& list) {
    // Copies the echoed changes so they can be compared as a vector.
    return {list.as_slice().begin(), list.as_slice().end()};
}

template <class Sample>
void fill_sine(std::vector<Sample>& channel, std::size_t frames, double amplitude, double cycles,
               std::size_t& phase) {
    // phase advances by frames, so the next block continues the same waveform. cycles is in cycles
    // per sample.
    for (std::size_t i = 0; i < frames; ++i, ++phase)
        channel[i] = static_cast<Sample>(
            amplitude * std::sin(2.0 * std::numbers::pi * cycles * static_cast<double>(phase)));
}

bool normal_or_zero(double y) {
    const double a = std::fabs(y);
    // Rejects NaN, infinities and anything below FLT_MIN, the smallest normal float, even for
    // double outputs.
    return a == 0.0 || (std::isfinite(a) && a >= FLT_MIN);
}

TEST(ClipProcessor, DefaultsMapToUnityAndTheCeilingHoldsAConstantInput) {
    Fixture f;
    auto& p = *f.processor;
    // Normalised 0.25 input gain and 0.75 output gain must be unity, and ceiling 119/120 must be
    // 0.988553, about -0.1 dB. A ramp of 240 frames is 5 ms at 48000 Hz.
    EXPECT_EQ(input_gain_of(0.25), 1.0f);
    EXPECT_EQ(output_gain_of(0.75), 1.0f);
    EXPECT_NEAR(ceiling_gain_of(119.0 / 120.0), 0.988553, 1e-6);
    EXPECT_EQ(p.ramp_length(), 240u);

    Ports<double> ports(2, 2, 512);
    for (auto& c : ports.in())
        std::fill(c.begin(), c.end(), 1.0);
    // Enabling the ceiling is the only change. The 240-frame ramps finish within the first block,
    // so after 20 blocks of constant 1.0 both channels sit at the ceiling.
    ports.param(0, param_ids::kCeilingEnabled, 1.0);
    for (int block = 0; block < 20; ++block)
        ASSERT_EQ(ports.process(p, 512), ProcessStatus::ContinueIfNotQuiet);
    EXPECT_EQ(p.input_gains()[0], 1.0f);
    EXPECT_EQ(p.output_gains()[0], 1.0f);
    EXPECT_EQ(p.mix()[0], 1.0f);
    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_NEAR(ports.out()[c][511], 0.988553, 1e-5);
}

TEST(ClipProcessor, RampLengthIsFiveMillisecondsRoundedUp) {
    struct Case {
        double rate;
        std::uint64_t length;
    };
    // 44100 * 0.005 = 220.5 rounds up to 221. At 200 Hz and 50 Hz the ramp would be 1 and 0.25
    // frames, and both give 1.
    for (const Case c : {Case{48000.0, 240}, Case{44100.0, 221}, Case{200.0, 1}, Case{96000.0, 480},
                         Case{50.0, 1}})
        EXPECT_EQ(Fixture(64, c.rate).processor->ramp_length(), c.length) << c.rate;
}

TEST(ClipProcessor, EventsApplyAtTheirTimesAndEchoWhatWasApplied) {
    Fixture f;
    Ports<double> ports(2, 2, 512);
    // The switch snaps at 0.5, so 0.49 is echoed as 0.0 and 0.5 as 1.0. Unknown ids, gesture
    // events and NaN values produce no echo, and 1.5 is echoed as 1.0. An event at frame 8 of an
    // 8-frame call still applies, but one at frame 9 does not.
    ports.param(0, param_ids::kCeilingEnabled, 0.49);
    ports.param(0, param_ids::kCeilingEnabled, 0.5);
    ports.param(0, 9, 0.3);                                              // unknown id
    ports.param(0, param_ids::kDryWet, 0.2, ParamEvent::kGestureBegin);  // not a value
    ports.param(3, param_ids::kDryWet, std::numeric_limits<double>::quiet_NaN());
    ports.param(5, param_ids::kSaturation, 1.5);  // clamped
    ports.param(8, param_ids::kThreshold, 0.5);   // at the frame count: applied last
    ports.param(9, param_ids::kInputGain, 0.9);   // beyond: ignored
    ports.events.push(NoteEvent{NoteEvent::kNoteOn, 0, 60, 0, 4, 1, 1.0});  // splits only
    ASSERT_TRUE(ports.process(*f.processor, 8));
    // Echoes come in the order the values were applied and carry the value after snapping and
    // clamping.
    EXPECT_EQ(changes_of(ports.changes),
              (std::vector<ParamChange>{{0.0, param_ids::kCeilingEnabled},
                                        {1.0, param_ids::kCeilingEnabled},
                                        {1.0, param_ids::kSaturation},
                                        {0.5, param_ids::kThreshold}}));
    EXPECT_EQ(f.state->ceiling_enabled.load(), 1.0);
    EXPECT_EQ(f.state->saturation.load(), 1.0);
    EXPECT_EQ(f.state->threshold.load(), 0.5);
    EXPECT_EQ(f.state->dry_wet.load(), 1.0);
    EXPECT_EQ(f.state->input_gain.load(), 0.25);
}

TEST(ClipProcessor, ZeroFrameCallAppliesEventsAndStillPublishes) {
    Fixture f;
    Ports<double> ports(2, 2, 512);
    // A marker sample shows that a zero-frame call writes no output.
    ports.out()[0][0] = 7.0;
    ports.param(0, param_ids::kType, 0.0);
    ports.param(0, param_ids::kSaturation, 0.5);
    ports.param(0, param_ids::kThreshold, 0.25);
    ports.param(1, param_ids::kDryWet, 0.0);  // beyond a block of 0 frames
    const auto seq = f.telemetry->sequence();
    ASSERT_TRUE(ports.process(*f.processor, 0));
    EXPECT_EQ(ports.changes.size(), 3u);
    EXPECT_EQ(ports.out()[0][0], 7.0);  // nothing rendered
    // The telemetry sequence still advances by one on a zero-frame call.
    EXPECT_EQ(f.telemetry->sequence(), seq + 1);
    const auto levels = f.telemetry->take_levels();
    // The test expects type 0 to publish clip type 0, saturation 0.5 to publish 6 dB and threshold
    // 0.25 to publish -18 dB.
    EXPECT_EQ(levels.clip_type, 0u);
    EXPECT_EQ(levels.saturation_db, 6.0f);
    EXPECT_EQ(levels.threshold_db, -18.0f);
}

TEST(ClipProcessor, GainRampMovesAtTheEventFrameAndLandsExactly) {
    Fixture f;
    Ports<double> ports(2, 2, 512);
    // input_gains() covers the 412 frames of the last sub-block, so index i is frame 100 + i.
    ports.param(100, param_ids::kInputGain, 0.5);
    ASSERT_TRUE(ports.process(*f.processor, 512));
    // The last sub-block starts at frame 100.
    const auto gains = f.processor->input_gains();
    // The ramp's first frame already takes one step of 0.25/240 toward 0.5. Index 239, the 240th
    // frame, lands exactly on the target.
    EXPECT_EQ(gains[0], input_gain_of(0.25 + 0.25 / 240.0));
    EXPECT_NE(gains[238], input_gain_of(0.5));
    EXPECT_EQ(gains[239], input_gain_of(0.5));
    EXPECT_EQ(gains[411], input_gain_of(0.5));
    // Linear in the normalised value, so linear in dB.
    const double db0 = 20.0 * std::log10(gains[0]);
    const double db1 = 20.0 * std::log10(gains[1]);
    // One step is 0.25/240 in normalised terms. The expected 12/240 dB per step means the 0.25
    // span covers 12 dB.
    EXPECT_NEAR(db1 - db0, 12.0 / 240.0, 1e-4);

    // The same value again does not restart the finished ramp.
    ports.param(0, param_ids::kInputGain, 0.5);
    ASSERT_TRUE(ports.process(*f.processor, 512));
    // Index 0 of the next call already sits on the target.
    EXPECT_EQ(f.processor->input_gains()[0], input_gain_of(0.5));
}

TEST(ClipProcessor, TypeSwitchesAtTheSubBlockWhileSaturationGlides) {
    Fixture f;
    Ports<double> ports(2, 2, 512);
    ports.param(100, param_ids::kType, 1.0);  // Linear Slope
    ports.param(100, param_ids::kSaturation, 1.0);
    ASSERT_TRUE(ports.process(*f.processor, 512));
    const auto curves = f.processor->curves();
    // The shape switches at once for the whole sub-block from frame 100, while saturation glides
    // over 240 frames. So neighbouring curves still differ, and index 239 matches the target curve
    // built from type 1, saturation 1 and the default threshold 0.875.
    EXPECT_EQ(curves[0].clip_shape(), ClipShape::LinearSlope);
    EXPECT_FALSE(same_curve(curves[0], curves[1]));  // still gliding
    EXPECT_TRUE(same_curve(curves[239], ClipCurve::from_controls(1.0, 1.0, 0.875)));
    // The test expects clip type 3 for type 1.0.
    EXPECT_EQ(f.telemetry->take_levels().clip_type, 3u);
}

TEST(ClipProcessor, DryWetZeroIsTheFilteredDryPath) {
    Fixture f(512, 48000.0, [](KestraneParameterState& s) { s.dry_wet.store(0.0); });
    // Dry/Wet is 0 from construction. The reference uses factor 4 and filter order 8 without ADAA,
    // the default mode's factor and order. The processor output must match it bit for bit after
    // conversion to float.
    ASSERT_TRUE(f.state->oversampling.adaa_enabled.load());
    Oversampler reference(512, 48000.0, 4, 8, false);
    std::vector<float> in(512), expected(512);
    Ports<double> ports(2, 2, 512);
    std::size_t phase = 0;
    fill_sine(ports.in()[0], 512, 0.9, 0.01, phase);
    for (std::size_t i = 0; i < 512; ++i)
        in[i] = static_cast<float>(ports.in()[0][i]);
    ASSERT_TRUE(reference.update_settings(512, 4, 8, false));
    ASSERT_TRUE(reference.process(0, in, expected));
    ASSERT_TRUE(ports.process(*f.processor, 512));
    bool delayed = false;
    for (std::size_t i = 0; i < 512; ++i) {
        EXPECT_EQ(static_cast<float>(ports.out()[0][i]), expected[i]) << i;
        // The filter's delay must move at least one sample of the 0.01-cycle sine by more than
        // 1e-3, so the output is not a plain copy of the input.
        delayed |= std::fabs(ports.out()[0][i] - ports.in()[0][i]) > 1e-3;
    }
    EXPECT_TRUE(delayed);
}

// The mode and custom factor that give an oversampling factor.
void select_factor(KestraneParameterState& s, std::uint32_t factor) {
    // Modes 0, 1 and 2 select factors 1, 4 and 16. Any other factor uses mode 3 with the custom
    // factor.
    const std::uint32_t mode = factor == 1 ? 0u : factor == 4 ? 1u : factor == 16 ? 2u : 3u;
    s.oversampling.mode.store(mode);
    s.oversampling.custom_factor.store(factor);
}

// Dry/Wet 0 is the dry path alone: whatever ADAA does (on, off, or switching
// in the middle of the run with its fade of the wet path), the output keeps
// its bits, at every factor and filter order. (At 4800 Hz a fade lasts 48
// frames, so a switch fades out, commits and fades in within the run.)
TEST(ClipProcessor, DryWetZeroIgnoresAdaa) {
    constexpr std::size_t kBlock = 128;
    // Builds a fresh processor at 4800 Hz and feeds four 128-frame blocks of a sine at amplitude
    // 1.8, well above full scale. The second channel gets a lower frequency and an 11-sample
    // offset. Returns both channels of every block in a row. With toggle set, ADAA flips before
    // the second block.
    const auto render = [](std::uint32_t factor, std::uint32_t order, bool adaa, bool toggle) {
        Fixture f(kBlock, 4800.0, [&](KestraneParameterState& s) {
            select_factor(s, factor);
            s.oversampling.filter_order.store(order);
            s.oversampling.adaa_enabled.store(adaa);
            s.dry_wet.store(0.0);
        });
        Ports<double> ports(2, 2, kBlock);
        std::vector<double> all;
        std::size_t phase = 0;
        for (int block = 0; block < 4; ++block) {
            if (toggle && block == 1)
                f.state->oversampling.adaa_enabled.store(!adaa);
            for (std::size_t ch = 0; ch < 2; ++ch) {
                std::size_t local = phase + 11 * ch;
                fill_sine(ports.in()[ch], kBlock, 1.8, 0.29 - 0.1 * static_cast<double>(ch), local);
            }
            phase += kBlock;
            EXPECT_TRUE(ports.process(*f.processor, kBlock));
            for (std::size_t ch = 0; ch < 2; ++ch)
                all.insert(all.end(), ports.out()[ch].begin(), ports.out()[ch].end());
        }
        return all;
    };
    for (std::uint32_t factor : Oversampler::kFactors) {
        for (std::uint32_t order : kHalfBandOrders) {
            const std::vector<double> off = render(factor, order, false, false);
            // For each factor and order, runs ADAA on, a switch from off to on, and a switch from
            // on to off.
            constexpr std::pair<bool, bool> kRuns[] = {{true, false}, {false, true}, {true, true}};
            for (const auto& [adaa, toggle] : kRuns) {
                const std::vector<double> y = render(factor, order, adaa, toggle);
                // Compares every sample exactly against the ADAA-off run and reports the first
                // index that differs.
                const auto differ = std::mismatch(y.begin(), y.end(), off.begin()).first;
                EXPECT_EQ(differ, y.end())
                    << "x" << factor << " order " << order << (adaa ? " adaa" : " plain")
                    << (toggle ? " switched" : "") << ": first differs at "
                    << (differ - y.begin());
            }
        }
    }
}

// A sine below the threshold keeps its level through Dry/Wet 0 with ADAA on,
// up to 20 kHz at the base rate as well as oversampled.
TEST(ClipProcessor, DryWetZeroKeepsTheLevelOfAQuietSine) {
    for (const std::uint32_t factor : {1u, 4u, 16u}) {
        for (const double freq : {1000.0, 10000.0, 20000.0}) {
            Fixture f(512, 48000.0, [&](KestraneParameterState& s) {
                select_factor(s, factor);
                s.dry_wet.store(0.0);
            });
            ASSERT_TRUE(f.state->oversampling.adaa_enabled.load());
            Ports<double> ports(1, 1, 512);
            std::size_t phase = 0;
            double sum = 0.0;
            std::size_t count = 0;
            for (int block = 0; block < 24; ++block) {
                fill_sine(ports.in()[0], 512, 0.5, freq / 48000.0, phase);  // -6 dBFS, below -3
                EXPECT_TRUE(ports.process(*f.processor, 512));
                // The first four blocks are skipped, so ramps and filter delay have settled before
                // energy is summed.
                for (std::size_t i = 0; block >= 4 && i < 512; ++i, ++count)
                    sum += ports.out()[0][i] * ports.out()[0][i];
            }
            // A sine of amplitude 0.5 has mean square 0.125, so the ratio in dB must be 0 within
            // 0.01 dB.
            const double level_db = 10.0 * std::log10(sum / static_cast<double>(count) / 0.125);
            EXPECT_NEAR(level_db, 0.0, 0.01) << "x" << factor << ", " << freq << " Hz";
        }
    }
}

TEST(ClipProcessor, ChannelsBeyondTheProcessedOnesAreSilenced) {
    struct Case {
        std::size_t in, out, processed;
    };
    // The cases are mono in to stereo out with one processed channel, four in and four out with
    // two processed, and stereo in to mono out with one processed. Outputs are prefilled with 9.0
    // to show that unprocessed channels are overwritten with zeros.
    for (const Case c : {Case{1, 2, 1}, Case{4, 4, 2}, Case{2, 1, 1}}) {
        Fixture f;
        Ports<double> ports(c.in, c.out, 64);
        for (auto& ch : ports.in())
            std::fill(ch.begin(), ch.end(), 0.5);
        for (auto& ch : ports.out())
            std::fill(ch.begin(), ch.end(), 9.0);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(ports.process(*f.processor, 64));
        for (std::size_t ch = 0; ch < c.out; ++ch) {
            // 0.5 is expected to pass at unity once ramps settle.
            if (ch < c.processed)
                EXPECT_NEAR(ports.out()[ch][63], 0.5, 1e-3) << c.in << " " << ch;
            else
                EXPECT_EQ(ports.out()[ch], std::vector<double>(64, 0.0)) << c.in << " " << ch;
        }
    }
}

TEST(ClipProcessor, MonoPublishesTheSameMetersOnBothSides) {
    Fixture f;
    // One channel in and out, so channel 1 has no samples and the right meters repeat the left.
    Ports<double> ports(1, 1, 512);
    std::size_t phase = 0;
    for (int i = 0; i < 3; ++i) {
        fill_sine(ports.in()[0], 512, 0.5, 0.01, phase);
        ASSERT_TRUE(ports.process(*f.processor, 512));
    }
    const auto levels = f.telemetry->take_levels();
    EXPECT_EQ(levels.input_left, levels.input_right);
    EXPECT_EQ(levels.output_left, levels.output_right);
    EXPECT_NEAR(levels.input_left.peak_db, -6.02, 0.05);
    // Buckets end at frames 400, 800 and 1200. Bucket 3 would end at 1600, past the 1536 frames,
    // so it stays pending.
    const auto left = f.telemetry->drain_left_trace();
    EXPECT_EQ(left.size(), 3u);  // 1536 frames, buckets of 400
    EXPECT_EQ(left, f.telemetry->drain_right_trace());
}

// Peak of |output| over frames [from, to) of a run of blocks.
struct DipProbe {
    std::vector<double> output;
    // Returns the smallest |output| over the range; an empty range returns the 1e9 start value.
    double min_abs(std::size_t from, std::size_t to) const {
        double m = 1e9;
        for (std::size_t i = from; i < to; ++i)
            m = std::min(m, std::fabs(output[i]));
        return m;
    }
};

// Only channel 0 gets a constant 0.5. Eight 480-frame blocks make 3840 frames, and the change runs
// just before block 2, at frame 960.
DipProbe run_constant(Fixture& f, double dry_wet, const std::function<void()>& change_at_block_2) {
    f.state->dry_wet.store(dry_wet);
    Ports<double> ports(2, 2, 480);
    std::fill(ports.in()[0].begin(), ports.in()[0].end(), 0.5);
    DipProbe probe;
    for (int block = 0; block < 8; ++block) {
        if (block == 2)
            change_at_block_2();
        EXPECT_TRUE(ports.process(*f.processor, 480));
        probe.output.insert(probe.output.end(), ports.out()[0].begin(), ports.out()[0].end());
    }
    return probe;
}

TEST(ClipProcessor, AdaaChangeFadesOnlyTheWetPathAndFactorChangeFadesBoth) {
    {
        Fixture f;
        auto probe = run_constant(f, 1.0, [&] { f.state->oversampling.adaa_enabled.store(false); });
        // The wet path holds the level before the change, must reach silence within the next 960
        // frames, and must be back by frame 2880.
        EXPECT_GT(probe.min_abs(480, 960), 0.45);
        EXPECT_LT(probe.min_abs(960, 1920), 0.01);  // dips to silence at the commit
        EXPECT_GT(probe.min_abs(2880, 3840), 0.45);
        EXPECT_FALSE(f.processor->main_oversampler().adaa());
    }
    {
        Fixture f;
        auto probe = run_constant(f, 0.0, [&] { f.state->oversampling.adaa_enabled.store(false); });
        EXPECT_GT(probe.min_abs(480, 3840), 0.45);  // the dry path never fades
    }
    {
        Fixture f;
        // Mode 2 is factor 16. A factor change fades even at Dry/Wet 0, and both oversamplers end
        // up at 16.
        auto probe = run_constant(f, 0.0, [&] { f.state->oversampling.mode.store(2); });
        EXPECT_LT(probe.min_abs(960, 1920), 0.01);
        EXPECT_EQ(f.processor->dry_oversampler().factor(), 16u);
        EXPECT_EQ(f.processor->main_oversampler().factor(), 16u);
    }
}

TEST(ClipProcessor, OversamplingFactorFollowsTheMode) {
    struct Case {
        std::uint32_t mode, custom, factor;
    };
    const Case cases[] = {{0, 8, 1},   {1, 8, 4},     {2, 8, 16}, {3, 2, 2},  {3, 8, 8},
                          {3, 32, 32}, {3, 256, 256}, {3, 4, 8},  {3, 16, 8}, {7, 8, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(oversampling_factor({c.mode, c.custom, 8, true}), c.factor)
            << c.mode << " " << c.custom;
    // Mode 0 set before construction must give factor 1.
    Fixture off(64, 48000.0, [](KestraneParameterState& s) { s.oversampling.mode.store(0); });
    EXPECT_EQ(off.processor->main_oversampler().factor(), 1u);
}

TEST(ClipProcessor, ThirtyTwoBitBuffersMatchTheSixtyFourBitPath) {
    Fixture f32;
    Fixture f64;
    Ports<float> p32(2, 2, 256);
    Ports<double> p64(2, 2, 256);
    std::size_t phase32 = 0, phase64 = 0;
    for (int block = 0; block < 4; ++block) {
        for (std::size_t c = 0; c < 2; ++c) {
            // a and b are copies, so both fills start at the same phase. The float samples then
            // overwrite the double buffer, so both processors see identical values.
            std::size_t a = phase32, b = phase64;
            fill_sine(p32.in()[c], 256, 1.4, 0.013, a);
            fill_sine(p64.in()[c], 256, 1.4, 0.013, b);
            for (std::size_t i = 0; i < 256; ++i)
                p64.in()[c][i] = p32.in()[c][i];  // same samples
        }
        phase32 += 256;
        phase64 += 256;
        ASSERT_TRUE(p32.process(*f32.processor, 256));
        ASSERT_TRUE(p64.process(*f64.processor, 256));
        // Only channel 1 is compared; the double output is rounded to float for the exact
        // comparison.
        for (std::size_t i = 0; i < 256; ++i)
            ASSERT_EQ(p32.out()[1][i], static_cast<float>(p64.out()[1][i])) << block << " " << i;
    }
}

TEST(ClipProcessor, FailuresReturnTheirTextAndPublishNothing) {
    // With a 64-frame maximum, 65 frames fail with the oversampler's error text.
    Fixture f(64);
    Ports<double> ports(2, 2, 128);
    const auto seq = f.telemetry->sequence();
    EXPECT_EQ(ports.process(*f.processor, 65).error(),
              "oversampling block exceeds the preallocated maximum size");
    // Events after the failing sub-block are not applied.
    ports.param(100, param_ids::kDryWet, 0.0);
    // The 100-frame sub-block before the event already exceeds the maximum. So Dry/Wet keeps its
    // default 1.0, nothing is echoed and the sequence does not move.
    EXPECT_FALSE(ports.process(*f.processor, 128));
    EXPECT_EQ(f.state->dry_wet.load(), 1.0);
    EXPECT_TRUE(ports.changes.empty());
    EXPECT_EQ(f.telemetry->sequence(), seq);

    // A port window past the buffers is refused.
    Fixture g(512);
    // 64-frame buffers under a 512-frame processor: 100 frames exceed the view's original block
    // size, and an offset of 65 exceeds it even for one frame.
    Ports<double> small(2, 2, 64);
    EXPECT_EQ(small.process(*g.processor, 100).error(),
              "assertion failed: offset + block_size <= self.original_block_size");
    small.in_view().offset = 65;
    EXPECT_EQ(small.process(*g.processor, 1).error(),
              "assertion failed: offset <= self.original_block_size");
}

TEST(FloatModeGuard, FlushesInsideAndRestoresTheCallersModeOnEveryWayOut) {
    const std::uint32_t original = FloatModeGuard::read_mode();
#if defined(__x86_64__) || defined(_M_X64)
    // Clears the flush bit first, so the guard has something to set and restore.
    const std::uint32_t caller = original & ~FloatModeGuard::kFlushDenormals;
    FloatModeGuard::write_mode(caller);
    {
        FloatModeGuard guard;
        EXPECT_EQ(FloatModeGuard::read_mode() & FloatModeGuard::kFlushDenormals,
                  FloatModeGuard::kFlushDenormals);
        // 1e-40 is below FLT_MIN, so the product is subnormal unless flushing is on. volatile
        // keeps the multiply at run time.
        volatile float tiny = 1e-30f;
        volatile float product = tiny * 1e-10f;  // denormal without FTZ
        EXPECT_EQ(product, 0.0f);
    }
    EXPECT_EQ(FloatModeGuard::read_mode(), caller);

    // The guard must restore the mode while an exception unwinds out of its scope.
    EXPECT_THROW(
        {
            FloatModeGuard guard;
            throw std::runtime_error("unwinds");
        },
        std::runtime_error);
    EXPECT_EQ(FloatModeGuard::read_mode(), caller);

    // Through the processor: success and failure both restore.
    Fixture f(64);
    Ports<double> ports(2, 2, 128);
    ASSERT_TRUE(ports.process(*f.processor, 64));
    EXPECT_EQ(FloatModeGuard::read_mode(), caller);
    // 65 frames exceed the 64-frame maximum, so this covers the failure return.
    ASSERT_FALSE(ports.process(*f.processor, 65));
    EXPECT_EQ(FloatModeGuard::read_mode(), caller);

    // A caller that already flushes keeps its mode.
    const std::uint32_t flushing = caller | FloatModeGuard::kFlushDenormals;
    // When the caller's mode already flushes, the guard has nothing to change.
    FloatModeGuard::write_mode(flushing);
    ASSERT_TRUE(ports.process(*f.processor, 64));
    EXPECT_EQ(FloatModeGuard::read_mode(), flushing);
#endif
    // Puts back the mode the test started with, on every platform.
    FloatModeGuard::write_mode(original);
}

// Every output sample is a normal finite number or zero, whatever comes in,
// and the processor recovers once the input is sane again.
TEST(ClipProcessor, OutputStaysFiniteForAnyInput) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rotated by (i + c + block) % 10, so each channel and block meets these values in a different
    // order. They are NaN, infinities, values far beyond float range, 3.5e38 just above the
    // largest float, double subnormals, a float subnormal and zero.
    const double garbage[] = {nan, inf, -inf, 1e300, -1e300, 3.5e38, 1e-310, -4e-320, 1e-40, 0.0};
    struct Setting {
        std::uint32_t mode;
        double dry_wet, input_gain, output_gain, ceiling_enabled;
    };
    // The fields are mode, Dry/Wet, input gain, output gain and ceiling switch. Input gains 1.0
    // and 0.0 are the ends of the normalised range.
    const Setting settings[] = {{1, 1.0, 1.0, 1.0, 0.0},
                                {0, 0.0, 1.0, 1.0, 0.0},
                                {2, 0.5, 0.0, 1.0, 1.0},
                                {1, 0.0, 0.25, 1.0, 0.0}};
    for (const auto& s : settings) {
        Fixture f(256, 48000.0, [&](KestraneParameterState& st) {
            st.oversampling.mode.store(s.mode);
            st.dry_wet.store(s.dry_wet);
            st.input_gain.store(s.input_gain);
            st.output_gain.store(s.output_gain);
            st.ceiling_enabled.store(s.ceiling_enabled);
        });
        Ports<double> ports(2, 2, 256);
        Ports<float> ports32(2, 2, 256);
        // g uses the same mode and Dry/Wet with 32-bit buffers, so both sample formats get the
        // garbage.
        Fixture g(256, 48000.0, [&](KestraneParameterState& st) {
            st.oversampling.mode.store(s.mode);
            st.dry_wet.store(s.dry_wet);
        });
        for (int block = 0; block < 6; ++block) {
            for (std::size_t c = 0; c < 2; ++c) {
                for (std::size_t i = 0; i < 256; ++i) {
                    ports.in()[c][i] = garbage[(i + c + block) % std::size(garbage)];
                    ports32.in()[c][i] = static_cast<float>(ports.in()[c][i]);
                }
            }
            ASSERT_TRUE(ports.process(*f.processor, 256));
            ASSERT_TRUE(ports32.process(*g.processor, 256));
            for (std::size_t c = 0; c < 2; ++c) {
                for (std::size_t i = 0; i < 256; ++i) {
                    ASSERT_TRUE(normal_or_zero(ports.out()[c][i])) << ports.out()[c][i];
                    ASSERT_TRUE(normal_or_zero(ports32.out()[c][i])) << ports32.out()[c][i];
                }
            }
        }
        // After the garbage, eight blocks of a clean 0.5 sine must bring the output above 0.1
        // again.
        std::size_t phase = 0;
        double peak = 0.0;
        for (int block = 0; block < 8; ++block) {
            fill_sine(ports.in()[0], 256, 0.5, 0.01, phase);
            ASSERT_TRUE(ports.process(*f.processor, 256));
            for (double y : ports.out()[0])
                peak = std::max(peak, std::fabs(y));
        }
        EXPECT_GT(peak, 0.1) << s.mode;
        const auto levels = f.telemetry->take_levels();
        // The smoothed RMS and the maxima must not have picked up NaN from the garbage.
        EXPECT_FALSE(std::isnan(levels.input_overall.rms_db));
        EXPECT_FALSE(std::isnan(levels.output_overall.max_peak_db));
    }
}

// Nothing on the audio path allocates: many calls with changing block sizes,
// event patterns, oversampling factor, order and ADAA changes, in both
// sample formats.
TEST(ClipProcessor, ProcessNeverAllocates) {
    Fixture f(512);
    Ports<double> ports(2, 2, 512);
    Ports<float> ports32(2, 2, 512);
    // A fixed seed makes the block sizes and events repeatable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::size_t phase = 0;
    const std::uint32_t modes[] = {1, 2, 0, 3, 1};
    const std::uint32_t orders[] = {8, 12, 6, 10};

    // Counting starts after the fixture, ports and event lists already exist.
    const test::AllocationCounter allocations;
    for (int call = 0; call < 600; ++call) {
        // Every seventh call has zero frames; the others take 1 to 512.
        const std::size_t frames = call % 7 == 0 ? 0 : 1 + rng() % 512;
        for (std::size_t c = 0; c < 2; ++c) {
            std::size_t local = phase;
            fill_sine(ports.in()[c], frames, 1.5, 0.007, local);
            fill_sine(ports32.in()[c], frames, 1.5, 0.007, local);
        }
        phase += frames;
        const std::size_t events = rng() % 12;
        for (std::size_t e = 0; e < events; ++e) {
            // Times up to frames + 1 put some events past the block end. Ids 0 to 9 include two
            // unknown ones.
            const auto time = static_cast<std::uint32_t>(frames == 0 ? 0 : rng() % (frames + 2));
            const auto id = static_cast<std::uint32_t>(rng() % 10);
            // Every fifth event is a note event, queued in the double ports only.
            if (e % 5 == 4) {
                ports.events.push(NoteEvent{NoteEvent::kNoteOn, 0, 60, 0, time, 1, 1.0});
            } else {
                ports.param(time, id, unit(rng));
                ports32.param(time, id, unit(rng));
            }
        }
        // Mode changes at calls 50, 150 and so on; filter order at 30, 90 and so on. ADAA turns
        // off at calls 45, 225 and so on, and on at 135, 315 and so on.
        if (call % 100 == 50) {
            f.state->oversampling.mode.store(modes[(call / 100) % std::size(modes)]);
            f.state->oversampling.custom_factor.store(32);
        }
        if (call % 60 == 30)
            f.state->oversampling.filter_order.store(orders[(call / 60) % std::size(orders)]);
        if (call % 90 == 45)
            f.state->oversampling.adaa_enabled.store(call % 180 != 45);
        // One processor gets double and then float buffers, so switching formats between calls is
        // covered too.
        ASSERT_TRUE(ports.process(*f.processor, frames));
        ASSERT_TRUE(ports32.process(*f.processor, frames));
    }
    EXPECT_EQ(allocations.count(), 0u);
}

// The gain mappings use the C library's pow, whose last bits differ between
// the platforms' libraries, so each keeps its own record.
const test::ReferenceCase kRecordedProcessorOutputs[] = {
#ifdef _WIN32
#include "processor_reference_outputs_windows.inc"
#else
#include "processor_reference_outputs.inc"
#endif
};

// Whole-processor outputs against recorded ones: without ADAA, and with ADAA
// at Dry/Wet 100 %, the mix, gains, ceiling and sub-blocks must keep their
// results (ADAA off bit for bit, ADAA on within 1e-6).
TEST(ClipProcessor, OutputsMatchTheRecordedOnes) {
    test::ReferenceChecker checker(kRecordedProcessorOutputs);
    struct Case {
        const char* name;
        std::uint32_t mode;
        bool adaa;
        double type, dry_wet;
        bool stereo, f32, automation;
    };
    const Case cases[] = {
        {"defaults", 1, true, 1.0 / 3.0, 1.0, true, false, false},
        {"defaults plain", 1, false, 1.0 / 3.0, 1.0, true, false, false},
        {"automated plain", 1, false, 1.0 / 3.0, 0.5, true, false, true},
        {"automated plain mono", 2, false, 0.0, 0.5, false, false, true},
        {"automated plain float", 0, false, 2.0 / 3.0, 0.3, true, true, true},
        {"slope plain x16", 2, false, 1.0, 1.0, true, false, true},
        {"automated adaa", 1, true, 1.0 / 3.0, 1.0, true, false, true},
        {"curve adaa x16 mono", 2, true, 2.0 / 3.0, 1.0, false, false, true},
        {"hard adaa x1", 0, true, 0.0, 1.0, true, true, false},
    };
    // Uneven blocks totalling 1324 frames. Two output channels are recorded per block, so mono
    // cases still produce stereo output.
    constexpr std::size_t kBlocks[] = {256, 100, 412, 256, 300};
    for (const Case& c : cases) {
        Fixture f(512, 48000.0, [&](KestraneParameterState& s) {
            s.oversampling.mode.store(c.mode);
            s.oversampling.adaa_enabled.store(c.adaa);
            s.type.store(c.type);
            s.dry_wet.store(c.dry_wet);
        });
        const std::size_t channels = c.stereo ? 2 : 1;
        Ports<double> ports(channels, 2, 512);
        Ports<float> ports32(channels, 2, 512);
        std::vector<float> all;
        std::size_t phase = 0;
        for (std::size_t b = 0; b < std::size(kBlocks); ++b) {
            const std::size_t n = kBlocks[b];
            for (std::size_t ch = 0; ch < channels; ++ch) {
                std::size_t local = phase + 37 * ch;
                // Channel 1 gets amplitude 1.1 and a 37-sample offset. local is reset so the float
                // and double inputs start identically.
                fill_sine(ports.in()[ch], n, 1.6 - 0.5 * static_cast<double>(ch), 0.013, local);
                local = phase + 37 * ch;
                fill_sine(ports32.in()[ch], n, 1.6 - 0.5 * static_cast<double>(ch), 0.013, local);
            }
            phase += n;
            if (c.automation) {
                // Events land at n/3 plus 0, 20, 40, 41 and 60. For the 100-frame block that is
                // frames 33 to 93, all inside it. v alternates between 0.8 and 0.2 per block and
                // drives saturation, the gains and the ceiling.
                const auto at = static_cast<std::uint32_t>(n / 3);
                const double v = b % 2 == 0 ? 0.8 : 0.2;
                ports.param(at, param_ids::kSaturation, v);
                ports.param(at + 20, param_ids::kInputGain, 0.25 + 0.1 * v);
                ports.param(at + 40, param_ids::kCeilingEnabled, b % 2 == 0 ? 1.0 : 0.0);
                ports.param(at + 41, param_ids::kCeiling, 1.0 - 0.3 * v);
                ports.param(at + 60, param_ids::kOutputGain, 0.7 + 0.1 * v);
                ports32.param(at, param_ids::kSaturation, v);
                ports32.param(at + 20, param_ids::kInputGain, 0.25 + 0.1 * v);
                ports32.param(at + 40, param_ids::kCeilingEnabled, b % 2 == 0 ? 1.0 : 0.0);
                ports32.param(at + 41, param_ids::kCeiling, 1.0 - 0.3 * v);
                ports32.param(at + 60, param_ids::kOutputGain, 0.7 + 0.1 * v);
            }
            if (c.f32) {
                ASSERT_TRUE(ports32.process(*f.processor, n));
                for (std::size_t ch = 0; ch < 2; ++ch)
                    all.insert(all.end(), ports32.out()[ch].begin(),
                               ports32.out()[ch].begin() + static_cast<std::ptrdiff_t>(n));
            } else {
                ASSERT_TRUE(ports.process(*f.processor, n));
                for (std::size_t ch = 0; ch < 2; ++ch)
                    for (std::size_t i = 0; i < n; ++i)
                        all.push_back(static_cast<float>(ports.out()[ch][i]));
            }
        }
        checker.check(c.name, all, !c.adaa, 1e-6f, [](std::size_t i) { return i % 61 == 60; });
    }
}

}  // namespace
}  // namespace kestrane

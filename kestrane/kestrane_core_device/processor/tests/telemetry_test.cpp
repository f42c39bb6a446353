/*
 * Tests the metering path: a ClipTraceAccumulator gathers peak, RMS and clip-trace buckets from
 * each call's input and output frames, TelemetryBlock::publish copies them into a shared block,
 * and a poller reads them with take_levels and the trace drains. The tests keep the order
 * begin_block, the per-channel frame feed, close_buckets, then publish, which run_call wraps. The
 * cases cover the -120 dB floor, bucket length from the sample rate, RMS smoothing, held peaks and
 * overs, mono, buckets spanning calls, non-finite input, ring overflow and concurrent polling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <thread>
#include <tuple>
#include <vector>

#include "kestrane_processor/clip_trace_accumulator.hpp"
#include "kestrane_processor/telemetry_block.hpp"

namespace kestrane {
namespace {

// One processor call: `frame(c, i)` gives the input x and the output y of
// frame i on channel c; the trace is offered |x|.
using FrameFn = std::function<std::pair<float, float>(std::size_t c, std::size_t i)>;

void run_call(ClipTraceAccumulator& meters, TelemetryBlock& block, std::size_t frames,
              std::size_t channels, const FrameFn& frame) {
    meters.begin_block(frames);
    std::vector<float> xs(frames), ys(frames);
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < frames; ++i)
            std::tie(xs[i], ys[i]) = frame(c, i);
        // In two parts, as a call cut by an event feeds it.
        const std::size_t half = frames / 2;
        // The second argument is the span's first frame within the call, so bucket edges stay tied
        // to stream position; 512 frames split as 256 + 256 and 300 frames as 150 + 150.
        meters.add_frames(c, 0, xs.data(), ys.data(), xs.data(), half);
        meters.add_frames(c, half, xs.data() + half, ys.data() + half, xs.data() + half,
                          frames - half);
    }
    meters.set_curve_params(1, 0.0f, -3.0f);
    meters.close_buckets();
    block.publish(meters);
}

FrameFn constant(float x) {
    return [x](std::size_t, std::size_t) { return std::pair{x, x}; };
}

TEST(LevelDb, FloorAndConversion) {
    struct Case {
        float x;
        float db;
    };
    // Anything at or below 1e-6, negative values and NaN all land on the -120 dB floor; above it
    // the level is 20·log10(x), so 0.5 gives about -6.02 dB.
    const Case cases[] = {
        {0.0f, -120.0f},
        {0.000001f, -120.0f},
        {1e-7f, -120.0f},
        {-1.0f, -120.0f},
        {std::numeric_limits<float>::quiet_NaN(), -120.0f},
        {1.0f, 0.0f},
        {10.0f, 20.0f},
        {0.5f, 20.0f * std::log10(0.5f)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(level_db(c.x), c.db) << c.x;
    EXPECT_GT(level_db(0.0000011f), -120.0f);
}

TEST(ClipTraceAccumulator, BucketLengthFollowsTheSampleRate) {
    struct Case {
        double rate;
        std::uint64_t length;
    };
    // Length is the rate divided by 120, rounded to the nearest integer and never below 1:
    // 44100/120 = 367.5 gives 368, 180/120 = 1.5 gives 2, and 179/120 ≈ 1.49 gives 1. Zero,
    // negative and NaN rates fall back to 1.
    const Case cases[] = {
        {48000.0, 400}, {44100.0, 368}, {96000.0, 800},
        {180.0, 2},     {179.0, 1},     {100.0, 1},
        {0.0, 1},       {-5.0, 1},      {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (const auto& c : cases)
        EXPECT_EQ(ClipTraceAccumulator(c.rate, 512).bucket_length(), c.length) << c.rate;
}

TEST(TelemetryBlock, SilenceKeepsTheFloorAndFreshBlockIsInitial) {
    auto block = make_telemetry_block();
    EXPECT_EQ(block->sequence(), 1u);
    EXPECT_EQ(block->last_polled_sequence(), 0u);
    const auto fresh = block->take_levels();
    EXPECT_EQ(fresh.input_overall, LevelSnapshot{});
    EXPECT_EQ(fresh.clip_type, 1u);
    EXPECT_EQ(fresh.threshold_db, -3.0f);
    EXPECT_EQ(fresh.sample_rate, 0.0);

    ClipTraceAccumulator meters(48000.0, 512);
    for (int i = 0; i < 10; ++i)
        run_call(meters, *block, 512, 2, constant(0.0f));
    // Each publish adds one to the sequence: 1 + 10 = 11.
    EXPECT_EQ(block->sequence(), 11u);
    const auto levels = block->take_levels();
    for (const auto* group : {&levels.input_overall, &levels.output_overall, &levels.input_left,
                              &levels.input_right, &levels.output_left, &levels.output_right})
        EXPECT_EQ(*group, LevelSnapshot{});
    EXPECT_EQ(levels.curve_marker_db, -120.0f);
    const auto trace = block->drain_left_trace();  // 5120 frames: buckets 0 to 11
    // The last 320 frames (5120 − 12 × 400) start bucket 12, which is not closed yet and so is not
    // drained.
    ASSERT_EQ(trace.size(), 12u);
    EXPECT_EQ(trace.back(), (TraceBucket{11, -120.0f}));
}

TEST(TelemetryBlock, FullScaleSineSettlesTowardsMinusThreeDbWithA100msConstant) {
    auto block = make_telemetry_block();
    const double rate = 48000.0;
    ClipTraceAccumulator meters(rate, 480);
    const auto sine = [&](std::size_t, std::size_t i) {
        const float x = static_cast<float>(
            std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
        return std::pair{x, x};
    };
    // h is the per-call weight of a 100 ms time constant over 480 frames: 1 − e^(−0.1) ≈ 0.0952. A
    // full-scale sine has a mean square of 0.5, so after n calls from silence the smoothed power
    // is 0.5·(1 − (1 − h)^n). That is about −13.2 dB at n = 1 and −5.0 dB at n = 10 (since (1 −
    // h)^10 = e^−1). At n = 100, (1 − h)^100 = e^−10, which leaves −3.01 dB.
    const double h = 1.0 - std::exp(-(480.0 / rate) / 0.1);
    float rms = 0.0f;
    for (int n = 1; n <= 100; ++n) {
        run_call(meters, *block, 480, 2, sine);  // ten 1 kHz periods per call
        rms = block->take_levels().output_left.rms_db;
        if (n == 1 || n == 10) {
            EXPECT_NEAR(rms, 10.0 * std::log10(0.5 * (1.0 - std::pow(1.0 - h, n))), 0.01) << n;
        }
    }
    EXPECT_NEAR(rms, -3.0103, 0.01);
    const auto levels = block->take_levels();
    EXPECT_NEAR(levels.output_left.max_rms_db, -3.0103, 0.01);
    EXPECT_FALSE(levels.output_overall.over);  // a peak of exactly 1.0 is not over
}

TEST(TelemetryBlock, PeaksAccumulateUntilTakenAndOverNeedsMoreThanFullScale) {
    auto block = make_telemetry_block();
    ClipTraceAccumulator meters(48000.0, 64);
    run_call(meters, *block, 64, 2, constant(0.5f));
    run_call(meters, *block, 64, 2, constant(0.25f));
    auto levels = block->take_levels();
    // peak_db keeps the largest peak since the last take, so 0.5 from the first call wins over
    // 0.25 from the second.
    EXPECT_EQ(levels.input_overall.peak_db, level_db(0.5f));
    EXPECT_EQ(levels.curve_marker_db, level_db(0.25f));  // the last call's peak
    // Taking resets the running peak to the floor.
    EXPECT_EQ(block->take_levels().input_overall.peak_db, -120.0f);

    run_call(meters, *block, 64, 2, constant(1.0f));
    EXPECT_FALSE(block->take_levels().output_left.over);
    // A sample just above 1.0 sets over on the input and output groups alike.
    run_call(meters, *block, 64, 2, constant(1.0001f));
    levels = block->take_levels();
    EXPECT_TRUE(levels.output_left.over);
    EXPECT_TRUE(levels.input_overall.over);
    EXPECT_FALSE(block->take_levels().output_left.over);  // taken

    // max_peak_db survives takes and still holds 1.0001, just above 0 dB. Only reset_maxima clears
    // it, and it does not publish, so the sequence stays put.
    EXPECT_GT(block->take_levels().input_left.max_peak_db, 0.0f);
    block->reset_maxima();
    const auto seq = block->sequence();
    levels = block->take_levels();
    EXPECT_EQ(levels.input_left.max_peak_db, -120.0f);
    EXPECT_EQ(levels.output_overall.max_rms_db, -120.0f);
    EXPECT_EQ(block->sequence(), seq);
}

TEST(TelemetryBlock, MonoShowsOnBothSides) {
    auto block = make_telemetry_block();
    ClipTraceAccumulator meters(48000.0, 512);
    // A single channel fills both the left and right level groups and both traces with identical
    // values.
    for (int i = 0; i < 3; ++i) {
        run_call(meters, *block, 512, 1, [](std::size_t, std::size_t f) {
            const float x = 0.001f * static_cast<float>(f % 400);
            return std::pair{x, -x};
        });
    }
    const auto levels = block->take_levels();
    EXPECT_EQ(levels.input_left, levels.input_right);
    EXPECT_EQ(levels.output_left, levels.output_right);
    EXPECT_GT(levels.input_left.peak_db, -120.0f);
    const auto left = block->drain_left_trace();
    EXPECT_EQ(left, block->drain_right_trace());
    EXPECT_EQ(left.size(), 3u);  // 1536 frames: buckets 0 to 2 complete
}

TEST(ClipTraceAccumulator, BucketSpanningTwoCallsIsEmittedOnceWithTheLargerLevel) {
    auto block = make_telemetry_block();
    ClipTraceAccumulator meters(48000.0, 512);  // buckets of 400 frames
    // Call 1: frames 0..299, bucket 0 peaks at 0.5.
    run_call(meters, *block, 300, 2, [](std::size_t, std::size_t i) {
        return std::pair{i == 10 ? 0.5f : 0.1f, 0.0f};
    });
    // After 300 frames, bucket 0 (frames 0 to 399) is still open, so nothing is drained.
    EXPECT_TRUE(block->drain_left_trace().empty());
    // Call 2: frames 300..799: bucket 0 ends at 399 with 0.25, bucket 1 at 799.
    run_call(meters, *block, 500, 2, [](std::size_t, std::size_t i) {
        // Call-relative frames 50 and 450 are stream frames 350 (bucket 0) and 750 (bucket 1).
        return std::pair{i == 50 ? 0.25f : (i == 450 ? 0.75f : 0.1f), 0.0f};
    });
    const auto left = block->drain_left_trace();
    ASSERT_EQ(left.size(), 2u);
    // Bucket 0 keeps 0.5 from call 1 over 0.25 from call 2, which shows the open bucket's maximum
    // carries across calls.
    EXPECT_EQ(left[0], (TraceBucket{0, level_db(0.5f)}));
    EXPECT_EQ(left[1], (TraceBucket{1, level_db(0.75f)}));
    EXPECT_TRUE(block->drain_left_trace().empty());

    // A flush (0 frames) counts as one frame of the stream.
    meters.begin_block(0);
    // Only begin_block has run, so the position still counts the 800 frames fed so far.
    EXPECT_EQ(meters.position(), 800u);
    EXPECT_EQ(meters.block_frames(), 1u);
}

// The per-frame primitives and the sub-block feed agree.
TEST(ClipTraceAccumulator, PerFrameAndSubBlockFeedingAgree) {
    auto by_frame = make_telemetry_block();
    auto by_span = make_telemetry_block();
    // a is fed one frame at a time through add_frame and offer_trace; b gets each channel as two
    // spans split at frame 123.
    ClipTraceAccumulator a(48000.0, 700), b(48000.0, 700);
    std::vector<float> x(700), y(700);
    for (int call = 0; call < 5; ++call) {
        // Calls of 300 to 700 frames total 2500, so the call edges and the split at 123 cut the
        // 400-frame buckets at varied places.
        const std::size_t frames = 300 + 100 * static_cast<std::size_t>(call);
        a.begin_block(frames);
        b.begin_block(frames);
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < frames; ++i) {
                // The modulo gives 0 to 100, so x runs from 0 to 2.0 in steps of 0.02, differs per
                // channel and call, and y is −x/2.
                x[i] = static_cast<float>((i * 7 + c * 3 + static_cast<std::size_t>(call)) % 101) /
                       50.0f;
                y[i] = -x[i] / 2.0f;
                a.add_frame(c, x[i], y[i]);
                a.offer_trace(c, i, std::fabs(x[i]));
            }
            b.add_frames(c, 0, x.data(), y.data(), x.data(), 123);
            b.add_frames(c, 123, x.data() + 123, y.data() + 123, x.data() + 123, frames - 123);
        }
        a.close_buckets();
        b.close_buckets();
        by_frame->publish(a);
        by_span->publish(b);
    }
    const auto la = by_frame->take_levels(), lb = by_span->take_levels();
    EXPECT_EQ(la.input_overall, lb.input_overall);
    EXPECT_EQ(la.output_right, lb.output_right);
    const auto trace = by_frame->drain_left_trace();
    // 2500 / 400 = 6.25 gives six closed buckets.
    EXPECT_EQ(trace.size(), 6u);  // 2500 frames
    EXPECT_EQ(trace, by_span->drain_left_trace());
    EXPECT_EQ(by_frame->drain_right_trace(), by_span->drain_right_trace());
}

// One infinite or NaN sample (or a level far above full scale) must not pin
// the maxima or the RMS until a reset, nor blank its trace bucket: it counts
// as a frame of level 0.
TEST(TelemetryBlock, NonFiniteLevelsNeverEnterMaximaRmsOrTrace) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float bad;
        std::size_t at;  // frame of the call; 0 is the first frame of bucket 0
    };
    // Frames 0 and 400 are the first frames of buckets 0 and 1; frame 7 lies inside bucket 0.
    const Case cases[] = {{"inf", inf, 7}, {"-inf", -inf, 0}, {"nan", nan, 0}, {"nan", nan, 400}};
    for (const Case& c : cases) {
        auto block = make_telemetry_block();
        ClipTraceAccumulator meters(48000.0, 800);
        // Two calls of 800 frames at 0.5 with the bad sample in the first,
        // fed to the meters, the outputs and the trace alike.
        for (int call = 0; call < 2; ++call) {
            run_call(meters, *block, 800, 2, [&](std::size_t, std::size_t i) {
                const float x = call == 0 && i == c.at ? c.bad : 0.5f;
                return std::pair{x, x};
            });
        }
        const auto levels = block->take_levels();
        for (const auto* group : {&levels.input_overall, &levels.output_overall, &levels.input_left,
                                  &levels.output_right}) {
            // level_db(0.5) ≈ −6.02 dB. A bad frame counted as level 0 among 1600 barely lowers
            // the RMS, hence the loose −12 dB bound.
            EXPECT_NEAR(group->max_peak_db, level_db(0.5f), 1e-4) << c.name;
            EXPECT_LT(group->max_rms_db, level_db(0.5f) + 1e-3f) << c.name;
            EXPECT_GT(group->rms_db, -12.0f) << c.name;
            EXPECT_TRUE(std::isfinite(group->rms_db)) << c.name;
        }
        const auto trace = block->drain_left_trace();
        // 1600 frames give four 400-frame buckets, and each must read 0.5's level, including the
        // one that held the bad sample.
        ASSERT_EQ(trace.size(), 4u) << c.name;
        for (const TraceBucket& bucket : trace)
            EXPECT_EQ(bucket.original_db, level_db(0.5f)) << c.name << " " << bucket.bucket_index;
    }

    // A finite level beyond what single-precision powers hold.
    auto block = make_telemetry_block();
    ClipTraceAccumulator meters(48000.0, 512);
    // 1e30 is finite, but its square, 1e60, is beyond the float range of about 3.4e38. The peak
    // still reads 20·log10(1e30) = 600 dB, while RMS and max RMS must stay finite.
    run_call(meters, *block, 512, 2, constant(1e30f));
    run_call(meters, *block, 512, 2, constant(0.5f));
    const auto levels = block->take_levels();
    EXPECT_TRUE(std::isfinite(levels.input_overall.rms_db));
    EXPECT_TRUE(std::isfinite(levels.input_overall.max_rms_db));
    EXPECT_NEAR(levels.input_overall.max_peak_db, 600.0f, 0.01f);
}

TEST(TraceBuffer, DrainReturnsTheNewestWhenTheReaderFellBehind) {
    // A 4096-slot ring given 5000 writes keeps the newest 4096, indices 904 to 4999. A drain
    // empties it, so the next drain returns nothing until another write.
    TraceBuffer buffer(4096);
    for (std::uint64_t i = 0; i < 5000; ++i)
        buffer.write({i, static_cast<float>(i % 100)});
    const auto buckets = buffer.drain();
    ASSERT_EQ(buckets.size(), 4096u);
    EXPECT_EQ(buckets.front().bucket_index, 5000u - 4096u);
    EXPECT_EQ(buckets.back().bucket_index, 4999u);
    EXPECT_TRUE(buffer.drain().empty());
    buffer.write({5000, 1.0f});
    EXPECT_EQ(buffer.drain(), (std::vector<TraceBucket>{{5000, 1.0f}}));

    // With zero capacity every write is dropped.
    TraceBuffer none(0);
    none.write({1, 1.0f});
    EXPECT_TRUE(none.drain().empty());
}

// The audio thread publishes while the poll takes and drains: every bucket the
// poll sees is whole (its level belongs to its index), arrives once and in
// order, and maxima only grow.
TEST(TelemetryBlock, ConcurrentPublishAndPollSeeWholeValues) {
    auto block = make_telemetry_block(64);  // small ring: the writer laps the reader
    // Each 400-frame call at 48 kHz is exactly one bucket, so bucket n carries amplitude(n).
    // Amplitudes cycle from 0.001 to 0.9001 over 1000 calls, which lets the poller check each
    // level against its index.
    const auto amplitude = [](std::uint64_t call) {
        return 0.001f + 0.0009f * static_cast<float>(call % 1000);
    };
    constexpr std::uint64_t kCalls = 20000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        ClipTraceAccumulator meters(48000.0, 400);
        for (std::uint64_t n = 0; n < kCalls; ++n)
            run_call(meters, *block, 400, 2, constant(amplitude(n)));
        done = true;
    });
    std::uint64_t next = 0;
    std::uint64_t received = 0;
    float max_peak = -120.0f;
    auto poll = [&] {
        const auto levels = block->take_levels();
        EXPECT_GE(levels.input_left.max_peak_db, max_peak);
        max_peak = levels.input_left.max_peak_db;
        for (const auto& bucket : block->drain_left_trace()) {
            // Indices may jump when the writer laps the 64-slot ring, but they never repeat or go
            // back.
            EXPECT_GE(bucket.bucket_index, next);
            EXPECT_EQ(bucket.original_db, level_db(amplitude(bucket.bucket_index)))
                << bucket.bucket_index;
            next = bucket.bucket_index + 1;
            ++received;
        }
    };
    while (!done)
        poll();
    audio.join();
    poll();
    // The poll after join picks up whatever was published last, so the final bucket, 19999, must
    // have been seen.
    EXPECT_EQ(next, kCalls);
    EXPECT_GT(received, 0u);
    // The sequence is one publish per call on top of the initial 1.
    EXPECT_EQ(block->sequence(), 1 + kCalls);
}

}  // namespace
}  // namespace kestrane

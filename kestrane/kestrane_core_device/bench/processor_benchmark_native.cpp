// The whole ClipProcessor at default settings under Google Benchmark: reports
// ns per stereo frame and the real-time factor as counters; then the same on
// input that barely moves (silence, DC, very quiet noise), each against the
// music case timed in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "processor_bench_setup.hpp"

namespace {

using namespace kestrane::bench;

void BM_ClipProcessorDefaults(benchmark::State& state) {
    ProcessorBench bench;
    for (int i = 0; i < 200; ++i)
        bench.process_block();
    const double start = thread_seconds();
    for (auto _ : state) {
        if (!bench.process_block())
            state.SkipWithError("processor failed");
        benchmark::DoNotOptimize(bench.last_sample());
    }
    const double seconds = thread_seconds() - start;
    const double frames = static_cast<double>(state.iterations() * kBlock);
    // Seconds per stereo frame (printed with an SI prefix, e.g. "140n")
    // and seconds of audio per second of processing.
    state.counters["time_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] =
        benchmark::Counter(frames / kSampleRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    // Against the scalar hard-clip 4x cascade's time per mono sample.
    auto baseline = make_baseline_runner();
    const double baseline_ns = time_ns_per_sample(*baseline, 0.2);
    state.counters["baseline_ns"] = baseline_ns;
    state.counters["x_baseline"] = seconds * 1e9 / frames / baseline_ns;
}
BENCHMARK(BM_ClipProcessorDefaults)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// One quiet input, a block of it and a block of the music case in turn,
// each timed on its own, so that a busy spell of the machine weighs on both;
// the label says whether the quiet input met its target against the music.
void BM_ClipProcessorQuietInput(benchmark::State& state, BenchInput input) {
    ProcessorBench quiet(input);
    ProcessorBench music;
    for (int i = 0; i < 200; ++i) {
        quiet.process_block();
        music.process_block();
    }
    double quiet_seconds = 0.0;
    double music_seconds = 0.0;
    std::size_t blocks = 0;
    for (auto _ : state) {
        const double start = thread_seconds();
        if (!quiet.process_block())
            state.SkipWithError("processor failed");
        const double middle = thread_seconds();
        music.process_block();
        quiet_seconds += middle - start;
        music_seconds += thread_seconds() - middle;
        benchmark::DoNotOptimize(quiet.last_sample());
        ++blocks;
    }
    const double frames = static_cast<double>(blocks * kBlock);
    const double quiet_ns = quiet_seconds * 1e9 / frames;
    const double music_ns = music_seconds * 1e9 / frames;
    state.counters["quiet_ns"] = quiet_ns;
    state.counters["music_ns"] = music_ns;
    state.counters["x_music"] = quiet_ns / music_ns;
    char label[64];
    std::snprintf(label, sizeof label, "target <= %.1fx music: %s", kQuietTargetRatio,
                  quiet_ns <= kQuietTargetRatio * music_ns ? "met" : "MISSED");
    state.SetLabel(label);
}

const bool kQuietRegistered = [] {
    for (const QuietInput& q : kQuietInputs) {
        benchmark::RegisterBenchmark((std::string("BM_ClipProcessorQuietInput/") + q.name).c_str(),
                                     BM_ClipProcessorQuietInput, q.input)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(2.0);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();

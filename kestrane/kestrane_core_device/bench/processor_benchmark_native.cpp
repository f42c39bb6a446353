// The whole ClipProcessor at default settings under Google Benchmark: reports
// ns per stereo frame and the real-time factor as counters.

#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();

// The DSP benchmark of the native build, on Google Benchmark. Counters:
// ns_per_sample (one channel), rt_factor (real time at 48 kHz) and
// x_baseline (against the plain scalar 4x hard-clip cascade of the same run).

#include <benchmark/benchmark.h>

#include "bench_cases.hpp"

namespace {

using namespace kestrane::bench;

double g_baseline_ns = 0.0;
double g_latency_ns = 0.0;

void run(benchmark::State& state, BlockRunner& runner, double bound_ns = 0.0) {
    const double start = thread_seconds();
    std::size_t blocks = 0;
    for (auto _ : state) {
        runner.run_block();
        ++blocks;
    }
    benchmark::DoNotOptimize(runner.sink());
    const double seconds = thread_seconds() - start;
    const double ns = seconds * 1e9 / static_cast<double>(blocks * kBlock * runner.channels());
    state.SetItemsProcessed(static_cast<std::int64_t>(blocks * kBlock * runner.channels()));
    state.counters["ns_per_sample"] = ns;
    state.counters["rt_factor"] = realtime_factor(ns);
    state.counters["x_baseline"] = g_baseline_ns > 0.0 ? ns / g_baseline_ns : 0.0;
    if (bound_ns > 0.0) {
        // The cascade's recurrence bound and how far above it this runs.
        state.counters["bound_ns"] = bound_ns;
        state.counters["x_bound"] = ns / bound_ns;
    }
}

}  // namespace

int main(int argc, char** argv) {
    {
        auto baseline = make_baseline_runner();
        g_baseline_ns = time_ns_per_sample(*baseline, 0.05);
        g_latency_ns = multiply_add_latency_ns();
    }
    benchmark::RegisterBenchmark("baseline: scalar hard clip, order 8, x4",
                                 [](benchmark::State& state) {
                                     auto runner = make_baseline_runner();
                                     run(state, *runner);
                                 });
    for (const BenchCase& c : bench_cases()) {
        benchmark::RegisterBenchmark(c.name.c_str(), [c](benchmark::State& state) {
            auto runner = make_case_runner(c);
            run(state, *runner, cascade_bound_ns(c, g_latency_ns));
        });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

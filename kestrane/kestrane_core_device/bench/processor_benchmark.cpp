// Times the whole ClipProcessor at default settings with a plain steady clock,
// so it runs anywhere the product runs (the Windows build under Wine
// included). Prints ns per stereo frame, the real-time factor and the ratio to
// the scalar baseline's time per mono sample (timed in the same run), for the
// best and the median of several runs.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "processor_bench_setup.hpp"

int main() {
    using namespace kestrane::bench;
    constexpr std::size_t kWarmupBlocks = 200;
    // 200 s of audio, well above the resolution of the thread clock (10 ms
    // under Wine).
    constexpr std::size_t kBlocksPerRun = 18750;
    constexpr int kRuns = 7;
    constexpr double kTargetRatio = 1.2;

    ProcessorBench bench;
    for (std::size_t b = 0; b < kWarmupBlocks; ++b) {
        if (!bench.process_block()) {
            std::fprintf(stderr, "processor failed\n");
            return 1;
        }
    }

    std::vector<double> ns_per_frame;
    for (int run = 0; run < kRuns; ++run) {
        bool ok = true;
        const double start = thread_seconds();
        for (std::size_t b = 0; b < kBlocksPerRun; ++b)
            ok &= bench.process_block();
        const double busy = thread_seconds() - start;
        if (!ok) {
            std::fprintf(stderr, "processor failed\n");
            return 1;
        }
        const double ns = busy * 1e9;
        ns_per_frame.push_back(ns / static_cast<double>(kBlocksPerRun * kBlock));
    }
    // The scalar hard-clip 4x cascade of the DSP benchmark, per mono sample,
    // timed in the same run.
    const double baseline = [] {
        auto runner = make_baseline_runner();
        return time_ns_per_sample(*runner, 0.5);
    }();
    std::sort(ns_per_frame.begin(), ns_per_frame.end());
    const double best = ns_per_frame.front();
    const double median = ns_per_frame[ns_per_frame.size() / 2];
    const double frame_ns = 1e9 / kSampleRate;
    std::printf(
        "ClipProcessor, defaults (balanced 4x, order 8, ADAA, Soft Knee, Dry/Wet 100 %%), "
        "stereo 48 kHz, %zu-frame blocks\n",
        kBlock);
    std::printf("  best   %8.1f ns per stereo frame  %7.1fx real time  %5.2fx baseline\n", best,
                frame_ns / best, best / baseline);
    std::printf("  median %8.1f ns per stereo frame  %7.1fx real time  %5.2fx baseline\n", median,
                frame_ns / median, median / baseline);
    std::printf("  baseline (scalar hard clip, order 8, x4): %.1f ns per mono sample\n", baseline);
    std::printf("  target <= %.2fx baseline: %s\n", kTargetRatio,
                best / baseline <= kTargetRatio ? "met" : "MISSED");
    std::printf("  (last sample %.6f)\n", bench.last_sample());
    return 0;
}

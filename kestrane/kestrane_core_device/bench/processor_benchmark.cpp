// Times the whole ClipProcessor at default settings with a plain steady clock,
// so it runs anywhere the product runs (the Windows build under Wine
// included). Prints ns per stereo frame, the real-time factor and the ratio to
// the scalar baseline's time per mono sample (timed in the same run), for the
// best and the median of several runs; then the inputs that barely move
// (silence, DC, very quiet noise) beside the music case, their runs
// interleaved with its runs.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "processor_bench_setup.hpp"

namespace {

using namespace kestrane::bench;

struct Figures {
    double best = 0.0;
    double median = 0.0;
    double spread = 0.0;  // (slowest - best) / best
};

Figures figures(std::vector<double> ns) {
    std::sort(ns.begin(), ns.end());
    return {ns.front(), ns[ns.size() / 2], (ns.back() - ns.front()) / ns.front()};
}

}  // namespace

int main() {
    constexpr std::size_t kWarmupBlocks = 200;
    // 200 s of audio, well above the resolution of the thread clock (10 ms
    // under Wine).
    constexpr std::size_t kBlocksPerRun = 18750;
    constexpr int kRuns = 7;
    constexpr double kTargetRatio = 1.2;
    constexpr std::size_t kQuietCount = std::size(kQuietInputs);

    std::vector<std::unique_ptr<ProcessorBench>> benches;
    benches.push_back(std::make_unique<ProcessorBench>());
    for (const QuietInput& q : kQuietInputs) {
        benches.push_back(std::make_unique<ProcessorBench>(q.input));
    }
    for (auto& bench : benches) {
        for (std::size_t b = 0; b < kWarmupBlocks; ++b) {
            if (!bench->process_block()) {
                std::fprintf(stderr, "processor failed\n");
                return 1;
            }
        }
    }

    // Run r of every input follows run r of the music case, so a busy spell
    // of the machine weighs on both.
    std::vector<std::vector<double>> ns_per_frame(benches.size());
    for (int run = 0; run < kRuns; ++run) {
        for (std::size_t k = 0; k < benches.size(); ++k) {
            const double ns = benches[k]->time_ns_per_frame(kBlocksPerRun);
            if (ns <= 0.0) {
                std::fprintf(stderr, "processor failed\n");
                return 1;
            }
            ns_per_frame[k].push_back(ns);
        }
    }
    // The scalar hard-clip 4x cascade of the DSP benchmark, per mono sample,
    // timed in the same run.
    const double baseline = [] {
        auto runner = make_baseline_runner();
        return time_ns_per_sample(*runner, 0.5);
    }();
    const Figures music = figures(ns_per_frame[0]);
    const double frame_ns = 1e9 / kSampleRate;
    std::printf(
        "ClipProcessor, defaults (balanced 4x, order 8, ADAA, Soft Knee, Dry/Wet 100 %%), "
        "stereo 48 kHz, %zu-frame blocks\n",
        kBlock);
    std::printf("  best   %8.1f ns per stereo frame  %7.1fx real time  %5.2fx baseline\n",
                music.best, frame_ns / music.best, music.best / baseline);
    std::printf("  median %8.1f ns per stereo frame  %7.1fx real time  %5.2fx baseline\n",
                music.median, frame_ns / music.median, music.median / baseline);
    std::printf("  baseline (scalar hard clip, order 8, x4): %.1f ns per mono sample\n", baseline);
    std::printf("  target <= %.2fx baseline: %s\n", kTargetRatio,
                music.best / baseline <= kTargetRatio ? "met" : "MISSED");

    std::printf(
        "The same processor on input that barely moves, beside the music case above (best and\n"
        "median of %d runs, ns per stereo frame; spread: slowest over best)\n",
        kRuns);
    std::printf("  %-18s %8s %8s %7s %9s %11s\n", "input", "best", "median", "spread", "x music",
                "x music med");
    int missed = 0;
    for (std::size_t k = 1; k <= kQuietCount; ++k) {
        const Figures f = figures(ns_per_frame[k]);
        const double ratio = f.best / music.best;
        const bool met = ratio <= kQuietTargetRatio;
        missed += met ? 0 : 1;
        std::printf("  %-18s %8.1f %8.1f %6.1f%% %8.2fx %10.2fx   target <= %.1fx music: %s\n",
                    kQuietInputs[k - 1].name, f.best, f.median, 100.0 * f.spread, ratio,
                    f.median / music.median, kQuietTargetRatio, met ? "met" : "MISSED");
    }
    if (missed > 0) {
        std::printf("  %d quiet-input target(s) missed\n", missed);
    }
    std::printf("  (last sample %.6f)\n", benches[0]->last_sample());
    return 0;
}

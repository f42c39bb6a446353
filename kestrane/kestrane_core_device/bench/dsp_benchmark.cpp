// The DSP benchmark of the Windows build (run under Wine): nanoseconds per
// input sample of one channel, the real-time factor at 48 kHz and the ratio
// to the plain scalar 4x hard-clip cascade timed in the same run.

#include <cstdio>

#include "bench_cases.hpp"

int main() {
    using namespace kestrane::bench;
    // Rounds well above the resolution of the thread clock (10 ms under Wine).
    constexpr double kRoundSeconds = 0.3;
    std::printf(
        "DSP benchmark: ns per input sample of one channel (\"stereo\": both channels at once, "
        "per\n"
        "channel), %zu-frame blocks, 48 kHz; best of 5 rounds\n",
        kBlock);
    const double latency = multiply_add_latency_ns();
    std::printf("multiply-then-add latency %.3f ns; \"bound\": the cascade's recurrence bound\n",
                latency);
    std::printf("%-44s %10s %12s %11s %9s %8s\n", "case", "ns/sample", "x realtime", "x baseline",
                "bound ns", "x bound");
    auto baseline_runner = make_baseline_runner();
    const double baseline = time_ns_per_sample(*baseline_runner, kRoundSeconds);
    std::printf("%-44s %10.2f %12.0f %11.2f\n", "baseline: scalar hard clip, order 8, x4", baseline,
                realtime_factor(baseline), 1.0);
    float sink = baseline_runner->sink();
    int missed = 0;
    for (const BenchCase& c : bench_cases()) {
        auto runner = make_case_runner(c);
        const double ns = time_ns_per_sample(*runner, kRoundSeconds);
        sink += runner->sink();
        const double bound = cascade_bound_ns(c, latency);
        std::printf("%-44s %10.2f %12.0f %11.2f", c.name.c_str(), ns, realtime_factor(ns),
                    ns / baseline);
        if (bound > 0.0) {
            std::printf(" %9.2f %8.2f", bound, ns / bound);
        } else {
            std::printf(" %9s %8s", "-", "-");
        }
        if (c.target_ns > 0.0) {
            const bool met = ns <= c.target_ns;
            missed += met ? 0 : 1;
            std::printf("   target <= %.0f ns: %s", c.target_ns, met ? "met" : "MISSED");
        }
        std::printf("\n");
    }
    std::printf("(output check %g)\n", static_cast<double>(sink));
    if (missed > 0) {
        std::printf("%d target(s) missed\n", missed);
    }
    return 0;  // a report, not a test: scripts/build.sh runs it
}

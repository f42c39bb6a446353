#pragma once
// The cases both benchmark programs time: every curve with and without ADAA,
// every filter order, the oversampler at factors 1, 4, 8, 16 and 256, and a
// plain scalar 4x cascade with hard clipping as the baseline. One channel
// (or both side by side), 512-frame blocks at 48 kHz of a loud test signal that visits every region
// of the curves.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrane::bench {

inline constexpr std::size_t kBlock = 512;
inline constexpr double kSampleRate = 48000.0;

struct BenchCase {
    std::string name;
    std::uint32_t factor = 4;
    std::uint32_t order = 8;
    double type = 1.0 / 3.0;  // normalised Type; 1/3 is Soft Knee
    bool adaa = true;
    bool clip = true;        // false: the dry path, filters only
    bool stereo = false;     // both channels through process_stereo
    double target_ns = 0.0;  // the Windows build's goal, 0 for none
};

std::vector<BenchCase> bench_cases();

/// Runs blocks of one case (or the baseline) over the test signal.
class BlockRunner {
  public:
    virtual ~BlockRunner() = default;
    virtual void run_block() = 0;
    /// A value of the output, so the work cannot be optimised away.
    virtual float sink() const = 0;
    /// Channels per block; the figures are per sample of one channel.
    virtual std::size_t channels() const { return 1; }
};

std::unique_ptr<BlockRunner> make_case_runner(const BenchCase& c);
std::unique_ptr<BlockRunner> make_baseline_runner();

/// Seconds of processor time the calling thread has used. The machines
/// that run the benchmarks are shared, so the figures count the thread's
/// own time rather than the wall clock.
double thread_seconds();

/// Best nanoseconds per input sample over a few timed rounds of at least
/// `min_seconds` each.
double time_ns_per_sample(BlockRunner& runner, double min_seconds);

/// Nanoseconds of one multiply followed by a dependent add in single
/// precision (the latency of one allpass section's recurrence), measured.
double multiply_add_latency_ns();

/// The recurrence bound of a case's half-band cascade per input sample of one
/// channel: every 2x stage of factor F runs one up and one down step per
/// sample at its rate, 2 (F - 1) steps per base-rate sample in all, each a
/// chain of order / 2 sections of multiply-then-add; the stereo cases run both
/// channels in the same lanes, so half of that per channel. 0 for factor 1.
inline double cascade_bound_ns(const BenchCase& c, double latency_ns) {
    const double steps = 2.0 * (static_cast<double>(c.factor) - 1.0);
    return steps * (static_cast<double>(c.order) / 2.0) * latency_ns / (c.stereo ? 2.0 : 1.0);
}

/// Real-time factor of one channel at 48 kHz for a cost per sample.
inline double realtime_factor(double ns_per_sample) {
    return 1e9 / kSampleRate / ns_per_sample;
}

}  // namespace kestrane::bench

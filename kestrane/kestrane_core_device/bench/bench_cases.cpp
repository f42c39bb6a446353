/*
 * Builds the benchmark case list and the runners that time it. make_case_runner wraps a BenchCase
 * in OversamplerRunner, which pushes one block of a stored test signal through Oversampler per
 * call. BaselineRunner runs a scalar 4x half-band cascade with hard clipping as a reference.
 * time_ns_per_sample warms a runner up and keeps the best of five rounds, measured in the thread's
 * processor time. multiply_add_latency_ns measures one dependent multiply-add, the latency the
 * cascade bound in the header uses.
 */
#include "bench_cases.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

#include "kestrane_dsp/clip_curve.hpp"
#include "kestrane_dsp/half_band_filter.hpp"
#include "kestrane_dsp/oversampler.hpp"

namespace kestrane::bench {

namespace {

// Three tones peaking near +2.5 dBFS: every region of every curve, both below
// and above the threshold and full scale.
std::vector<float> test_signal(std::size_t n) {
    // Amplitudes sum to at most 0.6 + 0.4 + 0.3 = 1.3, above full scale; the signal is kBlock * 16
    // = 8192 samples.
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        x[i] = static_cast<float>(0.6 * std::sin(2.0 * std::numbers::pi * 110.0 * t) +
                                  0.4 * std::sin(2.0 * std::numbers::pi * 1234.5 * t) +
                                  0.3 * std::sin(2.0 * std::numbers::pi * 5432.1 * t));
    }
    return x;
}

// The stored signal is cycled in 16 blocks; the right channel starts 8 blocks, half the signal,
// ahead of the left.
constexpr std::size_t kSignalBlocks = 16;

class OversamplerRunner final : public BlockRunner {
  public:
    // The curves are kBlock copies of one curve from the case's Type, with the other two arguments
    // at 0.5.
    explicit OversamplerRunner(const BenchCase& c)
        : case_(c),
          oversampler_(kBlock, kSampleRate, c.factor, c.order, c.adaa),
          curves_(kBlock, ClipCurve::from_controls(c.type, 0.5, 0.5)),
          signal_(test_signal(kBlock * kSignalBlocks)),
          output_(kBlock),
          right_output_(kBlock) {}

    void run_block() override {
        (void)oversampler_.update_settings(kBlock, case_.factor, case_.order, case_.adaa);
        const std::span<const float> in(signal_.data() + kBlock * block_, kBlock);
        // The right channel reads the signal half a second on.
        const std::span<const float> right(
            signal_.data() + kBlock * ((block_ + kSignalBlocks / 2) % kSignalBlocks), kBlock);
        // clip stays empty for a dry case, so process_stereo then runs without clipping; mono
        // cases choose between the two process overloads instead.
        std::optional<ClipArgs> clip;
        if (case_.clip) {
            clip = ClipArgs{oversampler_.adaa(), curves_};
        }
        if (case_.stereo) {
            (void)oversampler_.process_stereo(in, right, output_, right_output_, clip);
        } else if (case_.clip) {
            (void)oversampler_.process(0, in, output_, ClipArgs{oversampler_.adaa(), curves_});
        } else {
            (void)oversampler_.process(0, in, output_);
        }
        // Steps to the next block and wraps after block 15.
        block_ = (block_ + 1) % kSignalBlocks;
    }

    // The middle sample of the last output block feeds the sink.
    float sink() const override { return output_[kBlock / 2]; }
    // Stereo cases report two channels, so time_ns_per_sample divides by twice the samples.
    std::size_t channels() const override { return case_.stereo ? 2 : 1; }

  private:
    BenchCase case_;
    Oversampler oversampler_;
    std::vector<ClipCurve> curves_;
    std::vector<float> signal_;
    std::vector<float> output_;
    std::vector<float> right_output_;
    std::size_t block_ = 0;
};

// A plain scalar 4x cascade of order-8 half-band filters with hard clipping:
// sample by sample, one path after the other, no SIMD.
class BaselineRunner final : public BlockRunner {
  public:
    // The order-8 coefficients fill all eight slots. a_ and b_ hold 4 * kBlock samples, enough for
    // the 4x rate; a_ carries only 2 * kBlock between stages.
    BaselineRunner() : signal_(test_signal(kBlock * kSignalBlocks)), output_(kBlock) {
        const auto c = *half_band_coefficients(8);
        std::copy(c.begin(), c.end(), coefficients_.begin());
        a_.resize(4 * kBlock);
        b_.resize(4 * kBlock);
    }

    // Two 2x upsampling stages go from kBlock to 4 * kBlock. The 4x samples are clamped to [-1, 1]
    // and two downsampling stages return to kBlock. Each stage keeps its own state in up_ or
    // down_.
    void run_block() override {
        const float* in = signal_.data() + kBlock * block_;
        upsample(up_[0], in, kBlock, a_.data());
        upsample(up_[1], a_.data(), 2 * kBlock, b_.data());
        for (std::size_t i = 0; i < 4 * kBlock; ++i) {
            b_[i] = std::clamp(b_[i], -1.0f, 1.0f);
        }
        downsample(down_[1], b_.data(), 2 * kBlock, a_.data());
        downsample(down_[0], a_.data(), kBlock, output_.data());
        block_ = (block_ + 1) % kSignalBlocks;
    }

    float sink() const override { return output_[kBlock / 2]; }

  private:
    // x is the path's previous input, and y holds the previous output of each of its four
    // sections.
    struct Path {
        float x = 0.0f;
        std::array<float, 4> y{};
    };
    struct Filter {
        std::array<Path, 2> path;
    };

    // Runs four first-order allpass sections in series: out = (in - previous out) * c + previous
    // in. A section's previous input is the previous section's previous output, so old_y is handed
    // on as old_in. lane picks coefficients 2k + lane: path 0 uses 0, 2, 4, 6 and path 1 uses 1,
    // 3, 5, 7. p.x is saved last so section 0 sees this input next time.
    float section_chain(Path& p, std::size_t lane, float s0) const {
        float in = s0;
        float old_in = p.x;
        for (std::size_t k = 0; k < 4; ++k) {
            const float old_y = p.y[k];
            const float out = (in - old_y) * coefficients_[2 * k + lane] + old_in;
            p.y[k] = out;
            old_in = old_y;
            in = out;
        }
        p.x = s0;
        return in;
    }

    // Each input sample goes through both paths, giving the even and odd outputs, so n inputs fill
    // 2n outputs.
    void upsample(Filter& f, const float* in, std::size_t n, float* out) const {
        for (std::size_t i = 0; i < n; ++i) {
            out[2 * i] = section_chain(f.path[0], 0, in[i]);
            out[2 * i + 1] = section_chain(f.path[1], 1, in[i]);
        }
    }

    // Each pair of inputs feeds the odd sample to path 0 and the even one to path 1. The output is
    // the mean of the two results, so 2n inputs give n outputs.
    void downsample(Filter& f, const float* in, std::size_t n, float* out) const {
        for (std::size_t i = 0; i < n; ++i) {
            const float later = section_chain(f.path[0], 0, in[2 * i + 1]);
            const float earlier = section_chain(f.path[1], 1, in[2 * i]);
            out[i] = (earlier + later) * 0.5f;
        }
    }

    std::array<float, 8> coefficients_{};
    std::array<Filter, 2> up_{};
    std::array<Filter, 2> down_{};
    std::vector<float> signal_;
    std::vector<float> a_;
    std::vector<float> b_;
    std::vector<float> output_;
    std::size_t block_ = 0;
};

}  // namespace

// Fields follow BenchCase: name, factor, order, type, adaa, clip, stereo, target_ns. The list
// holds 8 curve cases, one per order in kHalfBandOrders, 10 factor cases, 7 stereo curve cases and
// 4 dry cases. Types 0, 1/3, 2/3 and 1 select the four curves.
std::vector<BenchCase> bench_cases() {
    constexpr double kHard = 0.0, kSoft = 1.0 / 3.0, kCurve = 2.0 / 3.0, kSlope = 1.0;
    std::vector<BenchCase> cases;
    const std::array<std::pair<const char*, double>, 4> curves = {
        {{"Hard Clip", kHard}, {"Soft Knee", kSoft}, {"Curve", kCurve}, {"Linear Slope", kSlope}}};
    for (const auto& [name, type] : curves) {
        for (bool adaa : {false, true}) {
            cases.push_back(
                {std::string(name) + (adaa ? ", ADAA on" : ", ADAA off") + ", order 8, x4", 4, 8,
                 type, adaa, true, false, 0.0});
        }
    }
    for (std::uint32_t order : kHalfBandOrders) {
        cases.push_back({"Soft Knee, ADAA on, order " + std::to_string(order) + ", x4", 4, order,
                         kSoft, true, true, false, 0.0});
    }
    for (bool stereo : {false, true}) {
        for (std::uint32_t factor : {1u, 4u, 8u, 16u, 256u}) {
            // Targets go to x4 in mono and stereo (40) and to mono x16 (100); every other case
            // gets 0.
            const double target = factor == 4 ? 40.0 : factor == 16 && !stereo ? 100.0 : 0.0;
            cases.push_back({std::string(stereo ? "stereo: " : "") +
                                 "Soft Knee, ADAA on, order 8, x" + std::to_string(factor),
                             factor, 8, kSoft, true, true, stereo, target});
        }
    }
    for (const auto& [name, type] : curves) {
        for (bool adaa : {false, true}) {
            // Stereo Soft Knee with ADAA at x4 already appears in the factor loop, so it is not
            // added twice.
            if (type == kSoft && adaa) {
                continue;  // timed with the factors above
            }
            cases.push_back({"stereo: " + std::string(name) + (adaa ? ", ADAA on" : ", ADAA off") +
                                 ", order 8, x4",
                             4, 8, type, adaa, true, true, 0.0});
        }
    }
    for (bool stereo : {false, true}) {
        for (std::uint32_t factor : {4u, 16u}) {
            cases.push_back({std::string(stereo ? "stereo: " : "") +
                                 "dry path (no clip), order 8, x" + std::to_string(factor),
                             factor, 8, kSoft, false, false, stereo, 0.0});
        }
    }
    return cases;
}

std::unique_ptr<BlockRunner> make_case_runner(const BenchCase& c) {
    return std::make_unique<OversamplerRunner>(c);
}

std::unique_ptr<BlockRunner> make_baseline_runner() {
    return std::make_unique<BaselineRunner>();
}

// Runs 20 million dependent steps per round and keeps the best nanoseconds per step over five
// rounds. The volatile seed stops the values from being known at compile time. The empty asm makes
// the compiler treat x as read and changed each step, so the loop cannot be folded or regrouped.
// Writing x back to seed keeps the result live.
double multiply_add_latency_ns() {
    constexpr int kSteps = 20'000'000;
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        volatile float seed = 0.5f;
        float x = seed;
        const float a = seed * 1.5f, b = seed * 0.25f;
        const double start = thread_seconds();
        for (int i = 0; i < kSteps; ++i) {
            x = x * a + b;  // separate multiply and add, each waiting for the last
            __asm__ volatile("" : "+x"(x));
        }
        const double ns = (thread_seconds() - start) * 1e9;
        seed = x;
        best = std::min(best, ns / kSteps);
    }
    return best;
}

double thread_seconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    // Only kernel and user times are used; FILETIME counts 100-nanosecond ticks split into high
    // and low 32-bit halves, hence the shift and the 1e-7 scale.
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec t{};
    // CLOCK_THREAD_CPUTIME_ID counts processor time of the calling thread only.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

// Runs 20 untimed warm-up blocks. Each of five rounds then runs groups of 8 blocks until
// min_seconds of thread time pass, and the best round wins. Cost is elapsed nanoseconds over
// blocks * kBlock * channels: 0.1 s for 400 mono blocks gives 1e8 / 204800, about 488 ns.
double time_ns_per_sample(BlockRunner& runner, double min_seconds) {
    for (int i = 0; i < 20; ++i) {
        runner.run_block();
    }
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        std::size_t blocks = 0;
        const double start = thread_seconds();
        double elapsed = 0.0;
        do {
            for (int i = 0; i < 8; ++i) {
                runner.run_block();
            }
            blocks += 8;
            elapsed = thread_seconds() - start;
        } while (elapsed < min_seconds);
        best = std::min(best,
                        elapsed * 1e9 / static_cast<double>(blocks * kBlock * runner.channels()));
    }
    return best;
}

}  // namespace kestrane::bench

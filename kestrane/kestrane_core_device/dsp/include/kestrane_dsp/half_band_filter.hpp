#pragma once
// Polyphase IIR half-band filters for the oversampler's 2x stages: two
// parallel chains of first-order allpass sections, designed at run time by the
// elliptic-function method for two-path polyphase allpass half-band filters.
// The two paths run as two lanes of one SIMD value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kestrane {

/// The supported filter orders (coefficients per half-band filter).
inline constexpr std::array<std::uint32_t, 4> kHalfBandOrders = {6, 8, 10, 12};

/// The fixed transition bandwidth of an order (6: 0.0246851, 8: 0.0343747,
/// 10: 0.0416368, 12: 0.0472053); 0 for any other order.
double half_band_transition_bandwidth(std::uint32_t order);

/// Designs n allpass coefficients for a normalised transition bandwidth, in
/// double precision, returned as single precision (increasing from near 0 to
/// near 1). With k = tan((1 - 2 tbw) pi / 4)^2, r = (1 - k^2)^(1/4),
/// e = (1 - r) / 2 / (r + 1), q = e + 2 e^5 + 15 e^9 + 150 e^13 and order
/// 2n + 1, coefficient i (c = i + 1) is (1 - x) / (1 + x) with
/// w = q^(1/4) sum_m (-1)^m sin(c (2m+1) pi / order) q^(m(m+1))
///     / (0.5 + sum_{m>=1} (-1)^m cos(2 c m pi / order) q^(m^2)),
/// x = sqrt((1 - w^2 / k)(1 - w^2 k)) / (w^2 + 1).
/// Fails with the message of the requirement that does not hold
/// ("assertion failed: n_coefs > 0", "assertion failed: transition > 0.0", ...).
std::expected<std::vector<float>, std::string_view> design_allpass_coefficients(std::size_t n,
                                                                                double transition);

/// The designed coefficients of a supported order; "unsupported oversampling
/// filter order" otherwise, "Coefficient array size mismatch" if the design
/// came out with the wrong count.
std::expected<std::vector<float>, std::string_view> half_band_coefficients(std::uint32_t order);

/// Four single-precision lanes, processed together (one SSE register).
using FloatLanes = float __attribute__((vector_size(16)));

/// The N/2 allpass sections of both paths: lane 0 is path 0 (even-numbered
/// coefficients), lane 1 path 1 (odd-numbered). Lanes 2 and 3 carry the same
/// coefficients, so a second stream can run beside the first.
template <std::size_t N>
struct AllpassSections {
    static_assert(N >= 2 && N % 2 == 0);

    std::array<FloatLanes, N / 2> coefficient{};
    FloatLanes x{};                     ///< previous input of the first section
    std::array<FloatLanes, N / 2> y{};  ///< previous output of each section

    AllpassSections() = default;
    explicit AllpassSections(std::span<const float, N> c) {
        for (std::size_t k = 0; k < N / 2; ++k) {
            coefficient[k] = FloatLanes{c[2 * k], c[2 * k + 1], c[2 * k], c[2 * k + 1]};
        }
    }

    /// One sample through the sections: new y_k = (s_k - y_k) * a_k + (old input
    /// of section k), a multiply followed by a separate add, s_{k+1} = new y_k;
    /// the old input of section 0 is x, of section k > 0 the old y_{k-1}.
    /// Returns the last section's new output.
    FloatLanes step(FloatLanes s0) {
        FloatLanes in = s0;
        FloatLanes old_in = x;
        for (std::size_t k = 0; k < N / 2; ++k) {
            const FloatLanes old_y = y[k];
            const FloatLanes out = (in - old_y) * coefficient[k] + old_in;
            y[k] = out;
            old_in = old_y;
            in = out;
        }
        x = s0;
        return in;
    }

    void reset() {
        x = FloatLanes{};
        y.fill(FloatLanes{});
    }
};

/// 2x interpolator: each input sample v enters both paths as (v, v);
/// output[2i] is path 0, output[2i + 1] path 1.
template <std::size_t N>
class UpsamplerFilter {
  public:
    explicit UpsamplerFilter(std::span<const float, N> coefficients) : sections_(coefficients) {
        for (std::size_t i = 0; i < N; ++i) {
            coefficients_[i] = coefficients[i];
        }
    }

    /// Fails with "Output must be twice the size of input." unless
    /// output.size() == 2 * input.size().
    std::expected<void, std::string_view> process(std::span<const float> input,
                                                  std::span<float> output) {
        if (output.size() != 2 * input.size()) {
            return std::unexpected(std::string_view("Output must be twice the size of input."));
        }
        AllpassSections<N> s = sections_;
        for (std::size_t i = 0; i < input.size(); ++i) {
            const float v = input[i];
            const FloatLanes out = s.step(FloatLanes{v, v, 0.0f, 0.0f});
            output[2 * i] = out[0];
            output[2 * i + 1] = out[1];
        }
        sections_ = s;
        return {};
    }

    void reset() { sections_.reset(); }
    const std::array<float, N>& coefficients() const { return coefficients_; }
    AllpassSections<N>& sections() { return sections_; }
    const AllpassSections<N>& sections() const { return sections_; }

  private:
    std::array<float, N> coefficients_{};
    AllpassSections<N> sections_;
};

/// 2x decimator: each input pair enters as (input[2i + 1], input[2i]), the
/// later sample in path 0; output[i] = (path 1 + path 0) * 0.5.
template <std::size_t N>
class DownsamplerFilter {
  public:
    explicit DownsamplerFilter(std::span<const float, N> coefficients) : sections_(coefficients) {
        for (std::size_t i = 0; i < N; ++i) {
            coefficients_[i] = coefficients[i];
        }
    }

    /// Fails with "Input must be twice the size of output." unless
    /// input.size() == 2 * output.size().
    std::expected<void, std::string_view> process(std::span<const float> input,
                                                  std::span<float> output) {
        if (input.size() != 2 * output.size()) {
            return std::unexpected(std::string_view("Input must be twice the size of output."));
        }
        AllpassSections<N> s = sections_;
        for (std::size_t i = 0; i < output.size(); ++i) {
            const FloatLanes out = s.step(FloatLanes{input[2 * i + 1], input[2 * i], 0.0f, 0.0f});
            output[i] = (out[1] + out[0]) * 0.5f;
        }
        sections_ = s;
        return {};
    }

    void reset() { sections_.reset(); }
    const std::array<float, N>& coefficients() const { return coefficients_; }
    AllpassSections<N>& sections() { return sections_; }
    const AllpassSections<N>& sections() const { return sections_; }

  private:
    std::array<float, N> coefficients_{};
    AllpassSections<N> sections_;
};

/// The filters of one channel in one 2x stage: an upsampler and a downsampler
/// of the same order, each with its own state.
class StageFilterPair {
  public:
    virtual ~StageFilterPair() = default;
    virtual std::expected<void, std::string_view> upsample(std::span<const float> input,
                                                           std::span<float> output) = 0;
    virtual std::expected<void, std::string_view> downsample(std::span<const float> input,
                                                             std::span<float> output) = 0;
    /// Zeroes every state of both filters; the coefficients stay.
    virtual void reset() = 0;
    virtual std::uint32_t order() const = 0;
};

template <std::size_t N>
class HalfBandFilterPair final : public StageFilterPair {
  public:
    explicit HalfBandFilterPair(std::span<const float, N> coefficients)
        : up(coefficients), down(coefficients) {}

    std::expected<void, std::string_view> upsample(std::span<const float> input,
                                                   std::span<float> output) override {
        return up.process(input, output);
    }
    std::expected<void, std::string_view> downsample(std::span<const float> input,
                                                     std::span<float> output) override {
        return down.process(input, output);
    }
    void reset() override {
        up.reset();
        down.reset();
    }
    std::uint32_t order() const override { return static_cast<std::uint32_t>(N); }

    UpsamplerFilter<N> up;
    DownsamplerFilter<N> down;
};

/// A filter pair of a supported order with designed coefficients and zero
/// state; "unsupported oversampling filter order" otherwise.
std::expected<std::unique_ptr<StageFilterPair>, std::string_view> make_stage_filter_pair(
    std::uint32_t order);

}  // namespace kestrane

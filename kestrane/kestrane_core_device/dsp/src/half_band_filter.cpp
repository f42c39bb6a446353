/*
 * Designs coefficients for half-band filters built from allpass sections and builds the filter
 * pairs that use them. make_stage_filter_pair maps a supported order (6, 8, 10 or 12) to a
 * template instance. That instance asks half_band_coefficients for that many coefficients.
 * half_band_coefficients looks up a fixed transition bandwidth and runs
 * design_allpass_coefficients, which sums two alternating series in q for each coefficient. Every
 * failed precondition or numerical check returns an error string instead of a value, and that
 * error passes unchanged up to the caller.
 */
#include "kestrane_dsp/half_band_filter.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace kestrane {

namespace {

// Largest m before m * (m + 1) or m * m leaves the signed 32-bit range.
constexpr std::int64_t kSeriesLimit = 46341;

}  // namespace

// Any order without a tabulated bandwidth gives 0, which half_band_coefficients treats as the
// unsupported marker.
double half_band_transition_bandwidth(std::uint32_t order) {
    switch (order) {
        case 6:
            return 0.0246851;
        case 8:
            return 0.0343747;
        case 10:
            return 0.0416368;
        case 12:
            return 0.0472053;
        default:
            return 0.0;
    }
}

std::expected<std::vector<float>, std::string_view> design_allpass_coefficients(std::size_t n,
                                                                                double transition) {
    using std::numbers::pi;
    if (!(n > 0)) {
        return std::unexpected(std::string_view("assertion failed: n_coefs > 0"));
    }
    if (!(transition > 0.0)) {
        return std::unexpected(std::string_view("assertion failed: transition > 0.0"));
    }
    if (!(transition < 0.5)) {
        return std::unexpected(std::string_view("assertion failed: transition < 0.5"));
    }

    // k is the squared tangent of (1 - 2 transition) π/4; for transition 0.25 that is tan(π/8)² ≈
    // 0.1716. The range checks on transition keep the angle inside (0, π/4), so k falls in (0, 1)
    // unless rounding pushes it to an edge.
    double k = std::tan((1.0 - 2.0 * transition) * pi * 0.25);
    k *= k;
    if (!(k < 1.0)) {
        return std::unexpected(std::string_view("assertion failed: k < 1."));
    }
    if (!(k > 0.0)) {
        return std::unexpected(std::string_view("assertion failed: k > 0."));
    }
    // r is (1 - k²)^(1/4); e and the short polynomial in e⁴ then give q, which must be positive
    // for the series terms below to shrink.
    const double r = std::pow(1.0 - k * k, 0.25);
    const double e = (1.0 - r) * 0.5 / (r + 1.0);
    const double e4 = (e * e) * (e * e);
    const double q = (((150.0 * e4 + 15.0) * e4 + 2.0) * e4 + 1.0) * e;
    if (!(q > 0.0)) {
        return std::unexpected(std::string_view("assertion failed: q > 0."));
    }

    // The series angles are multiples of π over 2n + 1, so n = 6 works in steps of π/13.
    const auto order = static_cast<std::int64_t>(2 * n + 1);
    std::vector<float> coefficients;
    coefficients.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<std::int64_t>(i + 1);
        if (!(static_cast<std::int64_t>(i) * 2 < order)) {
            return std::unexpected(std::string_view("assertion failed: index * 2 < order"));
        }
        if (!(c < order * 2)) {
            return std::unexpected(std::string_view("assertion failed: c < order * 2"));
        }

        double num = 0.0;
        double sign = 1.0;
        // Sums alternating terms sin(c(2m+1)π/order) · q^(m(m+1)) until one falls to 1e-100 or
        // below; kSeriesLimit turns a series that never gets there into an error.
        for (std::int64_t m = 0;; ++m) {
            if (m >= kSeriesLimit) {
                return std::unexpected(std::string_view("assertion failed: series converges"));
            }
            const double term =
                sign *
                std::sin(static_cast<double>(c * (2 * m + 1)) * pi / static_cast<double>(order)) *
                std::pow(q, static_cast<double>(m * (m + 1)));
            num += term;
            sign = -sign;
            if (std::fabs(term) <= 1e-100) {
                break;
            }
        }
        if (std::isnan(num)) {
            return std::unexpected(std::string_view("assertion failed: !acc.is_nan()"));
        }
        num *= std::pow(q, 0.25);

        double den = 0.0;
        sign = -1.0;
        // The second series starts at m = 1 with sign −1 and uses cos(2cmπ/order) · q^(m²); its
        // constant 0.5 is added after the loop.
        for (std::int64_t m = 1;; ++m) {
            if (m >= kSeriesLimit) {
                return std::unexpected(std::string_view("assertion failed: series converges"));
            }
            const double term =
                sign * std::cos(static_cast<double>(2 * c * m) * pi / static_cast<double>(order)) *
                std::pow(q, static_cast<double>(m * m));
            den += term;
            sign = -sign;
            if (std::fabs(term) <= 1e-100) {
                break;
            }
        }
        if (std::isnan(den)) {
            return std::unexpected(std::string_view("assertion failed: !acc.is_nan()"));
        }
        den += 0.5;

        const double w = num / den;
        const double w2 = w * w;
        // The product under the root is negative when w² lies strictly between k and 1/k, which
        // yields NaN and the error below.
        const double x = std::sqrt((1.0 - w2 / k) * (1.0 - w2 * k)) / (w2 + 1.0);
        if (std::isnan(x)) {
            return std::unexpected(std::string_view("assertion failed: !x.is_nan()"));
        }
        coefficients.push_back(static_cast<float>((1.0 - x) / (1.0 + x)));
    }
    return coefficients;
}

// The filter order doubles as the coefficient count, so order 8 asks for eight coefficients; the
// size check protects the fixed-extent span that make_pair builds from them.
std::expected<std::vector<float>, std::string_view> half_band_coefficients(std::uint32_t order) {
    const double transition = half_band_transition_bandwidth(order);
    if (transition == 0.0) {
        return std::unexpected(std::string_view("unsupported oversampling filter order"));
    }
    auto coefficients = design_allpass_coefficients(order, transition);
    if (coefficients && coefficients->size() != order) {
        return std::unexpected(std::string_view("Coefficient array size mismatch"));
    }
    return coefficients;
}

namespace {

// The span reads exactly N floats from the vector, relying on the length check already done in
// half_band_coefficients.
template <std::size_t N>
std::expected<std::unique_ptr<StageFilterPair>, std::string_view> make_pair() {
    auto coefficients = half_band_coefficients(N);
    if (!coefficients) {
        return std::unexpected(coefficients.error());
    }
    return std::make_unique<HalfBandFilterPair<N>>(
        std::span<const float, N>(coefficients->data(), N));
}

}  // namespace

// Maps the runtime order onto one of the four template instances; any other order fails here
// before any design work.
std::expected<std::unique_ptr<StageFilterPair>, std::string_view> make_stage_filter_pair(
    std::uint32_t order) {
    switch (order) {
        case 6:
            return make_pair<6>();
        case 8:
            return make_pair<8>();
        case 10:
            return make_pair<10>();
        case 12:
            return make_pair<12>();
        default:
            return std::unexpected(std::string_view("unsupported oversampling filter order"));
    }
}

}  // namespace kestrane

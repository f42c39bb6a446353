#pragma once
// Exponential, logarithm and the functions built on them, in double precision
// and accurate to a few units in the last place. The C libraries differ a lot
// in speed (mingw's powf and logf cost an order of magnitude more than
// glibc's), so the clip curves use these instead; they also make the Windows
// and Linux builds compute the same bits.

#include <bit>
#include <cstdint>
#include <limits>

namespace kestrane::fast_math {

namespace detail {

// 2^(j/32), correctly rounded.
inline constexpr double kExp2Table[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};

// ln 2 split so that k * kLn2Hi is exact for |k| < 2^20.
inline constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
inline constexpr double kLn2Lo = 0x1.ef35793c7673p-45;
inline constexpr double kLn2 = 0x1.62e42fefa39efp-1;

}  // namespace detail

/// e^x: x = (32 k + j) ln2 / 32 + r with |r| <= ln2 / 64, e^x = 2^k * 2^(j/32) * e^r,
/// e^r by its Taylor polynomial of degree 6. Below -745 gives 0, above 709 gives +inf.
inline double exp(double x) {
    if (!(x > -745.0)) {
        return x != x ? x : 0.0;
    }
    if (x > 709.0) {
        return std::numeric_limits<double>::infinity();
    }
    const double scaled = x * (32.0 / detail::kLn2);
    // Round to nearest by the 1.5 * 2^52 shift.
    const double shifted = scaled + 0x1.8p52;
    const double kd = shifted - 0x1.8p52;
    const auto k = static_cast<std::int64_t>(kd);
    const double r = (x - kd * (detail::kLn2Hi / 32.0)) - kd * (detail::kLn2Lo / 32.0);
    const double p =
        1.0 + r * (1.0 + r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0 +
                                                          r * (1.0 / 120.0 + r * (1.0 / 720.0))))));
    const std::int64_t j = k & 31;
    const std::int64_t e = (k - j) / 32;
    // Two factors of 2^(e/2) keep the scale finite down to the subnormal range.
    const std::int64_t e1 = e / 2;
    const std::int64_t e2 = e - e1;
    const double s1 = std::bit_cast<double>(static_cast<std::uint64_t>(e1 + 1023) << 52);
    const double s2 = std::bit_cast<double>(static_cast<std::uint64_t>(e2 + 1023) << 52);
    return ((detail::kExp2Table[j] * p) * s1) * s2;
}

/// ln x for x > 0: x = 2^e * m with m in [sqrt(1/2), sqrt(2)), s = (m - 1) / (m + 1),
/// ln m = 2 atanh(s) = 2s (1 + s^2/3 + s^4/5 + ... + s^20/21). ln 0 = -inf, ln of a
/// negative number or NaN is NaN, ln inf = inf.
inline double log(double x) {
    if (!(x > 0.0) || x == std::numeric_limits<double>::infinity()) {
        if (x == 0.0) {
            return -std::numeric_limits<double>::infinity();
        }
        return x > 0.0 ? x : std::numeric_limits<double>::quiet_NaN();
    }
    std::int64_t e = 0;
    auto bits = std::bit_cast<std::uint64_t>(x);
    if ((bits >> 52) == 0) {  // subnormal
        x *= 0x1p54;
        e -= 54;
        bits = std::bit_cast<std::uint64_t>(x);
    }
    e += static_cast<std::int64_t>(bits >> 52) - 1023;
    double m = std::bit_cast<double>((bits & 0x000fffffffffffffu) | 0x3ff0000000000000u);
    if (m > 1.4142135623730951) {
        m *= 0.5;
        e += 1;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s;
    const double p =
        1.0 / 3 +
        z * (1.0 / 5 +
             z * (1.0 / 7 +
                  z * (1.0 / 9 +
                       z * (1.0 / 11 +
                            z * (1.0 / 13 +
                                 z * (1.0 / 15 +
                                      z * (1.0 / 17 + z * (1.0 / 19 + z * (1.0 / 21)))))))));
    const double two_s = s + s;
    const double ln_m = two_s + two_s * (z * p);
    const auto ed = static_cast<double>(e);
    return ed * detail::kLn2Hi + (ed * detail::kLn2Lo + ln_m);
}

/// x^y for x >= 0 as e^(y ln x); 0^y is 0 for y > 0, 1 for y = 0, inf for y < 0.
inline double pow(double x, double y) {
    if (x == 0.0) {
        return y > 0.0 ? 0.0 : (y == 0.0 ? 1.0 : std::numeric_limits<double>::infinity());
    }
    return exp(y * log(x));
}

/// tanh z: z - z^3/3 near 0, (1 - e^-2|z|) / (1 + e^-2|z|) otherwise, with the sign of z.
inline double tanh(double z) {
    const double a = z < 0.0 ? -z : z;
    double t;
    if (a < 1e-4) {
        t = a - a * a * a * (1.0 / 3.0);
    } else {
        const double e = exp(-2.0 * a);
        t = (1.0 - e) / (1.0 + e);
    }
    return z < 0.0 ? -t : t;
}

/// ln(cosh z): |z| - ln 2 above 20 (the remainder ln(1 + e^-2|z|) is below 5e-18),
/// ln((e^|z| + e^-|z|) / 2) otherwise.
inline double log_cosh(double z) {
    const double a = z < 0.0 ? -z : z;
    if (a > 20.0) {
        return a - detail::kLn2;
    }
    const double e = exp(a);
    return log(0.5 * (e + 1.0 / e));
}

/// Single-precision x^y for x >= 0: the double result rounded once.
inline float powf(float x, float y) {
    return static_cast<float>(pow(static_cast<double>(x), static_cast<double>(y)));
}

/// Single-precision tanh: the double result rounded once.
inline float tanhf(float z) {
    return static_cast<float>(tanh(static_cast<double>(z)));
}

}  // namespace kestrane::fast_math

namespace kestrane::fast_math {

// `exp`, `log` and `tanh` on the lanes of a double vector F (with I its
// signed 64-bit lane type): the same operations lane by lane, so the same
// bits, several samples per instruction. Always inlined, so the wider
// variants compiled for AVX2 never pass vectors across a call without it.
#pragma GCC diagnostic ignored "-Wpsabi"

template <class F, class I>
[[gnu::always_inline]] inline F select_lanes(I mask, F a, F b) {
    return reinterpret_cast<F>((reinterpret_cast<I>(a) & mask) | (reinterpret_cast<I>(b) & ~mask));
}

template <class F, class I>
[[gnu::always_inline]] inline F exp_lanes(F x) {
    constexpr int kLanes = sizeof(F) / sizeof(double);
    const F zero{};
    const I in_range = x > -745.0;
    const I above = x > 709.0;
    const F xc = select_lanes<F, I>(in_range & ~above, x, zero);
    const F scaled = xc * (32.0 / detail::kLn2);
    const F shifted = scaled + 0x1.8p52;
    const F kd = shifted - 0x1.8p52;
    // The integer of kd (|kd| < 2^51) read from the shifted bits.
    const I k = reinterpret_cast<I>(shifted) - reinterpret_cast<I>(zero + 0x1.8p52);
    const F r = (xc - kd * (detail::kLn2Hi / 32.0)) - kd * (detail::kLn2Lo / 32.0);
    const F p =
        1.0 + r * (1.0 + r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0 +
                                                          r * (1.0 / 120.0 + r * (1.0 / 720.0))))));
    const I j = k & 31;
    const I e = (k - j) >> 5;
    const I e1 = (e - (e >> 63)) >> 1;  // e / 2, truncated towards zero
    const I e2 = e - e1;
    const F s1 = reinterpret_cast<F>((e1 + 1023) << 52);
    const F s2 = reinterpret_cast<F>((e2 + 1023) << 52);
    F table;
    for (int l = 0; l < kLanes; ++l) {
        table[l] = detail::kExp2Table[j[l]];
    }
    const F result = ((table * p) * s1) * s2;
    const F out_of_range = select_lanes<F, I>(above, zero + std::numeric_limits<double>::infinity(),
                                              select_lanes<F, I>(x != x, x, zero));
    return select_lanes<F, I>(in_range & ~above, result, out_of_range);
}

template <class F, class I>
[[gnu::always_inline]] inline F log_lanes(F x) {
    const F zero{};
    const F inf = zero + std::numeric_limits<double>::infinity();
    const I special = ~(x > 0.0) | (x == inf);
    const I subnormal = (reinterpret_cast<I>(x) >> 52) == 0;
    const F xs = select_lanes<F, I>(subnormal, x * 0x1p54, x);
    const I bits = reinterpret_cast<I>(xs);
    const I e = ((bits >> 52) - 1023) + (subnormal & -54);
    F m = reinterpret_cast<F>((bits & 0x000fffffffffffff) | 0x3ff0000000000000);
    const I high = m > 1.4142135623730951;
    m = select_lanes<F, I>(high, m * 0.5, m);
    const I eh = e - high;
    const F s = (m - 1.0) / (m + 1.0);
    const F z = s * s;
    const F p =
        1.0 / 3 +
        z * (1.0 / 5 +
             z * (1.0 / 7 +
                  z * (1.0 / 9 +
                       z * (1.0 / 11 +
                            z * (1.0 / 13 +
                                 z * (1.0 / 15 +
                                      z * (1.0 / 17 + z * (1.0 / 19 + z * (1.0 / 21)))))))));
    const F two_s = s + s;
    const F ln_m = two_s + two_s * (z * p);
    const F ed = __builtin_convertvector(eh, F);
    const F result = ed * detail::kLn2Hi + (ed * detail::kLn2Lo + ln_m);
    const F special_value = select_lanes<F, I>(
        x == 0.0, zero - inf,
        select_lanes<F, I>(x > 0.0, x, zero + std::numeric_limits<double>::quiet_NaN()));
    return select_lanes<F, I>(special, special_value, result);
}

template <class F, class I>
[[gnu::always_inline]] inline F tanh_lanes(F z) {
    const I negative = z < 0.0;
    const F a = select_lanes<F, I>(negative, -z, z);
    const F e = exp_lanes<F, I>(-2.0 * a);
    const F t = select_lanes<F, I>(a < 1e-4, a - a * a * a * (1.0 / 3.0), (1.0 - e) / (1.0 + e));
    return select_lanes<F, I>(negative, -t, t);
}

}  // namespace kestrane::fast_math

#pragma once
// Two-lane double-precision versions of the exponential and logarithm of
// fast_math.hpp (the same reductions, tables and polynomials, the latter
// evaluated by Estrin's scheme), so the ADAA antiderivative runs two samples
// per instruction on plain SSE2 with short dependency chains.

#include <cstdint>

#include "fast_math.hpp"

namespace kestrane::simd {

using F64x2 = double __attribute__((vector_size(16)));
using I64x2 = std::int64_t __attribute__((vector_size(16)));
using U64x2 = std::uint64_t __attribute__((vector_size(16)));

inline F64x2 splat(double v) {
    return F64x2{v, v};
}

inline F64x2 select(I64x2 mask, F64x2 a, F64x2 b) {
    return reinterpret_cast<F64x2>((reinterpret_cast<I64x2>(a) & mask) |
                                   (reinterpret_cast<I64x2>(b) & ~mask));
}

inline F64x2 abs(F64x2 x) {
    return reinterpret_cast<F64x2>(reinterpret_cast<U64x2>(x) &
                                   U64x2{~(1ull << 63), ~(1ull << 63)});
}

inline F64x2 min(F64x2 a, F64x2 b) {
    return select(a < b, a, b);
}
inline F64x2 max(F64x2 a, F64x2 b) {
    return select(a > b, a, b);
}

/// e^x for x in [-708, 709] (clamped there): as fast_math::exp.
inline F64x2 exp(F64x2 x) {
    namespace d = fast_math::detail;
    x = max(min(x, splat(709.0)), splat(-708.0));
    const F64x2 scaled = x * splat(32.0 / d::kLn2);
    const F64x2 shifted = scaled + splat(0x1.8p52);
    const F64x2 kd = shifted - splat(0x1.8p52);
    const I64x2 k = reinterpret_cast<I64x2>(shifted) - reinterpret_cast<I64x2>(splat(0x1.8p52));
    const F64x2 r = (x - kd * splat(d::kLn2Hi / 32.0)) - kd * splat(d::kLn2Lo / 32.0);
    // Estrin's scheme: short dependency chains, so several samples overlap.
    const F64x2 r2 = r * r;
    const F64x2 p =
        (splat(1.0) + r) +
        r2 * ((splat(0.5) + r * splat(1.0 / 6.0)) +
              r2 * ((splat(1.0 / 24.0) + r * splat(1.0 / 120.0)) + r2 * splat(1.0 / 720.0)));
    const I64x2 j = k & I64x2{31, 31};
    // (k - j) / 32 + 1023 as an exponent field; the bias keeps the shift unsigned.
    const U64x2 biased = reinterpret_cast<U64x2>(k - j + I64x2{32 * 2048, 32 * 2048}) >> 5;
    const U64x2 field = (biased - U64x2{2048 - 1023, 2048 - 1023}) << 52;
    const F64x2 table = F64x2{d::kExp2Table[j[0]], d::kExp2Table[j[1]]};
    return (table * p) * reinterpret_cast<F64x2>(field);
}

/// ln x for normal positive finite x: as fast_math::log.
inline F64x2 log(F64x2 x) {
    namespace d = fast_math::detail;
    const U64x2 bits = reinterpret_cast<U64x2>(x);
    I64x2 e = reinterpret_cast<I64x2>(bits >> 52) - I64x2{1023, 1023};
    F64x2 m = reinterpret_cast<F64x2>((bits & U64x2{0x000fffffffffffffu, 0x000fffffffffffffu}) |
                                      U64x2{0x3ff0000000000000u, 0x3ff0000000000000u});
    const I64x2 big = m > splat(1.4142135623730951);
    m = select(big, m * splat(0.5), m);
    e -= big;
    const F64x2 s = (m - splat(1.0)) / (m + splat(1.0));
    const F64x2 z = s * s;
    // 1/3 + z/5 + ... + z^9/21 by Estrin's scheme.
    const F64x2 z2 = z * z;
    const F64x2 z4 = z2 * z2;
    const F64x2 z8 = z4 * z4;
    const F64x2 q0 =
        (splat(1.0 / 3) + z * splat(1.0 / 5)) + z2 * (splat(1.0 / 7) + z * splat(1.0 / 9));
    const F64x2 q1 =
        (splat(1.0 / 11) + z * splat(1.0 / 13)) + z2 * (splat(1.0 / 15) + z * splat(1.0 / 17));
    const F64x2 p = (q0 + z4 * q1) + z8 * (splat(1.0 / 19) + z * splat(1.0 / 21));
    const F64x2 two_s = s + s;
    const F64x2 ln_m = two_s + two_s * (z * p);
    // e as a double through the 1.5 * 2^52 bias (|e| < 2^51).
    const F64x2 ed =
        reinterpret_cast<F64x2>(e + reinterpret_cast<I64x2>(splat(0x1.8p52))) - splat(0x1.8p52);
    return ed * splat(d::kLn2Hi) + (ed * splat(d::kLn2Lo) + ln_m);
}

/// x^y for normal positive x.
inline F64x2 pow(F64x2 x, F64x2 y) {
    return exp(y * log(x));
}

/// ln(cosh z) for z >= 0: z - ln 2 above 20, ln((e^z + e^-z) / 2) below.
inline F64x2 log_cosh(F64x2 z) {
    const F64x2 e = exp(min(z, splat(20.0)));
    const F64x2 near = log(splat(0.5) * (e + splat(1.0) / e));
    return select(z > splat(20.0), z - splat(fast_math::detail::kLn2), near);
}

}  // namespace kestrane::simd

#pragma once
// Two-lane double-precision exponential and logarithm, accurate to a few
// units in the last place, for the ADAA antiderivatives: two samples per
// instruction on plain SSE2, table-driven reductions and short polynomials
// evaluated by Estrin's scheme, so that successive samples overlap.

#include <cstdint>

#include "fast_math.hpp"

namespace kestrane::simd {

namespace detail {

// For c_i = 1 + i / 64: 1 / c_i and ln c_i, correctly rounded.
inline constexpr double kLogInvCenter[64] = {
    0x1.0000000000000p+0, 0x1.f81f81f81f820p-1, 0x1.f07c1f07c1f08p-1, 0x1.e9131abf0b767p-1,
    0x1.e1e1e1e1e1e1ep-1, 0x1.dae6076b981dbp-1, 0x1.d41d41d41d41dp-1, 0x1.cd85689039b0bp-1,
    0x1.c71c71c71c71cp-1, 0x1.c0e070381c0e0p-1, 0x1.bacf914c1bad0p-1, 0x1.b4e81b4e81b4fp-1,
    0x1.af286bca1af28p-1, 0x1.a98ef606a63bep-1, 0x1.a41a41a41a41ap-1, 0x1.9ec8e951033d9p-1,
    0x1.999999999999ap-1, 0x1.948b0fcd6e9e0p-1, 0x1.8f9c18f9c18fap-1, 0x1.8acb90f6bf3aap-1,
    0x1.8618618618618p-1, 0x1.8181818181818p-1, 0x1.7d05f417d05f4p-1, 0x1.78a4c8178a4c8p-1,
    0x1.745d1745d1746p-1, 0x1.702e05c0b8170p-1, 0x1.6c16c16c16c17p-1, 0x1.6816816816817p-1,
    0x1.642c8590b2164p-1, 0x1.6058160581606p-1, 0x1.5c9882b931057p-1, 0x1.58ed2308158edp-1,
    0x1.5555555555555p-1, 0x1.51d07eae2f815p-1, 0x1.4e5e0a72f0539p-1, 0x1.4afd6a052bf5bp-1,
    0x1.47ae147ae147bp-1, 0x1.446f86562d9fbp-1, 0x1.4141414141414p-1, 0x1.3e22cbce4a902p-1,
    0x1.3b13b13b13b14p-1, 0x1.3813813813814p-1, 0x1.3521cfb2b78c1p-1, 0x1.323e34a2b10bfp-1,
    0x1.2f684bda12f68p-1, 0x1.2c9fb4d812ca0p-1, 0x1.29e4129e4129ep-1, 0x1.27350b8812735p-1,
    0x1.2492492492492p-1, 0x1.21fb78121fb78p-1, 0x1.1f7047dc11f70p-1, 0x1.1cf06ada2811dp-1,
    0x1.1a7b9611a7b96p-1, 0x1.1811811811812p-1, 0x1.15b1e5f75270dp-1, 0x1.135c81135c811p-1,
    0x1.1111111111111p-1, 0x1.0ecf56be69c90p-1, 0x1.0c9714fbcda3bp-1, 0x1.0a6810a6810a7p-1,
    0x1.0842108421084p-1, 0x1.0624dd2f1a9fcp-1, 0x1.0410410410410p-1, 0x1.0204081020408p-1,
};
inline constexpr double kLogCenter[64] = {
    0x0.0p+0,
    0x1.fc0a8b0fc03e4p-7,
    0x1.f829b0e783300p-6,
    0x1.77458f632dcfcp-5,
    0x1.f0a30c01162a6p-5,
    0x1.341d7961bd1d1p-4,
    0x1.6f0d28ae56b4cp-4,
    0x1.a926d3a4ad563p-4,
    0x1.e27076e2af2e6p-4,
    0x1.0d77e7cd08e59p-3,
    0x1.29552f81ff523p-3,
    0x1.44d2b6ccb7d1ep-3,
    0x1.5ff3070a793d4p-3,
    0x1.7ab890210d909p-3,
    0x1.9525a9cf456b4p-3,
    0x1.af3c94e80bff3p-3,
    0x1.c8ff7c79a9a22p-3,
    0x1.e27076e2af2e6p-3,
    0x1.fb9186d5e3e2bp-3,
    0x1.0a324e27390e3p-2,
    0x1.1675cababa60ep-2,
    0x1.22941fbcf7966p-2,
    0x1.2e8e2bae11d31p-2,
    0x1.3a64c556945eap-2,
    0x1.4618bc21c5ec2p-2,
    0x1.51aad872df82dp-2,
    0x1.5d1bdbf5809cap-2,
    0x1.686c81e9b14afp-2,
    0x1.739d7f6bbd007p-2,
    0x1.7eaf83b82afc3p-2,
    0x1.89a3386c1425bp-2,
    0x1.947941c2116fbp-2,
    0x1.9f323ecbf984cp-2,
    0x1.a9cec9a9a084ap-2,
    0x1.b44f77bcc8f63p-2,
    0x1.beb4d9da71b7cp-2,
    0x1.c8ff7c79a9a22p-2,
    0x1.d32fe7e00ebd5p-2,
    0x1.dd46a04c1c4a1p-2,
    0x1.e744261d68788p-2,
    0x1.f128f5faf06edp-2,
    0x1.faf588f78f31fp-2,
    0x1.02552a5a5d0ffp-1,
    0x1.0723e5c1cdf40p-1,
    0x1.0be72e4252a83p-1,
    0x1.109f39e2d4c97p-1,
    0x1.154c3d2f4d5eap-1,
    0x1.19ee6b467c96fp-1,
    0x1.1e85f5e7040d0p-1,
    0x1.23130d7bebf43p-1,
    0x1.2795e1289b11bp-1,
    0x1.2c0e9ed448e8cp-1,
    0x1.307d7334f10bep-1,
    0x1.34e289d9ce1d3p-1,
    0x1.393e0d3562a1ap-1,
    0x1.3d9026a7156fbp-1,
    0x1.41d8fe84672aep-1,
    0x1.4618bc21c5ec2p-1,
    0x1.4a4f85db03ebbp-1,
    0x1.4e7d811b75bb1p-1,
    0x1.52a2d265bc5abp-1,
    0x1.56bf9d5b3f399p-1,
    0x1.5ad404c359f2dp-1,
    0x1.5ee02a9241675p-1,
};
}  // namespace detail

using F64x2 = double __attribute__((vector_size(16)));
using I64x2 = std::int64_t __attribute__((vector_size(16)));
using U64x2 = std::uint64_t __attribute__((vector_size(16)));

namespace detail {

// The exponential and logarithm for any lane count, written once: the
// two-lane SSE2 versions below and the four-lane AVX2 ones (run only where the
// processor has AVX2) compute the same bits lane by lane. Always inlined, so
// the four-lane ones never pass vectors across a call without AVX (the ABI
// note GCC gives for their signatures does not apply; it comes at the end of
// the translation unit, so it is switched off for the includer).
#pragma GCC diagnostic ignored "-Wpsabi"
template <class F, class I, class U>
[[gnu::always_inline]] inline F select_lanes(I mask, F a, F b) {
    return reinterpret_cast<F>((reinterpret_cast<I>(a) & mask) | (reinterpret_cast<I>(b) & ~mask));
}

template <class F, class I, class U>
[[gnu::always_inline]] inline F min_lanes(F a, F b) {
    return select_lanes<F, I, U>(a < b, a, b);
}

template <class F, class I, class U>
[[gnu::always_inline]] inline F max_lanes(F a, F b) {
    return select_lanes<F, I, U>(a > b, a, b);
}

template <class F, class I, class U>
[[gnu::always_inline]] inline F exp_lanes(F x) {
    namespace d = fast_math::detail;
    constexpr int kLanes = sizeof(F) / sizeof(double);
    const F zero{};
    x = max_lanes<F, I, U>(min_lanes<F, I, U>(x, zero + 709.0), zero - 708.0);
    const F scaled = x * (32.0 / d::kLn2);
    const F shifted = scaled + 0x1.8p52;
    const F kd = shifted - 0x1.8p52;
    const I k = reinterpret_cast<I>(shifted) - reinterpret_cast<I>(zero + 0x1.8p52);
    const F r = (x - kd * (d::kLn2Hi / 32.0)) - kd * (d::kLn2Lo / 32.0);
    // Estrin's scheme: short dependency chains, so several samples overlap.
    const F r2 = r * r;
    const F p = ((zero + 1.0) + r) +
                r2 * (((zero + 0.5) + r * (1.0 / 6.0)) +
                      r2 * (((zero + 1.0 / 24.0) + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0)));
    const I j = k & 31;
    // (k - j) / 32 + 1023 as an exponent field; the bias keeps the shift unsigned.
    const U biased = reinterpret_cast<U>(k - j + 32 * 2048) >> 5;
    const U field = (biased - (2048 - 1023)) << 52;
    F table;
    for (int l = 0; l < kLanes; ++l) {
        table[l] = d::kExp2Table[j[l]];
    }
    return (table * p) * reinterpret_cast<F>(field);
}

template <class F, class I, class U>
[[gnu::always_inline]] inline F log_lanes(F x) {
    namespace d = fast_math::detail;
    constexpr int kLanes = sizeof(F) / sizeof(double);
    const F zero{};
    const U bits = reinterpret_cast<U>(x);
    I e = reinterpret_cast<I>(bits >> 52) - 1023;
    F m = reinterpret_cast<F>((bits & 0x000fffffffffffffu) | 0x3ff0000000000000u);
    const I high = m >= 2.0 - 1.0 / 128.0;
    m = select_lanes<F, I, U>(high, m * 0.5, m);
    e -= high;
    // i = round((m - 1) * 64) through the 1.5 * 2^52 shift.
    const F shifted = (m - 1.0) * 64.0 + 0x1.8p52;
    const I index = reinterpret_cast<I>(shifted) - reinterpret_cast<I>(zero + 0x1.8p52);
    const F c = (shifted - 0x1.8p52) * (1.0 / 64.0) + 1.0;
    F inv_c;
    F log_c;
    for (int l = 0; l < kLanes; ++l) {
        inv_c[l] = kLogInvCenter[index[l]];
        log_c[l] = kLogCenter[index[l]];
    }
    const F r = (m - c) * inv_c;
    const F r2 = r * r;
    const F r4 = r2 * r2;
    const F p = (r + r2 * ((zero - 0.5) + r * (1.0 / 3.0))) +
                r4 * (((zero - 0.25) + r * 0.2) + r2 * ((zero - 1.0 / 6.0) + r * (1.0 / 7.0)));
    // e as a double through the 1.5 * 2^52 bias (|e| < 2^51).
    const F ed = reinterpret_cast<F>(e + reinterpret_cast<I>(zero + 0x1.8p52)) - 0x1.8p52;
    return ed * d::kLn2Hi + ((ed * d::kLn2Lo + log_c) + p);
}

}  // namespace detail

inline F64x2 splat(double v) {
    return F64x2{v, v};
}

inline F64x2 select(I64x2 mask, F64x2 a, F64x2 b) {
    return detail::select_lanes<F64x2, I64x2, U64x2>(mask, a, b);
}

inline F64x2 abs(F64x2 x) {
    return reinterpret_cast<F64x2>(reinterpret_cast<U64x2>(x) &
                                   U64x2{~(1ull << 63), ~(1ull << 63)});
}

inline F64x2 min(F64x2 a, F64x2 b) {
    return detail::min_lanes<F64x2, I64x2, U64x2>(a, b);
}
inline F64x2 max(F64x2 a, F64x2 b) {
    return detail::max_lanes<F64x2, I64x2, U64x2>(a, b);
}

/// e^x for x in [-708, 709] (clamped there): x = (32 k + j) ln2 / 32 + r,
/// e^x = 2^k * 2^(j/32) * e^r, e^r by its Taylor polynomial of degree 6.
inline F64x2 exp(F64x2 x) {
    return detail::exp_lanes<F64x2, I64x2, U64x2>(x);
}

/// ln x for normal positive finite x: x = 2^e * m with m in [1 - 1/128,
/// 2 - 1/128), c_i = 1 + i / 64 the nearest of 64 centres; with
/// r = (m - c_i) / c_i (|r| <= 1/128, m - c_i exact) ln x = e ln 2 + ln c_i +
/// ln(1 + r), the last by its Taylor polynomial of degree 7 (error below
/// 2e-18). ln 1 is exactly 0.
inline F64x2 log(F64x2 x) {
    return detail::log_lanes<F64x2, I64x2, U64x2>(x);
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

/// Four lanes (AVX2). Only for functions compiled with KESTRANE_AVX2 and
/// called where `has_avx2()` holds.
#define KESTRANE_AVX2 __attribute__((target("avx2")))
using F64x4 = double __attribute__((vector_size(32)));
using I64x4 = std::int64_t __attribute__((vector_size(32)));
using U64x4 = std::uint64_t __attribute__((vector_size(32)));

/// Whether the processor (and the system) runs AVX2 code; fixed at start-up.
inline const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace kestrane::simd

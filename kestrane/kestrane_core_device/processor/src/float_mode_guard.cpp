/*
 * Reads and writes the x86-64 SSE control register for FloatModeGuard; on other targets the mode
 * reads as 0 and writes do nothing.
 */
#include "kestrane_processor/float_mode_guard.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define KESTRANE_HAS_MXCSR 1
#endif

namespace kestrane {

std::uint32_t FloatModeGuard::read_mode() {
#ifdef KESTRANE_HAS_MXCSR
    return _mm_getcsr();
#else
    return 0;
#endif
}

void FloatModeGuard::write_mode([[maybe_unused]] std::uint32_t mode) {
#ifdef KESTRANE_HAS_MXCSR
    _mm_setcsr(mode);
#endif
}

}  // namespace kestrane

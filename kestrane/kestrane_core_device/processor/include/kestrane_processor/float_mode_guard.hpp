#pragma once
// Runs a scope with denormal results flushed to zero and denormal inputs
// treated as zero (x86-64 MXCSR bits FTZ 0x8000 and DAZ 0x0040), and puts the
// caller's mode back on every way out, unwinding included. Denormals would
// otherwise slow the filters' decaying tails by orders of magnitude.

#include <cstdint>

namespace kestrane {

class FloatModeGuard {
  public:
    static constexpr std::uint32_t kFlushDenormals = 0x8040;

    FloatModeGuard() : saved_(read_mode()) {
        const std::uint32_t wanted = saved_ | kFlushDenormals;
        if (wanted != saved_)
            write_mode(wanted);
    }
    ~FloatModeGuard() {
        if (read_mode() != saved_)
            write_mode(saved_);
    }
    FloatModeGuard(const FloatModeGuard&) = delete;
    FloatModeGuard& operator=(const FloatModeGuard&) = delete;

    // The floating-point control word (MXCSR); 0 where there is none.
    static std::uint32_t read_mode();
    static void write_mode(std::uint32_t mode);

  private:
    std::uint32_t saved_;
};

}  // namespace kestrane

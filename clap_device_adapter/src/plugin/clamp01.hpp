#pragma once
// Normalised parameter values live in [0, 1].

namespace kestrane {

// NaN compares false both ways and passes through unchanged; callers that
// must not pass it on check for it themselves.
inline double clamp01(double v) {
    if (v < 0.0)
        return 0.0;
    if (v > 1.0)
        return 1.0;
    return v;
}

}  // namespace kestrane

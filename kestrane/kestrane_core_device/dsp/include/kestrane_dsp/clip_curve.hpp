#pragma once
// The clipper's transfer functions: four memoryless, odd-symmetric curves that
// bound every sample to [-1, 1], their antiderivatives, and first-order
// antiderivative anti-aliasing (ADAA), which replaces the curve by the
// difference quotient of its antiderivative between successive samples.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrane {

/// Shape codes stored in `ClipCurve::shape`. The Type parameter's index maps
/// to them as 0 "Hard Clip" -> 0, 1 "Soft Knee" -> 2, 2 "Curve" -> 3,
/// 3 "Linear Slope" -> 1.
enum class ClipShape : std::uint8_t { HardClip = 0, LinearSlope = 1, SoftKnee = 2, Curve = 3 };

/// Type index from the normalised Type: the nearest integer to 3 * clamp(type, 0, 1),
/// halves away from zero (1/6 gives 1, 1/2 gives 2). NaN counts as 0.
int clip_type_index(double type);

/// The shape code of a type index 0..3 (others are limited to that range).
ClipShape clip_shape_of_type_index(int type_index);

/// The constants of one curve; a small value type, one per base-rate sample.
/// g is the saturation in dB (0..12) and h the threshold in dB (-24..0) after
/// the coupling rule of `from_controls`.
struct ClipCurve {
    float drive = 1.0f;           ///< 10^(g/20)
    float threshold_gain = 1.0f;  ///< w = 10^(h/20)
    float knee_out_db = 0.0f;     ///< min(g + h, 0) (Linear Slope)
    float slope = 1.0f;           ///< -knee_out_db / max(-h, 1e-6) (Linear Slope)
    float slope_gain = 1.0f;      ///< 10^((knee_out_db - h * slope) / 20) (Linear Slope)
    float knee_level = 1.0f;      ///< min(w * drive, 1) (Soft Knee)
    float knee_exponent = 1.0f;   ///< (1 - w) * drive / (1 - knee_level) (Soft Knee)
    std::uint8_t shape = 0;       ///< a `ClipShape` code

    /// Builds the curve from the normalised Type, Saturation and Threshold
    /// (clamped to [0, 1]; NaN counts as 0). g = 12 * saturation,
    /// h = 24 * threshold - 24; for Soft Knee and Linear Slope, when g + h > 0,
    /// g becomes 12 if h < -12 and -h otherwise, so the drive never lifts the
    /// threshold above full scale. Never fails.
    static ClipCurve from_controls(double type, double saturation, double threshold);

    ClipShape clip_shape() const { return static_cast<ClipShape>(shape); }

    /// The curve c(|x|) with the sign of x (NaN gives NaN), in single precision:
    /// Hard Clip min(t, 1); Linear Slope drive * t up to w, then
    /// min(t^slope * slope_gain, 1); Soft Knee drive * t up to w, then
    /// min(1 - (1 - (t - w) / (1 - w))^knee_exponent * (1 - knee_level), 1);
    /// Curve tanh(drive * t) / tanh(drive). Every curve is 1 above full scale.
    float apply(float x) const;

    /// F(x) = G(|x|), the integral of the curve from 0 to |x|, evaluated in
    /// double precision: ADAA divides differences of F by differences of
    /// samples, which single precision cannot resolve on the plateaus.
    double antiderivative(float x) const;
};

/// Bitwise equality (a curve whose unused knee exponent is NaN still equals itself).
bool same_curve(const ClipCurve& a, const ClipCurve& b);

/// What a caller hands to the block operation: the ADAA switch and one curve
/// per base-rate sample of the block.
struct ClipArgs {
    bool use_adaa = false;
    std::span<const ClipCurve> curves;
};

/// The ADAA memory of one channel: the input of the last sample that went
/// through the clip stage, and its antiderivative under the curve it was last
/// evaluated with, so that each sample costs one antiderivative, not two.
struct AdaaState {
    float x1 = 0.0f;       ///< the previous clip-stage input
    double f1 = 0.0;       ///< F(x1) under `f1_curve`, when `f1_valid`
    ClipCurve f1_curve{};  ///< (F(0) = 0 under every curve)
    bool f1_valid = true;

    float previous() const { return x1; }

    /// Back to a previous sample of 0.
    void reset() { *this = AdaaState{}; }

    /// Sets the previous sample (its antiderivative is worked out on use).
    void set_previous(float x) {
        x1 = x;
        f1_valid = false;
    }
};

namespace detail {
/// `clip_block` on `channels` (1 or 2) interleaved channels (frame-major),
/// each with its own ADAA state; curve i covers samples_per_curve frames.
void clip_interleaved(std::span<float> block, std::size_t channels,
                      const std::optional<ClipArgs>& args, std::size_t samples_per_curve,
                      AdaaState* const* states);
}  // namespace detail

/// Clips a block of oversampled samples in place. Curve i of `args->curves`
/// applies to samples i * s .. (i + 1) * s - 1 with s = samples_per_curve
/// (0 counts as 1); samples beyond the curves given stay untouched. Without
/// args the block and the state stay untouched.
/// With ADAA, for each sample x after x1 (the state's previous sample):
/// y = apply((x1 + x) / 2) if |x - x1| < 1e-6, else (F(x) - F(x1)) / (x - x1)
/// formed in double precision and rounded once, both antiderivatives under the
/// current sample's curve. Without ADAA y = apply(x). Either way x becomes the
/// previous sample.
void clip_block(std::span<float> block, const std::optional<ClipArgs>& args,
                std::size_t samples_per_curve, AdaaState& state);

}  // namespace kestrane

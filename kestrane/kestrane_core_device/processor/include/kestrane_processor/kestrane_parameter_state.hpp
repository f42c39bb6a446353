#pragma once
// The record through which the clipper device (main thread) and every
// processor it makes (audio thread) share the eight normalised parameter
// values and the oversampling settings. Every field is its own atomic cell,
// read and written whole with relaxed ordering: the last store wins per field,
// nobody ever waits, and no consistency across fields is promised.

#include <atomic>
#include <cstdint>

namespace kestrane {

namespace param_ids {
inline constexpr std::uint32_t kInputGain = 1;
inline constexpr std::uint32_t kOutputGain = 2;
inline constexpr std::uint32_t kType = 3;
inline constexpr std::uint32_t kSaturation = 4;
inline constexpr std::uint32_t kThreshold = 5;
inline constexpr std::uint32_t kCeiling = 6;
inline constexpr std::uint32_t kDryWet = 7;
inline constexpr std::uint32_t kCeilingEnabled = 8;
}  // namespace param_ids

// One machine word shared between threads without ordering.
template <class T>
class RelaxedCell {
  public:
    static_assert(std::atomic<T>::is_always_lock_free);

    explicit RelaxedCell(T value) : value_(value) {}

    T load() const { return value_.load(std::memory_order_relaxed); }
    void store(T value) { value_.store(value, std::memory_order_relaxed); }

  private:
    std::atomic<T> value_;
};

enum class OversamplingMode : std::uint32_t { Off = 0, Balanced = 1, Quality = 2, Custom = 3 };

// The oversampling settings as plain values.
struct OversamplingSettingsValue {
    std::uint32_t mode = static_cast<std::uint32_t>(OversamplingMode::Balanced);
    std::uint32_t custom_factor = 8;  // 2, 8, 32, 64, 128 or 256
    std::uint32_t filter_order = 8;   // 6, 8, 10 or 12
    bool adaa_enabled = true;

    bool operator==(const OversamplingSettingsValue&) const = default;
};

struct OversamplingSettings {
    RelaxedCell<std::uint32_t> mode{static_cast<std::uint32_t>(OversamplingMode::Balanced)};
    RelaxedCell<std::uint32_t> custom_factor{8};
    RelaxedCell<std::uint32_t> filter_order{8};
    RelaxedCell<bool> adaa_enabled{true};

    // Each field read on its own: a concurrent change may show in some of
    // them and not yet in others.
    OversamplingSettingsValue load_each() const {
        return {mode.load(), custom_factor.load(), filter_order.load(), adaa_enabled.load()};
    }
};

// The member holding parameter `id` in a record that names the eight
// parameters (the shared state's cells, a processor's local controls); null
// for an id outside 1 to 8.
template <class Record>
auto parameter_field(Record& r, std::uint32_t id) -> decltype(&r.input_gain) {
    switch (id) {
        case param_ids::kInputGain:
            return &r.input_gain;
        case param_ids::kOutputGain:
            return &r.output_gain;
        case param_ids::kType:
            return &r.type;
        case param_ids::kSaturation:
            return &r.saturation;
        case param_ids::kThreshold:
            return &r.threshold;
        case param_ids::kCeiling:
            return &r.ceiling;
        case param_ids::kDryWet:
            return &r.dry_wet;
        case param_ids::kCeilingEnabled:
            return &r.ceiling_enabled;
        default:
            return nullptr;
    }
}

struct KestraneParameterState {
    RelaxedCell<double> input_gain{0.25};
    RelaxedCell<double> output_gain{0.75};
    RelaxedCell<double> type{1.0 / 3.0};
    RelaxedCell<double> saturation{0.0};
    RelaxedCell<double> threshold{0.875};
    RelaxedCell<double> dry_wet{1.0};
    RelaxedCell<double> ceiling_enabled{0.0};
    RelaxedCell<double> ceiling{119.0 / 120.0};  // -0.1 dB
    OversamplingSettings oversampling;

    // The cell of a parameter id, or null for an id outside 1 to 8.
    RelaxedCell<double>* parameter(std::uint32_t id) { return parameter_field(*this, id); }
    const RelaxedCell<double>* parameter(std::uint32_t id) const {
        return const_cast<KestraneParameterState*>(this)->parameter(id);
    }
};

}  // namespace kestrane

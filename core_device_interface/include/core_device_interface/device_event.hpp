#pragma once
// The events a processor receives for one block and the parameter values it
// reports back. Every event carries its sample time: frames from the start of
// the block its list belongs to.

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

namespace kestrane {

// A parameter value or gesture.
struct ParamEvent {
    static constexpr std::uint32_t kValue = 0;
    static constexpr std::uint32_t kGestureBegin = 2;
    static constexpr std::uint32_t kGestureEnd = 3;

    std::uint32_t kind = kValue;
    std::uint32_t time = 0;
    std::uint32_t param_id = 0;
    double value = 0.0;  // normalised; meaningful for kValue only

    bool operator==(const ParamEvent&) const = default;
};

// A note on or off. Kinds 2 and up are reserved for further note and MIDI
// forms; a processor only needs their sample time.
struct NoteEvent {
    static constexpr std::uint8_t kNoteOn = 0;
    static constexpr std::uint8_t kNoteOff = 1;

    std::uint8_t kind = kNoteOn;
    std::uint8_t channel = 0;  // 0 to 15
    std::uint8_t key = 0;      // 0 to 127
    std::uint16_t port_index = 0;
    std::uint32_t time = 0;
    std::int32_t note_id = -1;
    double velocity = 0.0;  // 0 to 1

    bool operator==(const NoteEvent&) const = default;
};

// The reserved form of note kinds 6 and up: a kind byte, 16 bits of payload
// and a sample time. Nothing in this system produces it.
struct NoteExtEvent {
    std::uint8_t kind = 6;
    std::uint16_t payload = 0;
    std::uint32_t time = 0;

    bool operator==(const NoteExtEvent&) const = default;
};

class DeviceEvent {
  public:
    DeviceEvent(ParamEvent event) : event_(event) {}
    DeviceEvent(NoteEvent event) : event_(event) {}
    DeviceEvent(NoteExtEvent event) : event_(event) {}

    std::uint32_t time() const {
        return std::visit([](const auto& e) { return e.time; }, event_);
    }
    // A copy with the sample time replaced.
    DeviceEvent with_time(std::uint32_t time) const {
        DeviceEvent copy = *this;
        std::visit([time](auto& e) { e.time = time; }, copy.event_);
        return copy;
    }

    const ParamEvent* param() const { return std::get_if<ParamEvent>(&event_); }
    const NoteEvent* note() const { return std::get_if<NoteEvent>(&event_); }
    const NoteExtEvent* note_ext() const { return std::get_if<NoteExtEvent>(&event_); }

    bool operator==(const DeviceEvent&) const = default;

  private:
    std::variant<ParamEvent, NoteEvent, NoteExtEvent> event_;
};

// A parameter value a processor applied from its input events.
struct ParamChange {
    double value = 0.0;  // normalised
    std::uint32_t param_id = 0;

    bool operator==(const ParamChange&) const = default;
};

// Records of the two further per-activation event lists, whose roles this
// system does not use: the adapter clears them and passes them on.
template <std::size_t N>
struct OpaqueEventRecord {
    std::array<std::byte, N> bytes{};
};
using OpaqueEventRecord24 = OpaqueEventRecord<24>;
using OpaqueEventRecord16 = OpaqueEventRecord<16>;

}  // namespace kestrane

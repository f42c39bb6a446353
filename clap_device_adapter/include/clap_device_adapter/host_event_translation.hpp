#pragma once
// Turns one CLAP input event of a process call or an active parameter flush
// into at most one device event. Runs on the audio thread: allocates nothing,
// takes no lock, logs only at debug level.

#include <cstdint>
#include <optional>
#include <vector>

#include "clap_device_adapter/clap_abi.hpp"
#include "clap_device_adapter/param_state_table.hpp"
#include "core_device_interface/device_event.hpp"

namespace kestrane {

// The note ids of sounding notes, per activation, so that a note off without
// an id finds the id of its note on. Entry of (port p, channel c, key k):
// p * 2048 + c * 128 + k; -1 when no note sounds there.
class NoteIdTable {
  public:
    static constexpr std::size_t kEntriesPerPort = 16 * 128;

    explicit NoteIdTable(std::uint64_t note_input_ports);

    // The next generated id: counter + 1 each time, held at INT32_MAX, never
    // below 1.
    std::int32_t next_id();
    // The entry index, or nothing when the address lies outside the table.
    std::optional<std::size_t> index(std::int64_t port, std::int64_t channel,
                                     std::int64_t key) const;

    std::vector<std::int32_t> entries;
    std::int32_t counter = 1;
    std::uint64_t note_input_ports = 0;
};

// Note on, note off, MIDI and parameter value events of the core event space;
// anything else gives nothing. A parameter value is recorded as the host's
// value in `params` and passed on only when its id is one of the instance's
// parameters and the value is a finite number.
std::optional<DeviceEvent> translate_host_event(const clap_event_header& event, NoteIdTable& notes,
                                                ParamStateTable& params);

}  // namespace kestrane

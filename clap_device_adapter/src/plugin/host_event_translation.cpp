/*
 * Turns CLAP input events from the core event space into device events: note on/off, MIDI note
 * messages and parameter values; everything else is dropped. NoteIdTable remembers the note id
 * sounding on each port, channel and key, so a note-off without a host id can be paired with its
 * note-on. Parameter values are recorded in ParamStateTable before they are forwarded.
 */
#include "clap_device_adapter/host_event_translation.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "clap_device_adapter/processing_log_targets.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {
namespace {

// Copies the event's record out of the host's memory, refusing a record the
// host made shorter than its type.
template <class Record>
std::optional<Record> read_record(const clap_event_header& event) {
    if (event.size < sizeof(Record))
        return std::nullopt;
    Record record;
    // The record is copied out byte by byte after the size check, rather than read in place from
    // the host's buffer.
    std::memcpy(&record, &event, sizeof record);
    return record;
}

bool note_fields_valid(const clap_event_note& e) {
    // Keeps channel and key within 0..255 so the uint8 casts in note_event cannot wrap;
    // NoteIdTable has narrower limits and simply finds no slot beyond them.
    return e.port_index >= 0 && e.channel >= 0 && e.key >= 0 && e.channel <= 255 && e.key <= 255;
}

NoteEvent note_event(std::uint8_t kind, const clap_event_note& e, std::int32_t note_id) {
    return NoteEvent{kind,
                     static_cast<std::uint8_t>(e.channel),
                     static_cast<std::uint8_t>(e.key),
                     static_cast<std::uint16_t>(e.port_index),
                     e.header.time,
                     note_id,
                     e.velocity};
}

std::optional<DeviceEvent> note_on(const clap_event_note& e, NoteIdTable& notes) {
    if (!note_fields_valid(e))
        return std::nullopt;
    // A negative host id means none was given, so one is generated; a repeated note-on on the same
    // slot overwrites the earlier id.
    const std::int32_t id = e.note_id < 0 ? notes.next_id() : e.note_id;
    if (const auto i = notes.index(e.port_index, e.channel, e.key))
        notes.entries[*i] = id;
    return note_event(NoteEvent::kNoteOn, e, id);
}

std::optional<DeviceEvent> note_off(const clap_event_note& e, NoteIdTable& notes) {
    if (!note_fields_valid(e))
        return std::nullopt;
    const auto i = notes.index(e.port_index, e.channel, e.key);
    std::int32_t id = e.note_id;
    // Without a host id, the off takes the remembered id and clears the slot, and it is dropped
    // when nothing is remembered. With a host id, the slot is cleared only on a match: after an on
    // with id 5 at key 60, an off with id 4 sends 4 and leaves 5 in place.
    if (id < 0) {
        if (!i || notes.entries[*i] == -1)
            return std::nullopt;
        id = std::exchange(notes.entries[*i], -1);
    } else if (i && notes.entries[*i] == id) {
        notes.entries[*i] = -1;
    }
    return note_event(NoteEvent::kNoteOff, e, id);
}

std::optional<DeviceEvent> midi(const clap_event_midi& e, NoteIdTable& notes) {
    const std::uint8_t status = e.data[0] & 0xF0;
    const auto channel = static_cast<std::uint8_t>(e.data[0] & 0x0F);
    const auto key = static_cast<std::uint8_t>(std::min<int>(e.data[1], 127));
    // Data bytes are capped at 127 and velocity is scaled to 0..1, so 100 gives about 0.787.
    const double velocity = std::min<int>(e.data[2], 127) / 127.0;
    const auto i = notes.index(e.port_index, channel, key);
    const auto make = [&](std::uint8_t kind, std::int32_t id, double v) {
        return DeviceEvent(NoteEvent{kind, channel, key, e.port_index, e.header.time, id, v});
    };
    // A note-on with velocity 0 counts as a note-off and is sent with velocity 0; a real note-off
    // keeps its release velocity.
    const bool off = status == 0x80 || (status == 0x90 && e.data[2] == 0);
    if (off) {
        if (!i || notes.entries[*i] == -1)
            return std::nullopt;
        const std::int32_t id = std::exchange(notes.entries[*i], -1);
        return make(NoteEvent::kNoteOff, id, status == 0x80 ? velocity : 0.0);
    }
    if (status == 0x90) {
        const std::int32_t id = notes.next_id();
        if (i)
            notes.entries[*i] = id;
        return make(NoteEvent::kNoteOn, id, velocity);
    }
    // Other statuses, such as controllers or pitch bend, produce no event.
    return std::nullopt;
}

std::optional<DeviceEvent> param_value(const clap_event_param_value& e, ParamStateTable& params) {
    if (e.param_id == CLAP_INVALID_ID)
        return std::nullopt;
    // Refused for an id the instance does not list (a standard instance must
    // not reach the Pro parameters) and for a value that is not a number.
    if (!params.record_host_value(e.param_id, e.value))
        return std::nullopt;
    KLOG_DEBUG(log_target::kAudioProcessor,
               "Mapped CLAP ParamValue: param_id={}, value={}, sample_offset={}", e.param_id,
               e.value, e.header.time);
    return DeviceEvent(ParamEvent{ParamEvent::kValue, e.header.time, e.param_id, e.value});
}

}  // namespace

// Every slot starts at -1, meaning no note is sounding.
NoteIdTable::NoteIdTable(std::uint64_t ports)
    : entries(static_cast<std::size_t>(ports) * kEntriesPerPort, -1), note_input_ports(ports) {}

std::int32_t NoteIdTable::next_id() {
    // Ids start at 1 even when the counter is lower, and stop at INT32_MAX instead of wrapping
    // into the negative range: counter 0 returns 1 and leaves 2.
    const std::int32_t id = std::max(counter, 1);
    counter = id == INT32_MAX ? INT32_MAX : id + 1;
    return id;
}

std::optional<std::size_t> NoteIdTable::index(std::int64_t port, std::int64_t channel,
                                              std::int64_t key) const {
    if (port < 0 || static_cast<std::uint64_t>(port) >= note_input_ports || channel < 0 ||
        channel >= 16 || key < 0 || key >= 128)
        return std::nullopt;
    // For port 1, channel 2, key 60 this gives kEntriesPerPort + 316; the size check below still
    // guards the result.
    const auto i = static_cast<std::size_t>(port) * kEntriesPerPort +
                   static_cast<std::size_t>(channel) * 128 + static_cast<std::size_t>(key);
    if (i >= entries.size())
        return std::nullopt;
    return i;
}

std::optional<DeviceEvent> translate_host_event(const clap_event_header& event, NoteIdTable& notes,
                                                ParamStateTable& params) {
    // Events outside the core space are ignored, and so are unlisted types and records shorter
    // than their type.
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID)
        return std::nullopt;
    switch (event.type) {
        case CLAP_EVENT_NOTE_ON:
            if (auto e = read_record<clap_event_note>(event))
                return note_on(*e, notes);
            break;
        case CLAP_EVENT_NOTE_OFF:
            if (auto e = read_record<clap_event_note>(event))
                return note_off(*e, notes);
            break;
        case CLAP_EVENT_MIDI:
            if (auto e = read_record<clap_event_midi>(event))
                return midi(*e, notes);
            break;
        case CLAP_EVENT_PARAM_VALUE:
            if (auto e = read_record<clap_event_param_value>(event))
                return param_value(*e, params);
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace kestrane

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "clap_device_adapter/host_event_translation.hpp"
#include "processing_rig.hpp"

namespace kestrane {
namespace {

using testing::HostEvents;

struct Translator {
    explicit Translator(std::uint64_t note_ports) : notes(note_ports) {}
    std::optional<DeviceEvent> operator()(const HostEvents& events, std::size_t i = 0) {
        return translate_host_event(*events.list()->get(events.list(), static_cast<uint32_t>(i)),
                                    notes, table);
    }
    NoteIdTable notes;
    ParamStateTable table{std::vector<std::uint32_t>{1, 2, 4, 5, 7}};
};

const NoteEvent& note_of(const std::optional<DeviceEvent>& e) {
    EXPECT_TRUE(e.has_value());
    EXPECT_NE(e->note(), nullptr);
    return *e->note();
}

TEST(HostEventTranslation, NoteIdsAreGeneratedRememberedAndFreed) {
    Translator t(1);
    HostEvents on;
    on.note(CLAP_EVENT_NOTE_ON, 12, -1, 0, 3, 60, 0.5);
    EXPECT_EQ(note_of(t(on)), (NoteEvent{NoteEvent::kNoteOn, 3, 60, 0, 12, 1, 0.5}));
    EXPECT_EQ(note_of(t(on)).note_id, 2);  // overwrites the entry
    EXPECT_EQ(t.notes.entries[3 * 128 + 60], 2);

    HostEvents off;
    off.note(CLAP_EVENT_NOTE_OFF, 20, -1, 0, 3, 60, 0.25);
    EXPECT_EQ(note_of(t(off)), (NoteEvent{NoteEvent::kNoteOff, 3, 60, 0, 20, 2, 0.25}));
    EXPECT_FALSE(t(off).has_value());  // nothing sounds there any more

    // A note off carrying an id frees the entry only when it is that id.
    HostEvents keyed;
    keyed.note(CLAP_EVENT_NOTE_ON, 0, 77, 0, 0, 10, 1.0);
    keyed.note(CLAP_EVENT_NOTE_OFF, 0, 76, 0, 0, 10, 0.0);
    keyed.note(CLAP_EVENT_NOTE_OFF, 0, 77, 0, 0, 10, 0.0);
    t(keyed, 0);
    EXPECT_EQ(note_of(t(keyed, 1)).note_id, 76);
    EXPECT_EQ(t.notes.entries[10], 77);
    EXPECT_EQ(note_of(t(keyed, 2)).note_id, 77);
    EXPECT_EQ(t.notes.entries[10], -1);

    // Malformed fields make the event disappear.
    HostEvents bad;
    bad.note(CLAP_EVENT_NOTE_ON, 0, -1, -1, 0, 60, 1.0);
    bad.note(CLAP_EVENT_NOTE_ON, 0, -1, 0, 256, 60, 1.0);
    bad.note(CLAP_EVENT_NOTE_ON, 0, -1, 0, 0, -3, 1.0);
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_FALSE(t(bad, i).has_value()) << i;

    // The counter holds at its top.
    t.notes.counter = INT32_MAX;
    EXPECT_EQ(note_of(t(on)).note_id, INT32_MAX);
    EXPECT_EQ(note_of(t(on)).note_id, INT32_MAX);
}

TEST(HostEventTranslation, MidiNotes) {
    Translator t(1);
    HostEvents midi;
    midi.midi(5, 0, 0x91, 64, 127);  // on, channel 1
    midi.midi(6, 0, 0x91, 64, 0);    // on with velocity 0: off
    midi.midi(7, 0, 0x92, 200, 64);  // key held at 127
    midi.midi(8, 0, 0x82, 127, 32);  // off keeps its release velocity
    midi.midi(9, 3, 0x90, 1, 1);     // beyond the note ports: passes, cannot end
    midi.midi(9, 3, 0x80, 1, 1);
    midi.midi(9, 0, 0xB0, 1, 1);  // controller: nothing
    midi.midi(9, 0, 0x40, 1, 1);  // data byte: nothing

    EXPECT_EQ(note_of(t(midi, 0)), (NoteEvent{NoteEvent::kNoteOn, 1, 64, 0, 5, 1, 1.0}));
    EXPECT_EQ(note_of(t(midi, 1)), (NoteEvent{NoteEvent::kNoteOff, 1, 64, 0, 6, 1, 0.0}));
    EXPECT_EQ(note_of(t(midi, 2)).key, 127);
    const NoteEvent off = note_of(t(midi, 3));
    EXPECT_EQ(off.note_id, 2);
    EXPECT_DOUBLE_EQ(off.velocity, 32 / 127.0);
    EXPECT_EQ(note_of(t(midi, 4)).note_id, 3);
    for (std::size_t i : {5, 6, 7})
        EXPECT_FALSE(t(midi, i).has_value()) << i;

    // Without note ports the table is empty: ids still come, offs never match.
    Translator none(0);
    EXPECT_TRUE(none.notes.entries.empty());
    EXPECT_EQ(note_of(none(midi, 0)).note_id, 1);
    EXPECT_FALSE(none(midi, 1).has_value());
}

TEST(HostEventTranslation, ParameterValuesOnlyForListedIdsAndNumbers) {
    Translator t(0);
    HostEvents events;
    events.param(33, 4, 0.75);
    events.param(0, CLAP_INVALID_ID, 0.5);
    events.param(0, 3, 1.0);  // a Pro parameter the standard list lacks
    events.param(0, 8, 1.0);
    events.param(0, 5, std::numeric_limits<double>::quiet_NaN());
    events.param(0, 5, 0.5, 1);  // outside the core event space
    events.param(0, 7, 1.5);     // recorded clamped, passed on as it came
    events.param(0, 5, std::numeric_limits<double>::infinity());  // clamps like 1.5

    EXPECT_EQ(t(events, 0), DeviceEvent(ParamEvent{ParamEvent::kValue, 33, 4, 0.75}));
    for (std::size_t i : {1, 2, 3, 4, 5})
        EXPECT_FALSE(t(events, i).has_value()) << i;
    EXPECT_EQ(t.table.current_value(5), 0.0);  // the NaN was never stored
    EXPECT_EQ(t(events, 6), DeviceEvent(ParamEvent{ParamEvent::kValue, 0, 7, 1.5}));
    EXPECT_TRUE(t(events, 7).has_value());
    EXPECT_EQ(t.table.collect_for_gui(),
              (std::vector<std::pair<double, std::uint32_t>>{{0.75, 4}, {1.0, 5}, {1.0, 7}}));

    // A record shorter than its type is not read.
    clap_event_param_value cut{};
    cut.header = {sizeof(clap_event_header), 0, 0, CLAP_EVENT_PARAM_VALUE, 0};
    cut.param_id = 4;
    EXPECT_FALSE(translate_host_event(cut.header, t.notes, t.table).has_value());
}

TEST(ParamStateTable, DeferredHostValuesWaitForRoomAndNanIsRefused) {
    ParamStateTable table(std::vector<std::uint32_t>{1, 2, 3});
    EXPECT_FALSE(table.record_host_value(1, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(table.defer_for_device(1, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(table.defer_for_device(9, 0.5));
    EXPECT_TRUE(table.collect_for_gui().empty());

    EXPECT_TRUE(table.defer_for_device(3, 0.1));
    EXPECT_TRUE(table.defer_for_device(1, 0.2));
    EXPECT_TRUE(table.defer_for_device(1, 0.3));  // the latest per parameter
    auto one = EventBuffer<DeviceEvent>::with_capacity(1);
    table.take_deferred(one, 7);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.as_slice()[0], DeviceEvent(ParamEvent{ParamEvent::kValue, 7, 1, 0.3}));

    // What did not fit is still there; a discarded value is gone.
    EXPECT_TRUE(table.defer_for_device(2, 0.4));
    table.discard_deferred(2);
    auto more = EventBuffer<DeviceEvent>::with_capacity(8);
    table.take_deferred(more, 0);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more.as_slice()[0], DeviceEvent(ParamEvent{ParamEvent::kValue, 0, 3, 0.1}));
    more.clear();
    table.take_deferred(more, 0);
    EXPECT_TRUE(more.empty());
}

}  // namespace
}  // namespace kestrane

/*
 * Tests that EventBuffer drops pushes beyond its capacity and reuses its slots after clear, and
 * that DeviceEvent::with_time changes only the time.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core_device_interface/device_event.hpp"
#include "core_device_interface/event_buffer.hpp"

namespace kestrane {
namespace {

// Copies the visible items so that lists can be compared with vector equality.
std::vector<ParamChange> items(const EventBuffer<ParamChange>& list) {
    auto s = list.as_slice();
    return {s.begin(), s.end()};
}

TEST(EventBuffer, FullListDropsAndClearReusesTheSameSlots) {
    auto list = EventBuffer<ParamChange>::with_capacity(2);
    EXPECT_EQ(list.push({0.1, 1}), 1u);
    EXPECT_EQ(list.push({0.2, 2}), 2u);
    // Kept so the test can check, after clear, that pushes overwrite the same storage rather than
    // growing it.
    const auto* storage = list.as_slice().data();
    EXPECT_EQ(list.push({0.3, 3}), 2u);  // full: dropped
    EXPECT_EQ(items(list), (std::vector<ParamChange>{{0.1, 1}, {0.2, 2}}));

    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.push({0.4, 4}), 1u);
    EXPECT_EQ(list.as_slice().data(), storage);
    EXPECT_EQ(items(list), (std::vector<ParamChange>{{0.4, 4}}));
    // The second push after clear overwrites the old second slot. The third finds the list full at
    // 2 and is dropped.
    EXPECT_EQ(list.push({0.5, 5}), 2u);
    EXPECT_EQ(list.push({0.6, 6}), 2u);
    EXPECT_EQ(items(list), (std::vector<ParamChange>{{0.4, 4}, {0.5, 5}}));
}

TEST(EventBuffer, ZeroCapacityHoldsNothing) {
    auto list = EventBuffer<DeviceEvent>::with_capacity(0);
    // With capacity 0 the push is dropped and returns length 0.
    EXPECT_EQ(list.push(ParamEvent{}), 0u);
    EXPECT_TRUE(list.as_slice().empty());
}

TEST(DeviceEvent, WithTimeKeepsEveryOtherField) {
    const DeviceEvent param = ParamEvent{ParamEvent::kGestureBegin, 5, 7, 0.5};
    const auto moved = param.with_time(9);
    EXPECT_EQ(moved.time(), 9u);
    EXPECT_EQ(*moved.param(), (ParamEvent{ParamEvent::kGestureBegin, 9, 7, 0.5}));

    const DeviceEvent note = NoteEvent{NoteEvent::kNoteOff, 3, 60, 1, 12, 42, 0.75};
    const auto note_moved = note.with_time(0);
    EXPECT_EQ(note_moved.param(), nullptr);
    // Only the time field, given as 12, becomes 0; a note event has no param view.
    EXPECT_EQ(*note_moved.note(), (NoteEvent{NoteEvent::kNoteOff, 3, 60, 1, 0, 42, 0.75}));

    const DeviceEvent reserved = NoteExtEvent{9, 0xBEEF, 4};
    EXPECT_EQ(reserved.time(), 4u);
    EXPECT_EQ(*reserved.with_time(1).note_ext(), (NoteExtEvent{9, 0xBEEF, 1}));
}

}  // namespace
}  // namespace kestrane

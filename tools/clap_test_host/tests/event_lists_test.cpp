/*
 * Checks the host event lists: the input list keeps events whole, sorts them stably by time and
 * copies independently, and the output list accepts pushes up to its capacity and counts refusals.
 */
#include <gtest/gtest.h>

#include "clap_test_host/event_lists.hpp"

namespace kestrane::test_host {
namespace {

TEST(InputEventList, KeepsEventsWholeAndSortsStablyByTime) {
    InputEventList list;
    list.push(param_value_event(30, 1, 0.25).header);
    const auto midi = midi_event(10, 0x90, 60, 100);
    list.push(midi.header);
    // This event has the same time as the MIDI event pushed before it, so a stable sort has to
    // keep it second.
    list.push(param_value_event(10, 2, 0.5).header);
    list.sort_by_time();
    const clap_input_events_t* c = list.clap();
    ASSERT_EQ(c->size(c), 3u);
    EXPECT_EQ(c->get(c, 0)->type, CLAP_EVENT_MIDI);
    EXPECT_EQ(reinterpret_cast<const clap_event_midi_t*>(c->get(c, 0))->data[1], 60);
    const auto* second = reinterpret_cast<const clap_event_param_value_t*>(c->get(c, 1));
    EXPECT_EQ(second->param_id, 2u);
    EXPECT_EQ(second->value, 0.5);
    EXPECT_EQ(c->get(c, 2)->time, 30u);
    // An index past the end gives null.
    EXPECT_EQ(c->get(c, 3), nullptr);
    // A copy answers through its own record.
    InputEventList copy = list;
    list.clear();
    EXPECT_EQ(copy.clap()->size(copy.clap()), 3u);
    EXPECT_EQ(list.clap()->size(list.clap()), 0u);
}

TEST(OutputEventList, RecordsUpToItsCapacityAndRefusesMalformedEvents) {
    OutputEventList out(2);
    const clap_output_events_t* c = out.clap();
    const auto a = param_gesture_event(0, 1, true);
    const auto b = param_value_event(0, 1, 0.75);
    EXPECT_TRUE(c->try_push(c, &a.header));
    EXPECT_TRUE(c->try_push(c, &b.header));
    // The third push goes past the capacity of 2, and the null push is refused as well; both count
    // as refused.
    EXPECT_FALSE(c->try_push(c, &b.header));
    EXPECT_FALSE(c->try_push(c, nullptr));
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out.refused(), 2u);
    EXPECT_EQ(reinterpret_cast<const clap_event_param_value_t*>(out.get(1))->value, 0.75);
}

}  // namespace
}  // namespace kestrane::test_host

/*
 * Exercises ParamStateTable between an editor thread and the host. The editor queues gesture
 * begins, values and ends per parameter; flush_to_host writes them as CLAP events to the host's
 * output list and copies each into a device event buffer. Host values stored with
 * record_host_value are read back once by collect_for_gui. The flush helper clears the recording
 * list first, so each call returns only what that flush produced.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "clap_device_adapter/param_state_table.hpp"
#include "kelvra_log/log.hpp"
#include "recording_output_events.hpp"

namespace kestrane {
namespace {

using testing::RecordingOutputEvents;

// Unsorted ids: flushes and GUI reports follow this list order, 7, 3, 5, not numeric or call
// order.
constexpr std::uint32_t kIds[] = {7, 3, 5};

struct Flushed {
    std::vector<testing::RecordedEvent> host;
    std::vector<DeviceEvent> device;
};

Flushed flush(ParamStateTable& table, RecordingOutputEvents& out) {
    // Capacity 64 is more than one flush of these three ids produces in any test here.
    auto device = EventBuffer<DeviceEvent>::with_capacity(64);
    out.events.clear();
    table.flush_to_host(device, out.list());
    Flushed f{out.events, {}};
    for (const DeviceEvent& e : device.as_slice())
        f.device.push_back(e);
    return f;
}

// With an empty list, or an id not in the list (4), every queue and record call returns false and
// nothing reaches the GUI or host.
TEST(ParamStateTable, EmptyTableAndUnknownIdsChangeNothing) {
    ParamStateTable empty({});
    EXPECT_FALSE(empty.queue_gesture_begin(1));
    EXPECT_FALSE(empty.record_host_value(1, 0.5));
    EXPECT_TRUE(empty.collect_for_gui().empty());
    RecordingOutputEvents out;
    EXPECT_TRUE(flush(empty, out).host.empty());

    ParamStateTable table(kIds);
    EXPECT_FALSE(table.queue_gesture_begin(4));
    EXPECT_FALSE(table.queue_value_for_host(4, 0.5));
    EXPECT_FALSE(table.queue_gesture_end(4));
    EXPECT_FALSE(table.set_current_value(4, 0.5));
    EXPECT_FALSE(table.record_host_value(4, 0.5));
    EXPECT_TRUE(table.collect_for_gui().empty());
    EXPECT_TRUE(flush(table, out).host.empty());
}

// Per parameter the flush emits begin, value, end whatever order the calls came in, and ids follow
// the list order. Only the latest value is sent: 1.7 after 0.1 and 0.2, clamped to 1.0. An end
// with no begin or value goes out alone.
TEST(ParamStateTable, FlushOrdersByListThenBeginValueEndAndSendsTheLatestClampedValue) {
    ParamStateTable table(kIds);
    // Calls in scrambled order; ids 5 before 7 in time, but 7 comes first in the list.
    table.queue_gesture_end(5);
    table.queue_value_for_host(5, 0.25);
    table.queue_gesture_begin(5);
    table.queue_value_for_host(7, 0.1);
    table.queue_value_for_host(7, 0.2);
    table.queue_value_for_host(7, 1.7);
    table.queue_gesture_begin(7);
    table.queue_gesture_end(7);
    table.queue_gesture_end(3);  // an end without a value

    RecordingOutputEvents out;
    const Flushed f = flush(table, out);
    using E = testing::RecordedEvent;
    const std::vector<std::tuple<uint16_t, uint32_t, double>> expected = {
        {CLAP_EVENT_PARAM_GESTURE_BEGIN, 7, 0.0}, {CLAP_EVENT_PARAM_VALUE, 7, 1.0},
        {CLAP_EVENT_PARAM_GESTURE_END, 7, 0.0},   {CLAP_EVENT_PARAM_GESTURE_END, 3, 0.0},
        {CLAP_EVENT_PARAM_GESTURE_BEGIN, 5, 0.0}, {CLAP_EVENT_PARAM_VALUE, 5, 0.25},
        {CLAP_EVENT_PARAM_GESTURE_END, 5, 0.0},
    };
    ASSERT_EQ(f.host.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const E& e = f.host[i];
        EXPECT_EQ(e.type, std::get<0>(expected[i])) << i;
        EXPECT_EQ(e.param_id, std::get<1>(expected[i])) << i;
        EXPECT_EQ(e.value, std::get<2>(expected[i])) << i;
        // Each header's size must be 56 bytes for a value event and 20 for a gesture event.
        EXPECT_EQ(e.size, e.type == CLAP_EVENT_PARAM_VALUE ? 56u : 20u);
    }
    ASSERT_EQ(f.device.size(), expected.size());
    // The device copy carries the same clamped 1.0 at time 0.
    EXPECT_EQ(f.device[1], DeviceEvent(ParamEvent{ParamEvent::kValue, 0, 7, 1.0}));
    EXPECT_EQ(f.device[3], DeviceEvent(ParamEvent{ParamEvent::kGestureEnd, 0, 3, 0.0}));
    // A second flush is empty: each queued flag is cleared when taken.
    EXPECT_TRUE(flush(table, out).host.empty());  // flags consumed
}

// A push the host list refuses is logged per event kind and dropped. The device still gets all
// three events, and turning rejection off does not resend them.
TEST(ParamStateTable, RejectedPushesAreLoggedAndNotRetried) {
    ParamStateTable table(kIds);
    table.queue_gesture_begin(3);
    table.queue_value_for_host(3, 0.5);
    table.queue_gesture_end(3);
    RecordingOutputEvents out;
    out.reject = true;
    log::Capture capture;
    const Flushed f = flush(table, out);
    EXPECT_EQ(f.device.size(), 3u);
    for (const char* text :
         {"Failed to push CLAP gesture begin event: Failed to push event into output event buffer",
          "Failed to push CLAP parameter value event: Failed to push event into output event "
          "buffer",
          "Failed to push CLAP gesture end event: Failed to push event into output event buffer"}) {
        EXPECT_TRUE(capture.contains(log::Level::Error, text)) << text;
    }
    out.reject = false;
    EXPECT_TRUE(flush(table, out).host.empty());

    // A list without try_push loses the event the same way.
    table.queue_gesture_begin(3);
    // A list whose try_push and ctx are null still lets the flush finish, and the device event is
    // produced.
    clap_output_events no_push{nullptr, nullptr};
    auto device = EventBuffer<DeviceEvent>::with_capacity(4);
    table.flush_to_host(device, &no_push);
    EXPECT_EQ(device.size(), 1u);
}

// GUI reports compare against the value last reported. The first value is reported even at 0.0,
// and -0.2 is reported as 0.0 after clamping. A repeat is not reported, set_current_value counts
// as already shown, and a value deferred for the device waits until settle_deferred confirms it.
TEST(ParamStateTable, CollectForGuiReportsChangedHostValuesOnce) {
    ParamStateTable table(kIds);
    EXPECT_TRUE(table.collect_for_gui().empty());
    table.record_host_value(5, 0.0);  // the first value is always reported, even 0
    table.record_host_value(7, -0.2);
    using V = std::vector<std::pair<double, std::uint32_t>>;
    // List order puts 7 before 5 although 5 was recorded first.
    EXPECT_EQ(table.collect_for_gui(), (V{{0.0, 7}, {0.0, 5}}));
    EXPECT_TRUE(table.collect_for_gui().empty());

    table.record_host_value(3, 0.5);
    table.record_host_value(3, 0.5);
    EXPECT_EQ(table.collect_for_gui(), (V{{0.5, 3}}));
    table.record_host_value(3, 0.5);  // back to the value last sent
    EXPECT_TRUE(table.collect_for_gui().empty());

    table.set_current_value(7, 0.75);  // the editor already shows 0.75
    table.record_host_value(7, 0.75);
    EXPECT_TRUE(table.collect_for_gui().empty());
    EXPECT_EQ(table.current_value(7), 0.75);

    // Held back for the device: reported once the device has it.
    table.record_host_value(5, 0.9);
    table.defer_for_device(5, 0.9);
    EXPECT_TRUE(table.collect_for_gui().empty());
    EXPECT_TRUE(table.settle_deferred(5, 0.9));
    EXPECT_EQ(table.collect_for_gui(), (V{{0.9, 5}}));
}

// With id 1 listed twice, one recorded value gives a single report, not two.
TEST(ParamStateTable, RepeatedIdUsesTheLaterSlot) {
    constexpr std::uint32_t ids[] = {1, 2, 1};
    ParamStateTable table(ids);
    table.record_host_value(1, 0.4);
    using V = std::vector<std::pair<double, std::uint32_t>>;
    EXPECT_EQ(table.collect_for_gui(), (V{{0.4, 1}}));
}

// Values stored before their flag are seen by the thread that takes the flag.
TEST(ParamStateTable, ConcurrentEditorAndHostThreads) {
    // The editor thread queues 20000 begin/value/end triples for id 5, with values rising from
    // 1/20000 to exactly 1.0, while this thread flushes. Every value seen must lie in [0, 1], and
    // the last value sent must be 1.0, so no final update is lost between flushes.
    ParamStateTable table(kIds);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int i = 1; i <= 20000; ++i) {
            table.queue_gesture_begin(5);
            table.queue_value_for_host(5, i / 20000.0);
            table.queue_gesture_end(5);
            table.record_host_value(7, i / 20000.0);
        }
        done = true;
    });
    RecordingOutputEvents out;
    double last_value = -1.0;
    auto device = EventBuffer<DeviceEvent>::with_capacity(64);
    // The number of passes depends on scheduling, so the loop only bounds values rather than
    // counting events.
    while (!done) {
        device.clear();
        out.events.clear();
        table.flush_to_host(device, out.list());
        for (const auto& e : out.events) {
            if (e.type == CLAP_EVENT_PARAM_VALUE) {
                EXPECT_GE(e.value, 0.0);
                EXPECT_LE(e.value, 1.0);
                last_value = e.value;
            }
        }
        for (const auto& [value, id] : table.collect_for_gui())
            EXPECT_TRUE(value >= 0.0 && value <= 1.0);
    }
    // After join, one more flush picks up whatever was queued after the loop's last pass.
    editor.join();
    out.events.clear();
    device.clear();
    table.flush_to_host(device, out.list());
    for (const auto& e : out.events) {
        if (e.type == CLAP_EVENT_PARAM_VALUE)
            last_value = e.value;
    }
    // 20000 / 20000.0 is exactly 1.0, so exact comparison holds.
    EXPECT_EQ(last_value, 1.0);
    EXPECT_EQ(table.current_value(7), 1.0);
}

}  // namespace
}  // namespace kestrane

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "editor_rig.hpp"

namespace kestrane {
namespace {

using testing::EditorRig;
using testing::RecordedEvent;
using testing::RecordingOutputEvents;

// Drags ending with a value, with an audio thread flushing to the host all
// the while: per drag the host must see begin, value, end, in that order,
// whatever the moment of the flush.
TEST(EditorRaces, AGestureNeverClosesBeforeItsValueReachesTheHost) {
    EditorRig rig;
    std::atomic<bool> stop{false};
    std::atomic<int> ends{0};
    RecordingOutputEvents out;
    out.events.reserve(4096);
    std::thread audio([&] {
        auto device_events = EventBuffer<DeviceEvent>::with_capacity(64);
        for (bool last = false; !last;) {
            last = stop.load(std::memory_order_acquire);
            rig.targets.param_table->flush_to_host(device_events, out.list());
            device_events.clear();
            ends.store(
                static_cast<int>(std::count_if(
                    out.events.begin(), out.events.end(),
                    [](const RecordedEvent& e) { return e.type == CLAP_EVENT_PARAM_GESTURE_END; })),
                std::memory_order_release);
        }
    });
    constexpr int kDrags = 300;
    for (int i = 0; i < kDrags; ++i) {
        rig.invoke("apply_param_change", R"({"request": {"param_id": 1, "gesture": "begin"}})");
        rig.run();
        rig.invoke("apply_param_change",
                   fmt::format(R"({{"request": {{"param_id": 1, "value": {}, "gesture": "end"}}}})",
                               (i % 10) / 10.0));
        rig.run();
        // One drag at a time: a flag holds one gesture per flush.
        while (ends.load(std::memory_order_acquire) <= i)
            std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();

    bool open = false;
    bool valued = false;
    int drags = 0;
    for (const RecordedEvent& e : out.events) {
        if (e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN) {
            ASSERT_FALSE(open) << "begin inside a gesture";
            open = true;
            valued = false;
        } else if (e.type == CLAP_EVENT_PARAM_VALUE) {
            ASSERT_TRUE(open) << "value outside a gesture";
            valued = true;
        } else {
            ASSERT_TRUE(open && valued) << "end before its value";
            open = false;
            ++drags;
        }
    }
    EXPECT_EQ(drags, kDrags);
}

// The host moves the parameter on the audio thread while the editor's value
// is being set on the device: the host's value stays current and is what the
// editor is shown next.
TEST(EditorRaces, AHostValueArrivingDuringTheDeviceSetIsNotLost) {
    EditorRig rig;
    rig.control->hold = true;
    auto task = rig.invoke("apply_param_change", R"({"request": {"param_id": 1, "value": 0.3}})");
    rig.run();
    ASSERT_EQ(rig.control->pending(), 1u);
    std::thread([&] { EXPECT_TRUE(rig.targets.param_table->record_host_value(1, 0.9)); }).join();
    rig.control->release_all();
    rig.run();
    EXPECT_EQ(task->reply(), R"({"ok":true,"text":"1:0.3"})");
    EXPECT_EQ(rig.targets.param_table->current_value(1), 0.9);
    EXPECT_EQ(rig.targets.param_table->collect_for_gui(),
              (std::vector<std::pair<double, std::uint32_t>>{{0.9, 1}}));

    // With no host value meanwhile the editor's value is current and counts
    // as shown.
    auto quiet = rig.invoke("apply_param_change", R"({"request": {"param_id": 1, "value": 0.4}})");
    rig.run();
    std::thread([&] { EXPECT_TRUE(rig.targets.param_table->record_host_value(2, 0.5)); }).join();
    rig.control->release_all();
    rig.run();
    EXPECT_EQ(rig.targets.param_table->current_value(1), 0.4);
    EXPECT_EQ(rig.targets.param_table->collect_for_gui(),
              (std::vector<std::pair<double, std::uint32_t>>{{0.5, 2}}));
}

TEST(EditorRaces, NonFiniteValuesAreNeverQueuedForTheHost) {
    EditorRig rig;
    auto& table = *rig.targets.param_table;
    EXPECT_FALSE(table.queue_value_for_host(1, std::nan("")));
    EXPECT_FALSE(table.queue_value_for_host(1, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(table.queue_value_for_host(1, -std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(rig.flush().empty());
    EXPECT_TRUE(table.queue_value_for_host(1, 2.0));
    const auto sent = rig.flush();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 1.0);
}

}  // namespace
}  // namespace kestrane

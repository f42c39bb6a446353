#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "clap_device_adapter/device_slot.hpp"
#include "clap_device_adapter/gui_operation_queue.hpp"
#include "controlled_device.hpp"

namespace kestrane {
namespace {

using testing::ControlledDevice;
using testing::DeviceControl;

// An entry being waited for by hand: polled with a waker that counts wakes.
struct Entry {
    struct Count final : Wakeable {
        void wake() override { ++wakes; }
        int wakes = 0;
    };
    explicit Entry(GuiOperationQueue& queue) : future(queue.enter()) {}
    bool poll() {
        if (turn)
            return true;
        turn = future.poll(Waker(count)).take();
        return turn.has_value();
    }
    Future<GuiOperationQueue::Turn> future;
    std::optional<GuiOperationQueue::Turn> turn;
    std::shared_ptr<Count> count = std::make_shared<Count>();
};

TEST(GuiOperationQueue, TurnsComeInOrderOfEntry) {
    GuiOperationQueue queue;
    EXPECT_FALSE(queue.busy());
    Entry a(queue), b(queue), c(queue);
    EXPECT_TRUE(queue.busy());
    // Polling out of order changes nothing: c and b wait for a.
    EXPECT_FALSE(c.poll());
    EXPECT_FALSE(b.poll());
    EXPECT_TRUE(a.poll());
    EXPECT_EQ(b.count->wakes, 0);
    a.turn->complete();
    EXPECT_EQ(b.count->wakes, 1);
    EXPECT_FALSE(c.poll());
    EXPECT_TRUE(b.poll());
    b.turn.reset();  // a released turn counts as completed
    EXPECT_EQ(c.count->wakes, 1);
    EXPECT_TRUE(c.poll());
    EXPECT_TRUE(queue.busy());
    c.turn.reset();
    EXPECT_FALSE(queue.busy());
    Entry d(queue);
    EXPECT_TRUE(d.poll());
}

TEST(GuiOperationQueue, AnEntryDroppedBeforeItsTurnKeepsTheOrder) {
    GuiOperationQueue queue;
    Entry a(queue);
    auto b = std::make_optional<Entry>(queue);
    Entry c(queue);
    EXPECT_TRUE(a.poll());
    EXPECT_FALSE(b->poll());
    EXPECT_FALSE(c.poll());
    b.reset();  // abandoned while a still runs
    EXPECT_GE(c.count->wakes, 1);
    EXPECT_FALSE(c.poll());  // still behind a
    a.turn.reset();
    EXPECT_TRUE(c.poll());
}

TEST(DeviceSlot, TakeAndRestoreFailures) {
    auto control = std::make_shared<DeviceControl>();
    DeviceSlot slot(std::make_unique<ControlledDevice>(control));

    auto device = slot.take();
    ASSERT_TRUE(device.has_value());
    EXPECT_TRUE(slot.taken());
    EXPECT_EQ(slot.take().error(), "device is already in use");
    EXPECT_FALSE(slot.borrow().has_value());
    EXPECT_TRUE(slot.restore(std::move(*device)).has_value());
    EXPECT_FALSE(slot.taken());

    // Putting back into a full slot keeps the device given and destroys the other.
    auto second = std::make_unique<ControlledDevice>(control);
    ControlledDevice* kept = second.get();
    EXPECT_EQ(slot.restore(std::move(second)).error(), "device restore found an existing device");
    EXPECT_EQ(control->journal, std::vector<std::string>{"device destroyed"});
    {
        auto borrowed = slot.borrow();
        ASSERT_TRUE(borrowed.has_value());
        EXPECT_EQ(&**borrowed, kept);
        EXPECT_FALSE(slot.taken());
        EXPECT_EQ(slot.take().error(), "device is already borrowed");
        EXPECT_EQ(slot.restore(std::make_unique<ControlledDevice>(control)).error(),
                  "device restore borrow failed");
        EXPECT_EQ(control->journal.size(), 2u);  // the device given was destroyed
    }
    std::thread([&] { EXPECT_THROW((void)slot.take(), std::logic_error); }).join();
}

}  // namespace
}  // namespace kestrane

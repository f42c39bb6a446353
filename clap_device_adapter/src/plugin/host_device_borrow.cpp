#include "host_device_borrow.hpp"

#include <memory>

namespace kestrane {
namespace {

using Turn = GuiOperationQueue::Turn;

std::optional<HostDeviceBorrow> borrowed(DeviceSlot& slot, std::optional<Turn> turn) {
    auto device = slot.borrow();
    if (!device)
        return std::nullopt;
    return HostDeviceBorrow{std::move(turn), std::move(*device)};
}

// Only an editor operation gives the device back after a wait. Borrowed by a
// host call that is waiting itself, waiting here could only wait for ourselves.
bool worth_waiting(const DeviceSlot& slot, const std::shared_ptr<GuiOperationQueue>& queue) {
    return slot.taken() && queue != nullptr;
}

// The queue's turn, or nothing once `limit` has passed; the entry is then
// dropped, which keeps the queue's order.
Future<std::optional<Turn>> enter_within(GuiOperationQueue& queue, MainThreadLoop& loop,
                                         std::chrono::milliseconds limit) {
    struct Expiry {
        bool expired = false;
        Waker waker;
    };
    auto expiry = std::make_shared<Expiry>();
    loop.schedule_once(limit, [expiry] {
        expiry->expired = true;
        std::move(expiry->waker).wake();
    });
    using Out = std::optional<Turn>;
    return from_poll<Out>(
        [entering = queue.enter(), expiry](const Waker& waker) mutable -> Poll<Out> {
            auto poll = entering.poll(waker);
            if (poll.ready())
                return Poll<Out>(Out(std::move(poll).value()));
            if (expiry->expired) {
                entering = Future<Turn>();
                return Poll<Out>(Out());
            }
            expiry->waker = waker;
            return {};
        });
}

}  // namespace

std::optional<HostDeviceBorrow> borrow_device_for_host(AdapterMainThread& main) {
    DeviceSlot& slot = *main.device_slot;
    if (auto now = borrowed(slot, std::nullopt))
        return now;
    if (!worth_waiting(slot, main.gui_operation_queue))
        return std::nullopt;
    auto turn = main.shared->services.run_loop->block_on_for(main.gui_operation_queue->enter(),
                                                             kHostDeviceWaitLimit);
    if (!turn)
        return std::nullopt;
    return borrowed(slot, std::move(turn));
}

// Awaited operations are named locals (see gui_commands.cpp).
Future<std::optional<HostDeviceBorrow>> borrow_device_for_host_in_loop(
    DeviceSlotHandle slot, std::shared_ptr<GuiOperationQueue> queue, MainThreadLoopHandle loop) {
    if (auto now = borrowed(*slot, std::nullopt))
        co_return std::move(now);
    if (!worth_waiting(*slot, queue))
        co_return std::nullopt;
    auto entering = enter_within(*queue, *loop, kHostDeviceWaitLimit);
    auto turn = co_await std::move(entering);
    if (!turn)
        co_return std::nullopt;
    co_return borrowed(*slot, std::move(turn));
}

}  // namespace kestrane

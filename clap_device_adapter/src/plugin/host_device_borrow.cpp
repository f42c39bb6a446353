#include "host_device_borrow.hpp"

namespace kestrane {

std::optional<HostDeviceBorrow> borrow_device_for_host(AdapterMainThread& main) {
    DeviceSlot& slot = *main.device_slot;
    if (auto device = slot.borrow())
        return HostDeviceBorrow{std::nullopt, std::move(*device)};
    // Borrowed by a host call that is waiting itself: waiting here could only
    // wait for ourselves.
    if (!slot.taken() || !main.gui_operation_queue)
        return std::nullopt;
    auto turn = main.shared->services.run_loop->block_on_for(main.gui_operation_queue->enter(),
                                                             kHostDeviceWaitLimit);
    if (!turn)
        return std::nullopt;
    auto device = slot.borrow();
    if (!device)
        return std::nullopt;
    return HostDeviceBorrow{std::move(turn), std::move(*device)};
}

}  // namespace kestrane

#pragma once
// The device for a host call that cannot do without it while the editor has
// it out (saving or loading the project, activating, reading a typed value):
// such a call waits for its turn behind the editor's device operations,
// keeping the run loop's messages flowing, for a short time. A device job the
// page started (a settings write, a support file) may take longer; the host
// call then fails as busy instead of freezing the host.

#include <chrono>
#include <optional>

#include "clap_device_adapter/plugin_instance.hpp"

namespace kestrane {

inline constexpr std::chrono::milliseconds kHostDeviceWaitLimit{1'000};

struct HostDeviceBorrow {
    // Held while the call had to wait: editor operations queued after it stay
    // out until it is done. Released after the borrow.
    std::optional<GuiOperationQueue::Turn> turn;
    DeviceSlot::Borrow device;
};

// The device at once when it is in its slot; when an editor operation has it
// out, after waiting at most `kHostDeviceWaitLimit` for the editor's queue.
// Nothing when it is still out then, or borrowed by a host call further up.
std::optional<HostDeviceBorrow> borrow_device_for_host(AdapterMainThread& main);

// The same for a host call that runs inside the loop (a closure posted from
// another thread), where no blocking wait may start: a future of the loop,
// ended by a timer at the limit. The caller keeps `slot` alive while it holds
// the borrow and does not suspend meanwhile.
Future<std::optional<HostDeviceBorrow>> borrow_device_for_host_in_loop(
    DeviceSlotHandle slot, std::shared_ptr<GuiOperationQueue> queue, MainThreadLoopHandle loop);

}  // namespace kestrane

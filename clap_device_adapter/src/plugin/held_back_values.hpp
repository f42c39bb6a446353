#pragma once
// Host values that arrived while the editor had the device out wait in the
// parameter table. Whoever has the device next hands them over before it
// reads or sets a parameter: every editor operation at the start of its turn,
// a host call that borrows the device, or the task that the flush started.
// So no reading sees the value the host already replaced, and a value leaves
// the table only once the device has it.

#include "clap_device_adapter/param_state_table.hpp"
#include "core_device_interface/device.hpp"
#include "run_loop/future.hpp"

namespace kestrane {

// Sets each held-back value on `device`, in list order. A refusal is logged
// and the value is done with; an operation that stops with an exception is
// logged and ends the handing over, leaving that value and the rest held
// back. Main thread; `device` and `table` outlive the future.
Future<void> hand_over_held_back_values(Device& device, ParamStateTable& table);

}  // namespace kestrane

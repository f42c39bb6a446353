#pragma once
// The "clap.params" extension the plug-in offers.

#include <vector>

#include "clap_device_adapter/clap_abi.hpp"
#include "core_device_interface/device.hpp"

namespace kestrane {

class MainThreadLoop;
class ParamStateTable;

extern const clap_plugin_params kParamsExtension;

// What the host's parameter queries answer from, so that none of them waits
// for the editor's device work: the records taken at init (the device's ids
// never change). Main thread.
struct HostParameters {
    std::vector<clap_param_info> infos;
    // Held-back host values are on their way to the device.
    bool delivery_pending = false;
};

// At init, with the device in hand: the host's parameter records, and the
// device's values recorded in `table` as what the host reads back.
HostParameters prepare_host_parameters(Device& device, MainThreadLoop& loop,
                                       const std::vector<ParameterInfo>& list,
                                       ParamStateTable& table);

// Hands the device the host values held back while it was out of its slot
// (or that did not fit an event list); each leaves the table once the device
// has it. Main thread; the device is borrowed.
void apply_held_back_values(Device& device, MainThreadLoop& loop, ParamStateTable& table);

}  // namespace kestrane

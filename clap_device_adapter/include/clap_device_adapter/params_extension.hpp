#pragma once
// The "clap.params" extension the plug-in offers.

#include "clap_device_adapter/clap_abi.hpp"

namespace kestrane {

class Device;
class MainThreadLoop;
class ParamStateTable;

extern const clap_plugin_params kParamsExtension;

// Hands the device the host values held back while it was out of its slot
// (or that did not fit an event list). Main thread; the device is borrowed.
void apply_held_back_values(Device& device, MainThreadLoop& loop, ParamStateTable& table);

}  // namespace kestrane

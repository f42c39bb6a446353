#pragma once
// The "clap.params" extension the plug-in offers.

#include "clap_device_adapter/clap_abi.hpp"

namespace kestrane {

extern const clap_plugin_params kParamsExtension;

}  // namespace kestrane

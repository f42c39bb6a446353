#pragma once
// The "clap.state" extension the plug-in offers.

#include "clap_device_adapter/clap_abi.hpp"

namespace kestrane {

extern const clap_plugin_state kStateExtension;

}  // namespace kestrane

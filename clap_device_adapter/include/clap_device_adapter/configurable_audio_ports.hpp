#pragma once
// Which channel-count requests the host may make.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "clap_device_adapter/clap_abi.hpp"
#include "core_device_interface/port_layout.hpp"

namespace kestrane {

// The layout the requests ask for, or nothing when they are invalid: every
// port named exactly once, each count one of `supported_channel_counts` (no
// list: nothing is configurable), a port type (when given) "mono" for 1 and
// "stereo" for 2 channels, and all ports of the result with one channel count,
// as the device requires. `can_apply_configuration` and
// `apply_configuration` both decide by this, so they always agree.
std::optional<PortLayout> validate_port_configuration(
    const std::optional<std::vector<std::uint64_t>>& supported_channel_counts,
    const PortLayout& current, std::span<const clap_audio_port_configuration_request> requests);

}  // namespace kestrane

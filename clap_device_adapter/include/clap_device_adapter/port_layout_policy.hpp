#pragma once
// The audio port layout the host sees: a device that declares only outputs
// (and no note input) gets a matching input port.

#include <string_view>

#include "core_device_interface/port_layout.hpp"

namespace kestrane {

// Appends input "Input"/"In" with the first output's channel count when the
// layout has outputs, no inputs and the device no note input; otherwise
// returns the layout unchanged.
PortLayout normalize_port_layout_for_host(std::string_view device_type, PortLayout audio_ports,
                                          const NotePortLayout& note_ports);

}  // namespace kestrane

/*
 * Adjusts a device's audio port layout before a host sees it. When a layout has audio outputs but
 * no audio inputs, and there are no note inputs, one input bus is added with the first output's
 * channel count, and the addition is logged.
 */
#include "clap_device_adapter/port_layout_policy.hpp"

#include "clap_device_adapter/log_targets.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {

PortLayout normalize_port_layout_for_host(std::string_view device_type, PortLayout layout,
                                          const NotePortLayout& note_ports) {
    if (layout.inputs.empty() && !layout.outputs.empty() && note_ports.inputs.empty()) {
        const std::uint64_t channels = layout.outputs.front().channel_count;
        layout.inputs.push_back(PortDescription{"Input", "In", channels, 0});
        KLOG_INFO(log_target::kPortLayoutPolicy,
                  "normalize_port_layout_for_host [{}]: added dummy input bus (channels={})",
                  device_type, channels);
    }
    return layout;
}

}  // namespace kestrane

#pragma once
// Log targets of the adapter's modules: every record names the module it comes from.

namespace kestrane::log_target {
inline constexpr const char kPlugin[] = "clap_device_adapter::plugin";
inline constexpr const char kFactory[] = "clap_device_adapter::plugin::factory";
inline constexpr const char kParams[] = "clap_device_adapter::plugin::params";
inline constexpr const char kParameterEvents[] = "clap_device_adapter::plugin::parameter_events";
inline constexpr const char kPortLayoutPolicy[] = "clap_device_adapter::plugin::port_layout_policy";
inline constexpr const char kConfigurablePorts[] =
    "clap_device_adapter::plugin::configurable_audio_ports";
// The editor bridge, and the page's own lines.
inline constexpr const char kGui[] = "kelvra_clap_device_adapter::plugin::gui";
inline constexpr const char kGuiPage[] = "kelvra_clap_device_adapter::gui";
}  // namespace kestrane::log_target

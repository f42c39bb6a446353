#pragma once
// Log targets of the activation and process-flow modules.

namespace kestrane::log_target {
inline constexpr const char kAudioProcessor[] = "clap_device_adapter::plugin::audio_processor";
inline constexpr const char kProcessFlow[] = "clap_device_adapter::plugin::process_flow";
}  // namespace kestrane::log_target

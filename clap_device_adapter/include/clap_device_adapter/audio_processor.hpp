#pragma once
// Activation, deactivation and the process flow of an initialised instance.
// The `clap_plugin` callbacks have already checked the pointer, the state and
// caught failures; these run the work.

#include <cstdint>

#include "clap_device_adapter/plugin_instance.hpp"

namespace kestrane {

// Per activation: the device's processor, work buffers and event lists.
struct AudioProcessor {
    virtual ~AudioProcessor() = default;
};

// Called for an initialised instance without an active processor; true when
// activated. Runs on the calling thread.
bool activate_instance(PluginInstance& instance, double sample_rate, std::uint32_t min_frames,
                       std::uint32_t max_frames);
// Called for an initialised instance with an active processor.
void deactivate_instance(PluginInstance& instance);
bool start_processing_instance(PluginInstance& instance);
void stop_processing_instance(PluginInstance& instance);
void reset_instance(PluginInstance& instance);
clap_process_status process_instance(PluginInstance& instance, const clap_process* process);

}  // namespace kestrane

#pragma once
// Activation, deactivation and the process flow of an initialised instance.
// The `clap_plugin` callbacks have already checked the pointer, the state and
// caught failures; these run the work.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "clap_device_adapter/host_event_translation.hpp"
#include "clap_device_adapter/plugin_instance.hpp"
#include "core_device_interface/device_processor.hpp"
#include "core_device_interface/event_buffer.hpp"
#include "kelvra_utils/audio_port_buffer_resource.hpp"

namespace kestrane {

// Room the host's events of one call always have in the input list.
inline constexpr std::size_t kEventListCapacity = 256;

// Per activation: the device's processor and everything the audio thread
// needs, allocated here so that processing allocates nothing.
struct AudioProcessor {
    AudioPortBufferResource buffers;
    // The host's and the editor's events of one call. Sized for 256 host
    // events plus, per parameter, a deferred host value, the editor's
    // gesture begin, value and gesture end, and one value that overflowed.
    EventBuffer<DeviceEvent> input_events;
    EventBuffer<OpaqueEventRecord24> second_events;
    EventBuffer<OpaqueEventRecord16> third_events;
    EventBuffer<ParamChange> param_changes;
    NoteIdTable notes;
    std::unique_ptr<DeviceProcessor> processor;
    std::shared_ptr<ParamStateTable> param_table;
    bool has_input = false;
    bool has_output = false;

    // Capacity of `input_events` for a table of `parameter_count` parameters.
    static std::size_t input_capacity(std::size_t parameter_count) {
        return kEventListCapacity + 5 * parameter_count;
    }
};

// Asks the device for a processor (on the main thread, posting there when
// called from another thread), starts it and allocates the work buffers and
// lists. The error is the failure text for the host.
std::expected<std::unique_ptr<AudioProcessor>, std::string> activate_audio_processor(
    AdapterMainThread& main, std::string_view device_type, double sample_rate,
    std::uint32_t max_frames);
// Stops the processor and gives it back to the device (on the main thread).
// Always completes; failures only reach the log.
void deactivate_audio_processor(std::unique_ptr<AudioProcessor> audio, AdapterMainThread& main);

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

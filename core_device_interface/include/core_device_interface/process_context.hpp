#pragma once
// What one `DeviceProcessor::process` call receives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "core_device_interface/device_event.hpp"
#include "core_device_interface/event_buffer.hpp"
#include "core_device_interface/port_buffer_view.hpp"

namespace kestrane {

// Index 0: 32-bit samples, index 1: 64-bit samples (the adapter always passes
// the 64-bit variant).
using ProcessAudio = std::variant<DeviceAudioBuffers<float>, DeviceAudioBuffers<double>>;

struct ProcessContext {
    ProcessAudio audio;
    std::array<std::uint64_t, 6> transport_positions{};  // not passed by the adapter: zero
    float tempo = 120.0f;
    std::uint8_t flag = 1;  // 1 in a process call, 0 in the parameter flush
    // The block's input events in host order; sample times count from the
    // start of the block.
    const EventBuffer<DeviceEvent>& input_events;
    const EventBuffer<OpaqueEventRecord24>& second_events;
    const EventBuffer<OpaqueEventRecord16>& third_events;
    // Empty at the call; the processor pushes the parameter values it applied.
    EventBuffer<ParamChange>& output_param_changes;

    std::size_t block_size() const {
        return std::visit([](const auto& a) { return a.block_size; }, audio);
    }
    std::size_t offset() const {
        return std::visit([](const auto& a) { return a.offset; }, audio);
    }
};

}  // namespace kestrane

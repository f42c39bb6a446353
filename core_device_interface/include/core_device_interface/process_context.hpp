#pragma once
// What one `DeviceProcessor::process` call receives.

#include <array>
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
    std::array<double, 6> transport_positions{};  // not passed by the adapter: zero
    float tempo = 120.0f;
    std::uint8_t flag = 1;  // 1 in a process call, 0 in the parameter flush
    const EventBuffer<DeviceEvent>* input_events = nullptr;
    EventBuffer<ParamChange>* output_param_changes = nullptr;

    std::size_t block_size() const {
        return std::visit([](const auto& a) { return a.block_size; }, audio);
    }
};

}  // namespace kestrane

#pragma once
// The audio-thread object a device hands out for one activation.

#include <cstdint>
#include <expected>
#include <string_view>

#include "core_device_interface/process_context.hpp"

namespace kestrane {

// What the processor asks of the host after a call. The adapter answers the
// host with the value plus one (the CLAP process status).
enum class ProcessStatus : std::uint8_t {
    Continue = 0,
    ContinueIfNotQuiet = 1,
    Tail = 2,
    Sleep = 3,
};

// A processor failure: a fixed message text with static storage, so that
// failing on the audio thread allocates nothing.
using ProcessorError = std::string_view;

class DeviceProcessor {
  public:
    virtual ~DeviceProcessor() = default;

    virtual std::expected<void, ProcessorError> start_processing() = 0;
    // Renders one call; `context` is borrowed for the call only.
    virtual std::expected<ProcessStatus, ProcessorError> process(const ProcessContext& context) = 0;
    virtual void stop_processing() = 0;
};

}  // namespace kestrane

#pragma once
// Turns a device's custom events into what the editor page understands, and
// carries the effects such an event has on the process (a diagnostic-settings
// event applies the crash-reporting consent). The product supplies the one
// implementation; every instance shares it.

#include <memory>

#include <nlohmann/json.hpp>

#include "core_device_interface/device_notification.hpp"

namespace kestrane {

class CustomEventConverter {
  public:
    virtual ~CustomEventConverter() = default;
    // Effects of the event that hold whether or not a page shows it. Runs for
    // every custom event.
    virtual void apply(const DeviceCustomEvent& event) const = 0;
    // The JSON object sent to the page; never fails (unknown types become an
    // error object) and has no side effects.
    virtual nlohmann::json convert(const DeviceCustomEvent& event) const = 0;
};

using CustomEventConverterHandle = std::shared_ptr<const CustomEventConverter>;

}  // namespace kestrane

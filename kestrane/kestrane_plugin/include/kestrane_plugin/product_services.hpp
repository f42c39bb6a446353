#pragma once
// What the product's entry is built from: the process logger, the session
// header, the crash-reporting consent and the diagnostics reporter, the
// clipper device behind the entry's plug-in path, the main-thread run loop
// and the custom-event converter.

#include "kestrane_device/device_services.hpp"
#include "kestrane_plugin/plugin_entry.hpp"

namespace kestrane {

EntryServices product_services();

// The device services of the product: the system's, with the telemetry poll
// and other one-shot timers on the main-thread run loop.
DeviceServices product_device_services();

}  // namespace kestrane

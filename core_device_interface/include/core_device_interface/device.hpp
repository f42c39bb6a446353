#pragma once
// The main-thread object through which a host adapter drives a device: its
// parameters, ports, persistent state and commands, and at activation the
// processor that runs on the audio thread.
//
// Operations that return a `DeviceFuture` are asynchronous: the future refers
// to the device, does its work when polled and must be finished or dropped
// before the device is moved or destroyed. The adapter drives them on the
// main thread with a blocking wait that keeps the run loop's messages flowing,
// or inside a run-loop task.

#include <any>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core_device_interface/any_ref.hpp"
#include "core_device_interface/device_error.hpp"
#include "core_device_interface/device_processor.hpp"
#include "core_device_interface/param_value_formatter.hpp"
#include "core_device_interface/parameter_info.hpp"
#include "core_device_interface/port_layout.hpp"
#include "run_loop/future.hpp"

namespace kestrane {

template <class T>
using DeviceResult = std::expected<T, DeviceError>;

template <class T>
using DeviceFuture = Future<DeviceResult<T>>;

// A custom property's persistent value: opaque bytes the adapter stores in
// the project state.
using ByteString = std::vector<std::uint8_t>;

class Device {
  public:
    virtual ~Device() = default;

    // Makes a processor for one activation, allocating everything it needs on
    // the audio thread. The device keeps no reference to it.
    virtual DeviceResult<std::unique_ptr<DeviceProcessor>> create_processor(
        std::uint64_t max_frames, double sample_rate) = 0;
    virtual DeviceResult<void> release_processor(std::unique_ptr<DeviceProcessor> processor) = 0;

    virtual DeviceResult<PortLayout> audio_ports() = 0;
    virtual DeviceResult<NotePortLayout> note_ports() = 0;
    // Further port layouts the device could adopt; nothing in this system
    // offers any.
    virtual DeviceResult<std::vector<PortLayout>> audio_port_configurations() = 0;
    // Adopts the requested layout or refuses it; after success `audio_ports`
    // reports the adopted channel counts.
    virtual DeviceResult<void> apply_audio_port_configuration(const PortLayout& requested) = 0;

    // Parameter values are normalised to [0, 1]; an unknown id fails.
    virtual DeviceFuture<void> set_parameter_base_value(std::uint32_t param_id, double value) = 0;
    virtual DeviceFuture<double> get_parameter_base_value(std::uint32_t param_id) = 0;
    virtual DeviceFuture<double> get_parameter_value(std::uint32_t param_id) = 0;
    // In the order the host sees them.
    virtual DeviceFuture<std::vector<ParameterInfo>> list_parameter_info() = 0;
    virtual DeviceFuture<std::string> value_to_text(std::uint32_t param_id, double value) = 0;
    virtual DeviceFuture<double> text_to_value(std::uint32_t param_id, std::string text) = 0;
    // Never fails; the formatter may be used from any thread.
    virtual ParamValueFormatterHandle value_text_formatter() = 0;

    virtual DeviceFuture<ByteString> save_custom_property(std::string key) = 0;
    virtual DeviceFuture<std::vector<std::string>> custom_property_keys() = 0;
    // `command` is borrowed until the operation finishes; both it and the
    // answer carry their concrete type, which the device checks before use.
    // An empty answer is a valid result.
    virtual DeviceFuture<std::any> execute_custom_command(const std::any& command) = 0;
    virtual DeviceFuture<void> restore_custom_properties(
        std::map<std::string, double> parameter_values_by_name,
        std::map<std::string, ByteString> properties) = 0;

    // The device itself, for callers that know its concrete type.
    virtual AnyConstRef as_any() const = 0;
    virtual AnyRef as_any() = 0;
};

}  // namespace kestrane

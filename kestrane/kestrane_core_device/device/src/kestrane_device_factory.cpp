/*
 * Creates devices from a type string: kestrane.v1 gives a standard KestraneDevice and
 * kestrane.pro.v1 a pro one. Each device receives by-value copies of the factory's plugin path and
 * services.
 */
#include "kestrane_device/kestrane_device_factory.hpp"

#include <fmt/format.h>

#include "kestrane_device/kestrane_device.hpp"

namespace kestrane {

// Uses the system services; the other constructor takes services from the caller.
KestraneDeviceFactory::KestraneDeviceFactory(std::optional<std::filesystem::path> plugin_path)
    : KestraneDeviceFactory(std::move(plugin_path), system_device_services()) {}

KestraneDeviceFactory::KestraneDeviceFactory(std::optional<std::filesystem::path> plugin_path,
                                             DeviceServices services)
    : plugin_path_(std::move(plugin_path)), services_(std::move(services)) {}

// The instance number is unused; any other type string fails with NotFound and a message that
// includes it.
DeviceResult<std::unique_ptr<Device>> KestraneDeviceFactory::create(
    std::string_view device_type, std::uint64_t /*instance_number*/,
    HostNotifierHandle host_notifier) {
    bool pro = false;
    if (device_type == "kestrane.pro.v1") {
        pro = true;
    } else if (device_type != "kestrane.v1") {
        return std::unexpected(DeviceError(fmt::format("不明なデバイスタイプ: {}", device_type),
                                           DeviceStatusCode::NotFound));
    }
    return std::unique_ptr<Device>(
        std::make_unique<KestraneDevice>(std::move(host_notifier), pro, plugin_path_, services_));
}

// The listed type strings are exactly the two that create accepts.
std::vector<DeviceTypeInfo> KestraneDeviceFactory::device_types() const {
    return {{"kestrane.v1", "Kestrane"}, {"kestrane.pro.v1", "Kestrane Pro"}};
}

}  // namespace kestrane

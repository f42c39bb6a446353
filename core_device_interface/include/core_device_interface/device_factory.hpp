#pragma once
// Makes devices by type id.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core_device_interface/device.hpp"
#include "core_device_interface/device_notification.hpp"

namespace kestrane {

struct DeviceTypeInfo {
    std::string device_type;  // e.g. "kestrane.v1"
    std::string display_name;

    bool operator==(const DeviceTypeInfo&) const = default;
};

class DeviceFactory {
  public:
    virtual ~DeviceFactory() = default;

    // A type the factory does not know fails with NOT_FOUND. `instance_number`
    // is the adapter's process-wide instance sequence number.
    virtual DeviceResult<std::unique_ptr<Device>> create(std::string_view device_type,
                                                         std::uint64_t instance_number,
                                                         HostNotifierHandle host_notifier) = 0;
    virtual std::vector<DeviceTypeInfo> device_types() const = 0;
};

using DeviceFactoryHandle = std::shared_ptr<DeviceFactory>;

}  // namespace kestrane

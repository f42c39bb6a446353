#pragma once
// The library's device factory: "kestrane.v1" (standard) and
// "kestrane.pro.v1" (Pro).

#include <filesystem>
#include <optional>

#include "core_device_interface/device_factory.hpp"
#include "kestrane_device/device_services.hpp"

namespace kestrane {

class KestraneDeviceFactory final : public DeviceFactory {
  public:
    // `plugin_path` is the library's own file when the host gave it; every
    // device gets a copy (the help lookup starts there).
    explicit KestraneDeviceFactory(std::optional<std::filesystem::path> plugin_path);
    KestraneDeviceFactory(std::optional<std::filesystem::path> plugin_path,
                          DeviceServices services);

    // Exact, case-sensitive match; anything else is NOT_FOUND
    // "不明なデバイスタイプ: {}". Call on the main thread with the run loop up.
    DeviceResult<std::unique_ptr<Device>> create(std::string_view device_type,
                                                 std::uint64_t instance_number,
                                                 HostNotifierHandle host_notifier) override;
    std::vector<DeviceTypeInfo> device_types() const override;

  private:
    std::optional<std::filesystem::path> plugin_path_;
    DeviceServices services_;
};

}  // namespace kestrane

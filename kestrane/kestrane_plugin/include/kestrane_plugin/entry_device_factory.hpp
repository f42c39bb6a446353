#pragma once
// The entry's device factory: the clipper device factory with the plug-in
// path read from the entry's path cell at each creation, so a path that a
// host gives with a later `init` (after a `get_factory` built the entry
// without one) still reaches every device made from then on.

#include <memory>

#include "core_device_interface/device_factory.hpp"
#include "kestrane_device/device_services.hpp"
#include "kestrane_plugin/plugin_entry.hpp"

namespace kestrane {

class EntryDeviceFactory final : public DeviceFactory {
  public:
    EntryDeviceFactory(std::shared_ptr<const PluginPath> plugin_path, DeviceServices services);

    DeviceResult<std::unique_ptr<Device>> create(std::string_view device_type,
                                                 std::uint64_t instance_number,
                                                 HostNotifierHandle host_notifier) override;
    std::vector<DeviceTypeInfo> device_types() const override;

  private:
    std::shared_ptr<const PluginPath> plugin_path_;
    DeviceServices services_;
};

// The plug-in path (UTF-8) as a file-system path; absent stays absent.
std::optional<std::filesystem::path> plugin_file_path(const std::optional<std::string>& utf8);

}  // namespace kestrane

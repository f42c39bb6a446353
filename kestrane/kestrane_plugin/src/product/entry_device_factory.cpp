/*
 * Creates devices through KestraneDeviceFactory, reading the plug-in file path at each create
 * call, so a path offered after the entry was built still reaches devices created later.
 */
#include "kestrane_plugin/entry_device_factory.hpp"

#include "kestrane_device/kestrane_device_factory.hpp"

namespace kestrane {

EntryDeviceFactory::EntryDeviceFactory(std::shared_ptr<const PluginPath> plugin_path,
                                       DeviceServices services)
    : plugin_path_(std::move(plugin_path)), services_(std::move(services)) {}

DeviceResult<std::unique_ptr<Device>> EntryDeviceFactory::create(std::string_view device_type,
                                                                 std::uint64_t instance_number,
                                                                 HostNotifierHandle host_notifier) {
    KestraneDeviceFactory factory(
        plugin_file_path(plugin_path_ ? plugin_path_->get() : std::nullopt), services_);
    return factory.create(device_type, instance_number, std::move(host_notifier));
}

std::vector<DeviceTypeInfo> EntryDeviceFactory::device_types() const {
    // The list comes from a factory made without a path.
    return KestraneDeviceFactory(std::nullopt, services_).device_types();
}

// Gives no file path when there is no string, so the device factory is then made without a path.
std::optional<std::filesystem::path> plugin_file_path(const std::optional<std::string>& utf8) {
    if (!utf8)
        return std::nullopt;
    // Through char8_t so that Windows reads the bytes as UTF-8, not as the
    // ANSI code page.
    return std::filesystem::path(std::u8string(utf8->begin(), utf8->end()));
}

}  // namespace kestrane

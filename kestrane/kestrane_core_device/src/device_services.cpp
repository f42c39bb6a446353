/*
 * Assembles default services: the shared blocking pool, the system desktop shell, a support-file
 * builder that always returns an Unimplemented error, and a timer scheduler that drops its
 * callback without running it.
 */
#include "kestrane_core_device/device_services.hpp"

namespace kestrane {

DeviceServices system_device_services() {
    DeviceServices services;
    services.pool = BlockingPool::shared();
    services.shell = system_desktop_shell();
    services.build_support_file = [] {
        return std::expected<std::filesystem::path, DeviceError>(std::unexpected(
            DeviceError("support file builder not available", DeviceStatusCode::Unimplemented)));
    };
    services.schedule_timer = [](std::chrono::nanoseconds, std::move_only_function<void()>) {};
    return services;
}

}  // namespace kestrane

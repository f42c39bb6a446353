#include "kestrane_device/device_services.hpp"

#include "kestrane_support_file/support_file.hpp"
#include "run_loop/run_loop.hpp"

namespace kestrane {

DeviceServices system_device_services() {
    DeviceServices services;
    services.pool = BlockingPool::shared();
    services.shell = system_desktop_shell();
    services.build_support_file = [] { return support::build_support_file(); };
    // The main thread's run loop; the handle is detached so the timer runs on
    // its own (the poll's alive flag ends the chain).
    services.schedule_timer = [](std::chrono::nanoseconds delay,
                                 std::move_only_function<void()> callback) {
        RunLoop::current().schedule(delay, std::move(callback)).detach();
    };
    return services;
}

}  // namespace kestrane

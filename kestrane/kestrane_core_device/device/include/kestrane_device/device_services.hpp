#pragma once
// What a device needs from outside itself: the pool for blocking jobs, the
// desktop shell, the support-archive builder and one-shot main-thread timers.
// The factory hands the system's services to every device; tests substitute
// their own.

#include <memory>

#include "kestrane_device/blocking_pool.hpp"
#include "kestrane_device/desktop_shell.hpp"
#include "kestrane_device/jobs.hpp"
#include "kestrane_device/telemetry_poll.hpp"

namespace kestrane {

struct DeviceServices {
    std::shared_ptr<BlockingPool> pool;
    std::shared_ptr<DesktopShell> shell;
    SupportFileBuilder build_support_file;
    OneShotTimerScheduler schedule_timer;
};

// The process's pool, the Windows shell, the diagnostics support builder and
// the main-thread run loop's timers.
DeviceServices system_device_services();

}  // namespace kestrane

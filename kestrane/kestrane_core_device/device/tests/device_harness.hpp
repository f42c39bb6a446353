#pragma once
// A device with test services: timers fired by hand, notifications recorded,
// a fake shell and a support builder that returns a fixed path.

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_test_support.hpp"
#include "fake_desktop_shell.hpp"
#include "kestrane_device/kestrane_device.hpp"
#include "kestrane_device/kestrane_device_factory.hpp"

namespace kestrane::testing {

struct ManualTimers {
    struct Timer {
        std::chrono::nanoseconds delay;
        std::move_only_function<void()> callback;
    };
    std::vector<Timer> pending;

    // Runs the timers due now (those armed by them wait for the next call).
    std::size_t fire() {
        auto due = std::move(pending);
        pending.clear();
        for (auto& timer : due) {
            timer.callback();
        }
        return due.size();
    }
};

class NotificationLog {
  public:
    void add(DeviceNotification n) {
        std::lock_guard lock(mutex_);
        notes_.push_back(std::move(n));
    }
    std::vector<DeviceNotification> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(notes_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<DeviceNotification> notes_;
};

struct DeviceHarness {
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<NotificationLog> notes = std::make_shared<NotificationLog>();
    std::shared_ptr<FakeDesktopShell> shell = std::make_shared<FakeDesktopShell>();
    std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>(2);
    std::shared_ptr<std::expected<std::filesystem::path, DeviceError>> support_result =
        std::make_shared<std::expected<std::filesystem::path, DeviceError>>(
            std::filesystem::path("support") / "Kestrane Support.zip");

    DeviceServices services() const {
        DeviceServices s;
        s.pool = pool;
        s.shell = shell;
        s.build_support_file = [r = support_result] { return *r; };
        // Weak: a pending timer holds the scheduler, like the run loop's own
        // timers, and is dropped with the harness.
        s.schedule_timer = [weak = std::weak_ptr<ManualTimers>(timers)](
                               std::chrono::nanoseconds delay,
                               std::move_only_function<void()> callback) {
            if (auto t = weak.lock()) {
                t->pending.push_back({delay, std::move(callback)});
            }
        };
        return s;
    }
    HostNotifierHandle notifier() const {
        return make_host_notifier(
            [n = notes](DeviceNotification note) { n->add(std::move(note)); });
    }
    std::unique_ptr<KestraneDevice> make(bool pro,
                                         std::optional<std::filesystem::path> plugin = {}) const {
        return std::make_unique<KestraneDevice>(notifier(), pro, std::move(plugin), services());
    }
};

// Runs one command: the reply's JSON text ("null" for the empty reply), or
// the error.
inline std::expected<nlohmann::json, DeviceError> run_command(KestraneDevice& device,
                                                              const nlohmann::json& command) {
    const std::any payload(command);
    auto reply = wait_for(device.execute_custom_command(payload));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    if (!reply->has_value()) {
        return nlohmann::json(nullptr);
    }
    return std::any_cast<nlohmann::json>(*reply);
}

template <class T>
T await_value(Future<DeviceResult<T>> future) {
    auto result = wait_for(std::move(future));
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return std::move(*result);
}

}  // namespace kestrane::testing

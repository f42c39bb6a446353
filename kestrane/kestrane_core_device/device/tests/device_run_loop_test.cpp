// The device driven the way the adapter drives it: on the run loop's thread,
// commands awaited with block_on while pool jobs run, the telemetry poll on
// the run loop's own timers.
#include <gtest/gtest.h>

#include "device_harness.hpp"
#include "run_loop/run_loop.hpp"

namespace kestrane {
namespace {

using nlohmann::json;

class DeviceOnRunLoop : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(RunLoop::init().has_value()); }
    void TearDown() override { RunLoop::deinit(); }
};

// Finishes once the notifier has seen a telemetry event.
struct TelemetryProbe {
    std::mutex mutex;
    int events = 0;
    Waker waker;

    void on(const DeviceNotification& n) {
        const auto* handle = std::get_if<DeviceCustomEventHandle>(&n);
        if (handle == nullptr || (*handle)->downcast<TelemetryEvent>() == nullptr) {
            return;
        }
        Waker w;
        {
            std::lock_guard lock(mutex);
            ++events;
            w = waker;
        }
        w.wake();
    }
    Future<int> next(int seen) {
        return from_poll<int>([this, seen](const Waker& w) -> Poll<int> {
            std::lock_guard lock(mutex);
            if (events > seen) {
                return Poll<int>(events);
            }
            waker = w;
            return {};
        });
    }
};

TEST_F(DeviceOnRunLoop, CommandsAwaitPoolJobsAndThePollRunsOnTimers) {
    testing::ScratchFolder scratch;
    testing::ScopedEnvironment env;
    env.set("APPDATA", scratch.path());

    auto probe = std::make_shared<TelemetryProbe>();
    DeviceServices services = system_device_services();
    services.shell = std::make_shared<testing::FakeDesktopShell>();
    KestraneDeviceFactory factory(std::nullopt, services);
    auto notifier = make_host_notifier([probe](DeviceNotification n) { probe->on(n); });
    auto device = factory.create("kestrane.pro.v1", 1, notifier).value();
    const RunLoop loop = RunLoop::current();

    const std::any set(json::parse(
        R"({"type":"kestrane.set_diagnostic_settings","crash_reporting_consent":true})"));
    auto reply = loop.block_on(device->execute_custom_command(set));
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(std::any_cast<json>(*reply).dump(), R"({"crash_reporting_consent":true})");
    const std::any get(json::parse(R"({"type":"kestrane.get_diagnostic_settings"})"));
    reply = loop.block_on(device->execute_custom_command(get));
    EXPECT_EQ(std::any_cast<json>(reply.value()).dump(), R"({"crash_reporting_consent":true})");
    const std::any page(json::parse(R"({"type":"kestrane.open_product_page"})"));
    EXPECT_TRUE(loop.block_on(device->execute_custom_command(page)).has_value());

    // The initial telemetry event arrives by the run loop's timer.
    EXPECT_GE(loop.block_on(probe->next(0)), 1);

    // A processor creation moves the sequence: the next poll reports it.
    auto* clipper = device->as_any().downcast<KestraneDevice>();
    const auto seq = clipper->telemetry()->sequence();
    auto p1 = device->create_processor(256, 44100.0).value();
    auto p2 = device->create_processor(256, 48000.0).value();
    EXPECT_EQ(clipper->telemetry()->sequence(), seq + 2);
    EXPECT_EQ(clipper->telemetry()->sample_rate(), 48000.0);
    const int seen = probe->events;
    EXPECT_GT(loop.block_on(probe->next(seen)), seen);
    EXPECT_TRUE(device->release_processor(std::move(p1)).has_value());
    EXPECT_TRUE(device->release_processor(std::move(p2)).has_value());

    device.reset();  // the pending poll ends the chain when it runs
}

}  // namespace
}  // namespace kestrane

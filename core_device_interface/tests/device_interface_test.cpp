/*
 * Tests custom events and notifications, and drives the Device interface through a probe whose
 * coroutine operations finish without suspending, so now_or_never can read each result at once.
 * The probe keeps one parameter, id 1, in a plain field that set_parameter_base_value writes and
 * both getters read. Any other id fails with InvalidArgument.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_device_interface/device.hpp"
#include "core_device_interface/device_factory.hpp"
#include "core_device_interface/device_notification.hpp"

namespace kestrane {
namespace {

struct TelemetryLike {
    int seq = 0;
};
// A second type that the event is not, so a downcast to it must yield null.
struct OtherEvent {
    std::string text;
};

TEST(DeviceCustomEvent, RecognisedOnlyAsItsConcreteType) {
    auto event = DeviceCustomEvent::make<TelemetryLike>(TelemetryLike{7});
    EXPECT_EQ(event->type(), typeid(TelemetryLike));
    ASSERT_NE(event->downcast<TelemetryLike>(), nullptr);
    EXPECT_EQ(event->downcast<TelemetryLike>()->seq, 7);
    EXPECT_EQ(event->downcast<OtherEvent>(), nullptr);

    std::vector<DeviceNotification> received;
    // The notifier forwards each notification to the callback in call order, so received[0] is the
    // event and received[1] is the property change.
    auto notifier = make_host_notifier([&](DeviceNotification n) { received.push_back(n); });
    (*notifier)(event);
    (*notifier)(CustomPropertyChanged{"kestrane.oversampling"});
    ASSERT_EQ(received.size(), 2u);
    // The stored handle equals the one that was sent.
    EXPECT_EQ(std::get<DeviceCustomEventHandle>(received[0]), event);
    EXPECT_EQ(std::get<CustomPropertyChanged>(received[1]).key, "kestrane.oversampling");
}

// A device whose operations complete at their first poll, the way the clipper
// answers; only what the test touches is meaningful.
class ProbeDevice final : public Device {
  public:
    double value = 0.5;

    DeviceResult<std::unique_ptr<DeviceProcessor>> create_processor(std::uint64_t,
                                                                    double) override {
        // Fails with Unimplemented; the tests never ask for a processor.
        return std::unexpected(
            DeviceError("no processor", DeviceStatusCode::Unimplemented, Backtrace::disabled()));
    }
    DeviceResult<void> release_processor(std::unique_ptr<DeviceProcessor>) override { return {}; }
    DeviceResult<PortLayout> audio_ports() override { return PortLayout{}; }
    DeviceResult<NotePortLayout> note_ports() override { return NotePortLayout{}; }
    DeviceResult<std::vector<PortLayout>> audio_port_configurations() override {
        return std::vector<PortLayout>{};
    }
    DeviceResult<void> apply_audio_port_configuration(const PortLayout&) override { return {}; }
    DeviceFuture<void> set_parameter_base_value(std::uint32_t id, double v) override {
        // Only id 1 exists; other ids return the unknown-parameter error.
        if (id != 1)
            co_return unknown(id);
        value = v;
        co_return DeviceResult<void>{};
    }
    DeviceFuture<double> get_parameter_base_value(std::uint32_t id) override {
        if (id != 1)
            co_return unknown(id);
        co_return value;
    }
    DeviceFuture<double> get_parameter_value(std::uint32_t id) override {
        // Awaits the base getter, so it returns the same value or the same error.
        co_return co_await get_parameter_base_value(id);
    }
    DeviceFuture<std::vector<ParameterInfo>> list_parameter_info() override {
        co_return std::vector<ParameterInfo>{
            {"Mix", "50 %", NumericParameter{"0 %", "100 %", {}, 0.5}, 1}};
    }
    DeviceFuture<std::string> value_to_text(std::uint32_t, double) override {
        co_return std::string();
    }
    DeviceFuture<double> text_to_value(std::uint32_t, std::string) override { co_return 0.0; }
    // Returns no formatter; nothing in these tests formats values.
    ParamValueFormatterHandle value_text_formatter() override { return nullptr; }
    DeviceFuture<ByteString> save_custom_property(std::string) override { co_return ByteString{}; }
    DeviceFuture<std::vector<std::string>> custom_property_keys() override {
        co_return std::vector<std::string>{};
    }
    DeviceFuture<std::any> execute_custom_command(const std::any& command) override {
        // The pointer form of any_cast yields null instead of throwing when the command does not
        // hold a std::string.
        const auto* text = std::any_cast<std::string>(&command);
        if (text == nullptr)
            co_return std::unexpected(DeviceError(
                "unsupported command", DeviceStatusCode::InvalidArgument, Backtrace::disabled()));
        co_return std::any(*text + "!");
    }
    DeviceFuture<void> restore_custom_properties(std::map<std::string, double>,
                                                 std::map<std::string, ByteString>) override {
        co_return DeviceResult<void>{};
    }
    // Both overloads wrap this object, so a downcast to ProbeDevice gives back its address.
    AnyConstRef as_any() const override { return AnyConstRef::of(*this); }
    AnyRef as_any() override { return AnyRef::of(*this); }

  private:
    // The trace is disabled so the error is the same whatever the environment says. For example,
    // id 9 gives "Unknown parameter id: 9".
    static std::unexpected<DeviceError> unknown(std::uint32_t id) {
        return std::unexpected(DeviceError("Unknown parameter id: " + std::to_string(id),
                                           DeviceStatusCode::InvalidArgument,
                                           Backtrace::disabled()));
    }
};

TEST(Device, AsynchronousOperationsCompleteAtTheirFirstPoll) {
    ProbeDevice probe;
    Device& device = probe;
    auto set = now_or_never(device.set_parameter_base_value(1, 0.25));
    // The outer check proves the future completed at its first poll; the inner one proves the set
    // succeeded.
    ASSERT_TRUE(set.has_value());
    EXPECT_TRUE(set->has_value());
    // Reading through get_parameter_value shows the 0.25 written by the set.
    EXPECT_EQ(now_or_never(device.get_parameter_value(1))->value(), 0.25);

    auto failed = now_or_never(device.get_parameter_value(9));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->error().message(), "Unknown parameter id: 9");

    const std::any command = std::string("go");
    auto answer = now_or_never(device.execute_custom_command(command));
    EXPECT_EQ(std::any_cast<std::string>(answer->value()), "go!");
    // An int is not a string, so the command fails with InvalidArgument.
    const std::any wrong = 3;
    EXPECT_EQ(now_or_never(device.execute_custom_command(wrong))->error().code(),
              DeviceStatusCode::InvalidArgument);

    EXPECT_EQ(device.as_any().downcast<ProbeDevice>(), &probe);
    EXPECT_EQ(std::as_const(device).as_any().downcast<ProbeDevice>(), &probe);
    // A downcast to an unrelated type gives null.
    EXPECT_EQ(device.as_any().downcast<int>(), nullptr);
}

}  // namespace
}  // namespace kestrane

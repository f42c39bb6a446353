/*
 * Tests KestraneDevice through its factory and through the Device interface, using DeviceHarness
 * so that timers, notifications, the shell and the pool are test doubles. The pro flag set at
 * creation decides how many parameters are listed and whether writes to Type and Ceiling Enabled
 * take effect. Parameter calls return Futures, which the tests resolve with wait_for or
 * await_value, while port calls answer directly. The value text formatter is checked to agree with
 * value_to_text, even after the device that made it is gone.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "device_harness.hpp"
#include "kestrane_device/parameters.hpp"

namespace kestrane {
namespace {

using testing::await_value;
using testing::DeviceHarness;
using testing::wait_for;

// Only the two exact type names are known. A change of case, a trailing space or an empty name
// gives NotFound, with a fixed prefix followed by the name as given. Each device created keeps the
// factory's plugin path and lists 8 parameters when pro, 5 otherwise.
TEST(DeviceFactory, KnowsTwoTypesByExactName) {
    DeviceHarness h;
    KestraneDeviceFactory factory(std::filesystem::path("plugins") / "Kestrane.clap", h.services());
    EXPECT_EQ(factory.device_types(),
              (std::vector<DeviceTypeInfo>{{"kestrane.v1", "Kestrane"},
                                           {"kestrane.pro.v1", "Kestrane Pro"}}));

    for (const auto& [type, pro] : {std::pair{"kestrane.v1", false}, {"kestrane.pro.v1", true}}) {
        auto device = factory.create(type, 7, h.notifier());
        ASSERT_TRUE(device.has_value()) << type;
        // create returns the generic device, and as_any().downcast reaches the concrete
        // KestraneDevice. A null result would mean some other type was built.
        auto* clipper = (*device)->as_any().downcast<KestraneDevice>();
        ASSERT_NE(clipper, nullptr);
        EXPECT_EQ(clipper->pro(), pro);
        EXPECT_EQ(clipper->plugin_path(), std::filesystem::path("plugins") / "Kestrane.clap");
        EXPECT_EQ(await_value((*device)->list_parameter_info()).size(), pro ? 8u : 5u);
    }
    for (const char* type : {"Kestrane.v1", "kestrane.v1 ", "KESTRANE.PRO.V1", ""}) {
        auto device = factory.create(type, 1, h.notifier());
        ASSERT_FALSE(device.has_value()) << type;
        EXPECT_EQ(device.error().code(), DeviceStatusCode::NotFound);
        EXPECT_EQ(device.error().message(), std::string("不明なデバイスタイプ: ") + type);
    }

    // A factory with no plugin path hands its devices an empty plugin path.
    KestraneDeviceFactory pathless(std::nullopt, h.services());
    auto device = pathless.create("kestrane.v1", 1, h.notifier()).value();
    EXPECT_EQ(device->as_any().downcast<KestraneDevice>()->plugin_path(), std::nullopt);
}

TEST(DeviceObject, PortsAndTheirConfiguration) {
    DeviceHarness h;
    auto device = h.make(false);
    // A fresh device has one stereo input and one stereo output, no note ports, and no alternative
    // configurations to offer.
    const PortLayout stereo{{{"Input", "In", 2, 0}}, {{"Output", "Out", 2, 0}}};
    EXPECT_EQ(device->audio_ports().value(), stereo);
    EXPECT_EQ(device->note_ports().value(), NotePortLayout{});
    EXPECT_TRUE(device->audio_port_configurations().value().empty());

    auto ports = [](std::vector<std::uint64_t> in, std::vector<std::uint64_t> out) {
        PortLayout layout;
        for (auto c : in) {
            layout.inputs.push_back({"i", "i", c, 0});
        }
        for (auto c : out) {
            layout.outputs.push_back({"o", "o", c, 0});
        }
        return layout;
    };
    struct Case {
        PortLayout request;
        const char* error;
    };
    // A missing input is reported before a missing output, so the fully empty request names the
    // input. More than one port on either side, mismatched channel counts, and counts other than 1
    // or 2 are each refused with their own message.
    const Case cases[] = {
        {ports({}, {}), "Kestrane requires one audio input port"},
        {ports({}, {2}), "Kestrane requires one audio input port"},
        {ports({2}, {}), "Kestrane requires one audio output port"},
        {ports({2, 2}, {2}), "Kestrane supports exactly one input port and one output port"},
        {ports({2}, {2, 2}), "Kestrane supports exactly one input port and one output port"},
        {ports({2}, {1}), "Kestrane requires matching input/output channel counts"},
        {ports({4}, {4}), "Kestrane supports only mono or stereo audio ports, got 4 channels"},
        {ports({0}, {0}), "Kestrane supports only mono or stereo audio ports, got 0 channels"},
    };
    for (const auto& c : cases) {
        auto r = device->apply_audio_port_configuration(c.request);
        ASSERT_FALSE(r.has_value()) << c.error;
        EXPECT_EQ(r.error().message(), c.error);
        EXPECT_EQ(r.error().code(), DeviceStatusCode::InvalidArgument);
        // Each refused request leaves the stereo layout in place.
        EXPECT_EQ(device->audio_ports().value(), stereo);
    }
    // Mono is accepted and applies to both ports. The 4-channel request refused right after keeps
    // channel_count at 1.
    ASSERT_TRUE(device->apply_audio_port_configuration(ports({1}, {1})).has_value());
    EXPECT_EQ(device->audio_ports().value().inputs[0].channel_count, 1u);
    EXPECT_EQ(device->audio_ports().value().outputs[0].channel_count, 1u);
    EXPECT_FALSE(device->apply_audio_port_configuration(ports({4}, {4})).has_value());
    EXPECT_EQ(device->channel_count(), 1u);
}

TEST(DeviceObject, ParameterListPerVariant) {
    DeviceHarness h;
    // Builds a numeric kind from min and max text and a normalised default between 0 and 1,
    // leaving the third field empty.
    auto numeric = [](const char* min, const char* max, double def) {
        return ParameterKind(NumericParameter{min, max, std::nullopt, def});
    };
    // The last field is the parameter id, and list order is not id order: Dry/Wet (7) comes before
    // Saturation (4). Input Gain's default 0.25 over -12 to 36 dB gives -12 + 0.25 × 48 = 0 dB,
    // which matches its default text.
    const std::vector<ParameterInfo> standard = {
        {"Input Gain", "0.0 dB", numeric("-12.0 dB", "36.0 dB", 0.25), 1},
        {"Output Gain", "0.0 dB", numeric("-36.0 dB", "12.0 dB", 0.75), 2},
        {"Dry/Wet", "100 %", numeric("0 %", "100 %", 1.0), 7},
        {"Saturation", "0.0 dB", numeric("0.0 dB", "12.0 dB", 0.0), 4},
        {"Threshold", "-3.0 dB", numeric("-24.0 dB", "0.0 dB", 0.875), 5},
    };
    EXPECT_EQ(await_value(h.make(false)->list_parameter_info()), standard);

    const auto pro = await_value(h.make(true)->list_parameter_info());
    ASSERT_EQ(pro.size(), 8u);
    // In the pro list the extra entries are slotted in: index 2 is Ceiling (id 6), index 4 is
    // Ceiling Enabled (id 8) and index 5 is Type (id 3).
    EXPECT_EQ(pro[2],
              (ParameterInfo{
                  "Ceiling", "-0.1 dB",
                  numeric("-12.0 dB", "0.0 dB", std::bit_cast<double>(0x3FEFBBBBBBBBBBBCull)), 6}));
    EXPECT_EQ(pro[4], (ParameterInfo{"Ceiling Enabled", "Off", ChoiceParameter{{"Off", "On"}}, 8}));
    EXPECT_EQ(
        pro[5],
        (ParameterInfo{"Type", "Soft Knee",
                       ChoiceParameter{{"Hard Clip", "Soft Knee", "Curve", "Linear Slope"}}, 3}));
}

TEST(DeviceObject, ParameterValuesThroughTheInterface) {
    DeviceHarness h;
    auto pro = h.make(true);
    auto standard = h.make(false);
    Device& p = *pro;
    Device& s = *standard;

    // Fresh values are the defaults.
    const double defaults[] = {0.25, 0.75, 1.0 / 3.0, 0.0, 0.875, (-0.1 + 12.0) / 12.0, 1.0, 0.0};
    // The defaults are indexed by id minus one. Type's 1/3 is the second of its four choices.
    // Ceiling's default is where -0.1 dB sits in its -12 to 0 dB range: (-0.1 + 12) / 12.
    for (std::uint32_t id = 1; id <= 8; ++id) {
        EXPECT_EQ(await_value(p.get_parameter_base_value(id)), defaults[id - 1]) << id;
    }
    // Type is quantised: a base of 0.2 reads back as the effective value 1/3, since 0.2 × 3 = 0.6
    // rounds to step 1 of 0, 1/3, 2/3 and 1.
    ASSERT_TRUE(wait_for(p.set_parameter_base_value(3, 0.2)).has_value());
    EXPECT_EQ(await_value(p.get_parameter_value(3)), 1.0 / 3.0);
    // On the standard device a write of 1.0 to Ceiling Enabled is accepted but reads back as 0,
    // while Ceiling (id 6) keeps the 0.5 that was set.
    ASSERT_TRUE(wait_for(s.set_parameter_base_value(8, 1.0)).has_value());
    EXPECT_EQ(await_value(s.get_parameter_value(8)), 0.0);
    ASSERT_TRUE(wait_for(s.set_parameter_base_value(6, 0.5)).has_value());
    EXPECT_EQ(await_value(s.get_parameter_base_value(6)), 0.5);

    // Ids 0 and 9 lie just outside 1 to 8, and every entry point, the formatter included, reports
    // the same message.
    for (std::uint32_t id : {0u, 9u}) {
        const std::string message = "Unknown parameter id: " + std::to_string(id);
        EXPECT_EQ(wait_for(p.set_parameter_base_value(id, 0.5)).error().message(), message);
        EXPECT_EQ(wait_for(p.get_parameter_base_value(id)).error().message(), message);
        EXPECT_EQ(wait_for(p.get_parameter_value(id)).error().message(), message);
        EXPECT_EQ(wait_for(p.value_to_text(id, 0.5)).error().message(), message);
        EXPECT_EQ(wait_for(p.text_to_value(id, "1")).error().message(), message);
        EXPECT_EQ(p.value_text_formatter()->format(id, 0.5).error().message(), message);
    }
    // Output Gain spans -36 to 12 dB, so 0.7499 × 48 - 36 = -0.0048, which rounds to one decimal
    // as "-0.0 dB" and keeps the sign. Dry/Wet text is trimmed and read as a percent, so " 50 % "
    // gives 0.5.
    EXPECT_EQ(await_value(p.value_to_text(2, 0.7499)), "-0.0 dB");
    EXPECT_EQ(await_value(p.text_to_value(7, " 50 % ")), 0.5);
}

TEST(DeviceObject, NanIsRefusedAndTheOldValueKeptInfinitiesClamp) {
    DeviceHarness h;
    auto device = h.make(true);
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The numeric ids refuse NaN with InvalidArgument and keep the earlier 0.5. Plus and minus
    // infinity clamp to 1 and 0, like any other out-of-range value.
    for (std::uint32_t id : {1u, 2u, 4u, 5u, 6u, 7u}) {
        ASSERT_TRUE(wait_for(device->set_parameter_base_value(id, 0.5)).has_value());
        auto r = wait_for(
            device->set_parameter_base_value(id, std::numeric_limits<double>::quiet_NaN()));
        ASSERT_FALSE(r.has_value()) << id;
        EXPECT_EQ(r.error().code(), DeviceStatusCode::InvalidArgument);
        EXPECT_EQ(await_value(device->get_parameter_base_value(id)), 0.5) << id;
        ASSERT_TRUE(wait_for(device->set_parameter_base_value(id, kInf)).has_value()) << id;
        EXPECT_EQ(await_value(device->get_parameter_base_value(id)), 1.0) << id;
        ASSERT_TRUE(wait_for(device->set_parameter_base_value(id, -kInf)).has_value()) << id;
        EXPECT_EQ(await_value(device->get_parameter_base_value(id)), 0.0) << id;
    }
    // The custom properties written afterwards still restore.
    std::map<std::string, ByteString> saved;
    // Saves every custom property after the clamped writes and restores them into a fresh pro
    // device. Success shows that restore accepts what was saved.
    for (const auto& key : await_value(device->custom_property_keys())) {
        saved[key] = await_value(device->save_custom_property(key));
    }
    EXPECT_TRUE(wait_for(h.make(true)->restore_custom_properties({}, saved)).has_value());
}

TEST(DeviceObject, FormatterMatchesValueToTextOnAnyThread) {
    DeviceHarness h;
    auto device = h.make(false);
    // The formatter comes from a standard device, and that device is destroyed before the
    // formatter is used, so the formatter carries what it needs itself.
    auto formatter = device->value_text_formatter();
    device.reset();  // the formatter does not need the device
    DeviceHarness h2;
    auto other = h2.make(true);
    // On a separate thread, the formatter's result is compared with a pro device's value_to_text.
    // The ids run from 0 to 9, so unknown ids are included, and some values lie outside 0 to 1.
    // Agreement in either the value or the error text shows that formatting does not depend on the
    // variant or the calling thread.
    std::thread worker([&] {
        for (std::uint32_t id = 0; id <= 9; ++id) {
            for (double v : {-1.0, 0.0, 0.1, 1.0 / 6.0, 0.5, 0.7499, 1.0, 2.0}) {
                auto a = formatter->format(id, v);
                auto b = wait_for(other->value_to_text(id, v));
                ASSERT_EQ(a.has_value(), b.has_value());
                if (a) {
                    EXPECT_EQ(*a, *b);
                } else {
                    EXPECT_EQ(a.error().message(), b.error().message());
                }
            }
        }
    });
    worker.join();
}

}  // namespace
}  // namespace kestrane

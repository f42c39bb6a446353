/*
 * Tests the device's custom-property state: which keys it saves, their exact JSON bytes, and how
 * restore_custom_properties applies named parameters and saved bytes. Without kestrane.state-meta,
 * a restore resets everything to factory values. A bad kestrane.state-meta fails before any
 * parameter changes. Faults in the oversampling or preset bytes fail after the named parameters
 * are applied, yet oversampling and preset stay unchanged. Saved bytes are compared as text;
 * restored state is checked through parameter_state, read_active_preset and get_parameter.
 */
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>

#include "device_harness.hpp"

namespace kestrane {
namespace {

using testing::await_value;
using testing::DeviceHarness;
using testing::wait_for;
using Props = std::map<std::string, ByteString>;

// Byte-for-byte copies between text and ByteString, with no encoding check.
ByteString bytes(std::string_view text) {
    return ByteString(text.begin(), text.end());
}
std::string text(const ByteString& b) {
    return std::string(b.begin(), b.end());
}

// Saves every key the device lists into a map, so comparisons do not depend on listing order; that
// order is checked separately.
std::map<std::string, std::string> save_all(KestraneDevice& device) {
    std::map<std::string, std::string> saved;
    for (const auto& key : await_value(device.custom_property_keys())) {
        saved[key] = text(await_value(device.save_custom_property(key)));
    }
    return saved;
}

// Reads parameters 1 to 8, the ids that kFactory lists in order.
std::vector<double> parameters(KestraneDevice& device) {
    std::vector<double> values;
    for (std::uint32_t id = 1; id <= 8; ++id) {
        values.push_back(device.get_parameter(id).value());
    }
    return values;
}

// Factory values of parameters 1 to 8. The sixth is given as an exact bit pattern so that exact
// equality can be used.
const std::vector<double> kFactory = {
    0.25, 0.75, 1.0 / 3.0, 0.0, 0.875, std::bit_cast<double>(0x3FEFBBBBBBBBBBBCull), 1.0, 0.0};

// A Pro device moved away from every factory value.
std::unique_ptr<KestraneDevice> changed_pro(DeviceHarness& h) {
    // Every parameter is set to 0.9, and oversampling to mode 3 with factor 64, order 12 and adaa
    // off, so a reset to factory shows in each field.
    auto device = h.make(true);
    for (std::uint32_t id = 1; id <= 8; ++id) {
        EXPECT_TRUE(device->set_parameter(id, 0.9).has_value());
    }
    EXPECT_TRUE(device->apply_oversampling_settings({3, 64, 12, false}).has_value());
    EXPECT_TRUE(device->update_active_preset("user/loud", false).has_value());
    return device;
}

TEST(CustomProperties, KeysAndInitialBytes) {
    DeviceHarness h;
    auto device = h.make(false);
    EXPECT_EQ(await_value(device->custom_property_keys()),
              (std::vector<std::string>{"kestrane.state-meta", "kestrane.oversampling",
                                        "kestrane.active-preset"}));
    // A fresh standard device saves schema version 1, oversampling mode 1 with factor 8, order 8
    // and adaa on, and the preset initial-state, all as compact JSON.
    EXPECT_EQ(save_all(*device),
              (std::map<std::string, std::string>{
                  {"kestrane.state-meta", R"({"device_schema_version":1})"},
                  {"kestrane.oversampling",
                   R"({"mode":1,"custom_factor":8,"filter_order":8,"adaa_enabled":true})"},
                  {"kestrane.active-preset", R"({"preset_id":"initial-state"})"}}));
    // Key lookup is exact: an unknown name, a different letter case and the empty key all report
    // NotFound.
    for (const char* key : {"kestrane.unknown", "Kestrane.state-meta", ""}) {
        auto e = wait_for(device->save_custom_property(key));
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error().code(), DeviceStatusCode::NotFound);
        EXPECT_EQ(e.error().message(), std::string("Unknown custom property: ") + key);
    }
}

TEST(CustomProperties, SaveAndRestoreRoundTripWithEscapedId) {
    DeviceHarness h;
    auto source = changed_pro(h);
    // The id holds a quote, a backslash, the control bytes 0x01 and newline, and non-ASCII bytes.
    // The saved text escapes the first four and copies the non-ASCII bytes unescaped.
    const std::string id = "q\"b\\s\x01\n\xC3\xA9\xE3\x81\x82";
    ASSERT_TRUE(source->update_active_preset(id, true).has_value());
    const auto saved = save_all(*source);
    EXPECT_EQ(saved.at("kestrane.active-preset"),
              "{\"preset_id\":\"q\\\"b\\\\s\\u0001\\n\xC3\xA9\xE3\x81\x82\"}");
    EXPECT_EQ(saved.at("kestrane.oversampling"),
              R"({"mode":3,"custom_factor":64,"filter_order":12,"adaa_enabled":false})");

    auto target = h.make(true);
    h.notes->take();
    Props props;
    for (const auto& [k, v] : saved) {
        props[k] = bytes(v);
    }
    // Parameters are matched by name; the lower-case name does not reach parameter 1, which ends
    // at 0.5.
    ASSERT_TRUE(wait_for(target->restore_custom_properties(
                             {{"Input Gain", 0.5}, {"input gain", 0.1}}, props))
                    .has_value());
    EXPECT_EQ(target->read_active_preset().value(), id);
    EXPECT_EQ(target->parameter_state().oversampling.load_each(),
              (OversamplingSettingsValue{3, 64, 12, false}));
    EXPECT_EQ(target->get_parameter(1).value(), 0.5);
    EXPECT_EQ(target->get_parameter(2).value(), 0.75);  // not named: untouched
    EXPECT_TRUE(h.notes->take().empty());               // a restore notifies nobody
}

// Restore bytes without kestrane.state-meta, whether empty or not, reset parameters, oversampling
// and preset to factory values. The oversampling and preset bytes and the named Input Gain value
// are ignored.
TEST(CustomProperties, StateWithoutMetadataResetsToTheFactoryState) {
    for (const Props& props :
         {Props{},
          Props{{"kestrane.oversampling",
                 bytes(R"({"mode":2,"custom_factor":8,"filter_order":8,"adaa_enabled":true})")},
                {"kestrane.active-preset", bytes(R"({"preset_id":"kept?"})")}}}) {
        DeviceHarness h;
        auto device = changed_pro(h);
        h.notes->take();
        ASSERT_TRUE(
            wait_for(device->restore_custom_properties({{"Input Gain", 0.9}}, props)).has_value());
        EXPECT_EQ(parameters(*device), kFactory);
        EXPECT_EQ(device->parameter_state().oversampling.load_each(), OversamplingSettingsValue{});
        EXPECT_EQ(device->read_active_preset().value(), "initial-state");
        EXPECT_TRUE(h.notes->take().empty());
    }
}

// Metadata faults, and oversampling or preset bytes that fail to parse or have the wrong type,
// report DataLoss. Well-formed oversampling values the device does not support report
// InvalidArgument. Oversampling and preset stay at their defaults in every case, even when preset
// bytes follow the fault.
TEST(CustomProperties, RestoreFaults) {
    struct Case {
        const char* name;
        Props props;
        DeviceStatusCode code;
        const char* message_start;
        bool changes_parameters;  // the named parameter was applied before the fault
    };
    const auto meta = bytes(R"({"device_schema_version":1})");
    // The metadata parser refuses trailing text, a negative or fractional version, a duplicated
    // key and a leading byte-order mark. An oversampling field beyond 32 bits is a parse fault
    // here, whereas the set command keeps its low 32 bits.
    const Case cases[] = {
        {"schema 2",
         {{"kestrane.state-meta", bytes(R"({"device_schema_version":2})")}},
         DeviceStatusCode::DataLoss,
         "Unsupported Kestrane device schema version: 2",
         false},
        {"empty meta",
         {{"kestrane.state-meta", bytes("{}")}},
         DeviceStatusCode::DataLoss,
         "Failed to restore Kestrane state metadata: ",
         false},
        {"trailing text",
         {{"kestrane.state-meta", bytes(R"({"device_schema_version":1} x)")}},
         DeviceStatusCode::DataLoss,
         "Failed to restore Kestrane state metadata: ",
         false},
        {"negative",
         {{"kestrane.state-meta", bytes(R"({"device_schema_version":-1})")}},
         DeviceStatusCode::DataLoss,
         "Failed to restore Kestrane state metadata: ",
         false},
        {"fraction",
         {{"kestrane.state-meta", bytes(R"({"device_schema_version":1.0})")}},
         DeviceStatusCode::DataLoss,
         "Failed to restore Kestrane state metadata: ",
         false},
        {"duplicate",
         {{"kestrane.state-meta",
           bytes(R"({"device_schema_version":1,"device_schema_version":1})")}},
         DeviceStatusCode::DataLoss,
         "Failed to restore Kestrane state metadata: ",
         false},
        {"byte-order mark",
         {{"kestrane.state-meta", bytes("\xEF\xBB\xBF{\"device_schema_version\":1}")}},
         DeviceStatusCode::DataLoss,
         "Failed to restore Kestrane state metadata: ",
         false},
        {"oversampling missing member",
         {{"kestrane.state-meta", meta},
          {"kestrane.oversampling", bytes(R"({"mode":1,"custom_factor":8,"filter_order":8})")}},
         DeviceStatusCode::DataLoss,
         "Failed to restore oversampling settings: ",
         true},
        {"oversampling beyond 32 bits",
         {{"kestrane.state-meta", meta},
          {"kestrane.oversampling",
           bytes(R"({"mode":4294967297,"custom_factor":8,"filter_order":8,"adaa_enabled":true})")}},
         DeviceStatusCode::DataLoss,
         "Failed to restore oversampling settings: ",
         true},
        {"oversampling adaa as number",
         {{"kestrane.state-meta", meta},
          {"kestrane.oversampling",
           bytes(R"({"mode":1,"custom_factor":8,"filter_order":8,"adaa_enabled":1})")}},
         DeviceStatusCode::DataLoss,
         "Failed to restore oversampling settings: ",
         true},
        {"oversampling mode 4",
         {{"kestrane.state-meta", meta},
          {"kestrane.oversampling",
           bytes(R"({"mode":4,"custom_factor":8,"filter_order":8,"adaa_enabled":true})")}},
         DeviceStatusCode::InvalidArgument,
         "Unknown oversampling mode: 4",
         true},
        {"custom on standard",
         {{"kestrane.state-meta", meta},
          {"kestrane.oversampling",
           bytes(R"({"mode":3,"custom_factor":8,"filter_order":8,"adaa_enabled":true})")},
          {"kestrane.active-preset", bytes(R"({"preset_id":"never"})")}},
         DeviceStatusCode::InvalidArgument,
         "CUSTOM oversampling cannot be restored in Kestrane",
         true},
        {"factor 3",
         {{"kestrane.state-meta", meta},
          {"kestrane.oversampling",
           bytes(R"({"mode":1,"custom_factor":3,"filter_order":8,"adaa_enabled":true})")}},
         DeviceStatusCode::InvalidArgument,
         "Unknown custom oversampling factor: 3",
         true},
        {"order 7",
         {{"kestrane.state-meta", meta},
          {"kestrane.oversampling",
           bytes(R"({"mode":1,"custom_factor":8,"filter_order":7,"adaa_enabled":true})")}},
         DeviceStatusCode::InvalidArgument,
         "Unknown IIR filter order: 7",
         true},
        {"preset not a string",
         {{"kestrane.state-meta", meta}, {"kestrane.active-preset", bytes(R"({"preset_id":5})")}},
         DeviceStatusCode::DataLoss,
         "Failed to restore active preset state: ",
         true},
        {"preset not JSON",
         {{"kestrane.state-meta", meta}, {"kestrane.active-preset", bytes("preset")}},
         DeviceStatusCode::DataLoss,
         "Failed to restore active preset state: ",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceHarness h;
        auto device = h.make(false);
        auto r = wait_for(device->restore_custom_properties({{"Output Gain", 0.5}}, c.props));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code(), c.code);
        EXPECT_TRUE(r.error().message().starts_with(c.message_start)) << r.error().message();
        // Parameter 2 is the one named Output Gain: it is 0.5 if the named parameters were
        // applied, and otherwise its factory 0.75.
        EXPECT_EQ(device->get_parameter(2).value(), c.changes_parameters ? 0.5 : 0.75);
        EXPECT_EQ(device->parameter_state().oversampling.load_each(), OversamplingSettingsValue{});
        EXPECT_EQ(device->read_active_preset().value(), "initial-state");
    }
}

// Restore also accepts surrounding whitespace and unknown members. It also accepts array forms:
// [1] for the metadata and a positional [mode, factor, order, adaa] for oversampling. An empty
// preset id is kept.
TEST(CustomProperties, AcceptedReadForms) {
    const Props accepted[] = {
        {{"kestrane.state-meta", bytes(" \r\n\t{\"device_schema_version\":1,\"note\":\"x\"}\n")}},
        {{"kestrane.state-meta", bytes("[1]")},
         {"kestrane.oversampling", bytes("[2, 32, 10, false]")},
         {"kestrane.active-preset", bytes(R"({"other":[1,2],"preset_id":""})")}},
    };
    for (const auto& props : accepted) {
        DeviceHarness h;
        auto device = h.make(false);
        EXPECT_TRUE(wait_for(device->restore_custom_properties({}, props)).has_value());
    }
    DeviceHarness h;
    auto device = h.make(false);
    // Restoring the array form again shows that its positions map to mode 2, factor 32, order 10
    // and adaa off.
    ASSERT_TRUE(wait_for(device->restore_custom_properties({}, accepted[1])).has_value());
    EXPECT_EQ(device->parameter_state().oversampling.load_each(),
              (OversamplingSettingsValue{2, 32, 10, false}));
    EXPECT_EQ(device->read_active_preset().value(), "");
}

}  // namespace
}  // namespace kestrane

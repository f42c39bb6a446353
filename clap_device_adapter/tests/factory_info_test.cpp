/*
 * Checks the VST3 and AUv2 factory-info records built from small static tables. Lookups by index
 * return the entry, or null or false on an out-of-range index or a null pointer. four_cc packs a
 * four-character code with its first character in the top byte.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "clap_device_adapter/factory_info.hpp"

namespace kestrane {
namespace {

constexpr std::uint8_t kClassId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// One entry only, so index 1 is out of range.
const kestrane_vst3_plugin_info kVst3[] = {{"Vendor", &kClassId, "Fx|Dynamics"}};
const kestrane_auv2_plugin_info kAuv2[] = {{"aufx", "KsTn"}};

TEST(FactoryInfo, Vst3LookupByIndex) {
    const Vst3FactoryInfo info = make_vst3_factory_info("Vendor", kVst3);
    const kestrane_vst3_factory_info* record = &info.record;
    EXPECT_STREQ(record->vendor, "Vendor");
    // Only the vendor is given, so the URL and contact fields stay null.
    EXPECT_EQ(record->vendor_url, nullptr);
    EXPECT_EQ(record->email_contact, nullptr);
    const kestrane_vst3_plugin_info* plugin = record->get_info(record, 0);
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->category, "Fx|Dynamics");
    EXPECT_EQ((*plugin->component_id)[15], 16);
    EXPECT_EQ(record->get_info(record, 1), nullptr);
    EXPECT_EQ(record->get_info(nullptr, 0), nullptr);
}

TEST(FactoryInfo, Auv2LookupChecksBothPointersAndTheIndex) {
    const Auv2FactoryInfo info = make_auv2_factory_info("Vexa", "Maker", kAuv2);
    const kestrane_auv2_factory_info* record = &info.record;
    kestrane_auv2_plugin_info out;
    // Fills the output with 'x' so the test can tell whether a failed lookup wrote anything.
    std::memset(&out, 'x', sizeof out);
    EXPECT_FALSE(record->get_info(record, 1, &out));
    EXPECT_EQ(out.au_type[0], 'x');  // untouched
    EXPECT_FALSE(record->get_info(nullptr, 0, &out));
    EXPECT_FALSE(record->get_info(record, 0, nullptr));  // no write through a NULL record
    ASSERT_TRUE(record->get_info(record, 0, &out));
    EXPECT_STREQ(out.au_type, "aufx");
    EXPECT_STREQ(out.au_subt, "KsTn");
}

TEST(FactoryInfo, FourCharacterCodesPutTheFirstCharacterInTheTopByte) {
    // Evaluated at compile time. The character codes of 'V', 'e', 'x' and 'a' fill the bytes from
    // highest to lowest.
    constexpr std::uint32_t code = four_cc("Vexa");
    EXPECT_EQ(code, 0x56657861u);
    unsigned char bytes[4];
    std::memcpy(bytes, &code, 4);
    // This assumes a little-endian machine, where the top byte sits last in memory.
    EXPECT_EQ(bytes[0], 'a');  // little-endian: reversed in memory
    EXPECT_EQ(bytes[3], 'V');
}

}  // namespace
}  // namespace kestrane

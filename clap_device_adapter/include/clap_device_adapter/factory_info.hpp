#pragma once
// The factory-information records that plug-in format wrappers read through
// the CLAP entry ("clap.plugin-factory-info-as-vst3/0",
// "clap.plugin-factory-info-as-auv2.draft0", "clap.plugin-factory-info-as-aax/1").
// Layouts are fixed for 64-bit Windows; texts are NUL-terminated; a
// four-character code as an integer has the code's first character in its
// most significant byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" {

struct kestrane_vst3_plugin_info {
    const char* vendor;
    const std::uint8_t (*component_id)[16];
    const char* category;
};

struct kestrane_vst3_factory_info {
    const char* vendor;
    const char* vendor_url;
    const char* email_contact;
    const kestrane_vst3_plugin_info* (*get_info)(const kestrane_vst3_factory_info* factory,
                                                 std::uint32_t index);
};

struct kestrane_auv2_plugin_info {
    char au_type[5];
    char au_subt[5];
};

struct kestrane_auv2_factory_info {
    const char* manufacturer_code;
    const char* manufacturer_name;
    bool (*get_info)(const kestrane_auv2_factory_info* factory, std::uint32_t index,
                     kestrane_auv2_plugin_info* info);
};

struct kestrane_aax_configuration {
    const char* name;
    std::uint32_t input_stem_format;
    std::uint32_t output_stem_format;
    std::uint32_t plugin_id;
    std::uint32_t reserved;
};

struct kestrane_aax_plugin_info {
    std::uint32_t kind;
    std::uint32_t manufacturer_id;
    std::uint32_t product_id;
    std::uint32_t reserved0;
    const void* reserved1;
    const void* reserved2;
    const void* reserved3;
    std::uint32_t (*configuration_count)();
    const kestrane_aax_configuration* (*configuration)(std::uint32_t index);
};

struct kestrane_aax_factory_info {
    const char* product_name;
    const char* manufacturer_name;
    std::uint32_t version;
    const kestrane_aax_plugin_info* (*get_info)(const kestrane_aax_factory_info* factory,
                                                std::uint32_t index);
    const void* reserved;
};

}  // extern "C"

static_assert(sizeof(kestrane_vst3_plugin_info) == 24);
static_assert(sizeof(kestrane_vst3_factory_info) == 32 &&
              offsetof(kestrane_vst3_factory_info, get_info) == 24);
static_assert(sizeof(kestrane_auv2_plugin_info) == 10 &&
              offsetof(kestrane_auv2_plugin_info, au_subt) == 5);
static_assert(sizeof(kestrane_auv2_factory_info) == 24);
static_assert(sizeof(kestrane_aax_configuration) == 24 &&
              offsetof(kestrane_aax_configuration, plugin_id) == 16);
static_assert(sizeof(kestrane_aax_plugin_info) == 56 &&
              offsetof(kestrane_aax_plugin_info, configuration_count) == 40);
static_assert(sizeof(kestrane_aax_factory_info) == 40 &&
              offsetof(kestrane_aax_factory_info, get_info) == 24);

namespace kestrane {

inline constexpr const char kFactoryInfoVst3Id[] = "clap.plugin-factory-info-as-vst3/0";
inline constexpr const char kFactoryInfoAuv2Id[] = "clap.plugin-factory-info-as-auv2.draft0";
inline constexpr const char kFactoryInfoAaxId[] = "clap.plugin-factory-info-as-aax/1";

// A four-character code as an integer, first character in the top byte.
constexpr std::uint32_t four_cc(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) |
           (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// The public record followed by the private reference to its per-plug-in
// table, which the info function reaches through the record pointer.
struct Vst3FactoryInfo {
    kestrane_vst3_factory_info record;
    std::span<const kestrane_vst3_plugin_info> plugins;
};
struct Auv2FactoryInfo {
    kestrane_auv2_factory_info record;
    std::span<const kestrane_auv2_plugin_info> plugins;
};

// NULL record pointer or index not below the count: NULL.
const kestrane_vst3_plugin_info* vst3_factory_get_info(const kestrane_vst3_factory_info* factory,
                                                       std::uint32_t index);
// NULL record or info pointer, or index not below the count: false, nothing written.
bool auv2_factory_get_info(const kestrane_auv2_factory_info* factory, std::uint32_t index,
                           kestrane_auv2_plugin_info* info);

Vst3FactoryInfo make_vst3_factory_info(const char* vendor,
                                       std::span<const kestrane_vst3_plugin_info> plugins);
Auv2FactoryInfo make_auv2_factory_info(const char* manufacturer_code, const char* manufacturer_name,
                                       std::span<const kestrane_auv2_plugin_info> plugins);

}  // namespace kestrane

/*
 * Supplies the lookup callbacks for the VST3 and AUv2 factory-info records. Each C record sits at
 * offset zero of a wrapper that also holds a span of plug-in entries, so a callback casts the
 * record pointer back to the wrapper and indexes the span. Null pointers and out-of-range indexes
 * give null or false.
 */
#include "clap_device_adapter/factory_info.hpp"

#include <cstring>
#include <type_traits>

namespace kestrane {

// These checks make the record-to-wrapper casts below valid.
static_assert(std::is_standard_layout_v<Vst3FactoryInfo> && offsetof(Vst3FactoryInfo, record) == 0);
static_assert(std::is_standard_layout_v<Auv2FactoryInfo> && offsetof(Auv2FactoryInfo, record) == 0);

const kestrane_vst3_plugin_info* vst3_factory_get_info(const kestrane_vst3_factory_info* factory,
                                                       std::uint32_t index) {
    if (factory == nullptr)
        return nullptr;
    const auto* info = reinterpret_cast<const Vst3FactoryInfo*>(factory);
    // Returns a pointer into the span, so the entries it views must outlive every use of the
    // record.
    return index < info->plugins.size() ? &info->plugins[index] : nullptr;
}

bool auv2_factory_get_info(const kestrane_auv2_factory_info* factory, std::uint32_t index,
                           kestrane_auv2_plugin_info* out) {
    if (factory == nullptr || out == nullptr)
        return false;
    const auto* info = reinterpret_cast<const Auv2FactoryInfo*>(factory);
    if (index >= info->plugins.size())
        return false;
    // AUv2 copies the entry into the caller's storage, while VST3 hands out a pointer.
    std::memcpy(out, &info->plugins[index], sizeof(kestrane_auv2_plugin_info));
    return true;
}

Vst3FactoryInfo make_vst3_factory_info(const char* vendor,
                                       std::span<const kestrane_vst3_plugin_info> plugins) {
    return Vst3FactoryInfo{{vendor, nullptr, nullptr, &vst3_factory_get_info}, plugins};
}

Auv2FactoryInfo make_auv2_factory_info(const char* manufacturer_code, const char* manufacturer_name,
                                       std::span<const kestrane_auv2_plugin_info> plugins) {
    return Auv2FactoryInfo{{manufacturer_code, manufacturer_name, &auv2_factory_get_info}, plugins};
}

}  // namespace kestrane

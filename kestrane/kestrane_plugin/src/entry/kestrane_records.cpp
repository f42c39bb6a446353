// The product's fixed records: the offered plug-in and the information that
// plug-in format wrappers read.

#include "kestrane_plugin/plugin_entry.hpp"

#include "kestrane_embedded/kestrane_ui.hpp"

namespace kestrane {
namespace {

constexpr const char kVendor[] = "Merrowind";
// Identifies the product to VST3 hosts, which store it in their projects:
// never change it.
constexpr std::uint8_t kVst3ComponentId[16] = {0x4B, 0x53, 0x54, 0x4E, 0x8C, 0x21, 0x4F, 0x6A,
                                               0x9E, 0x37, 0x52, 0xD1, 0x0B, 0x64, 0xC3, 0x15};
// One VST3 record per offered plug-in; kestrane_vst3_plugins returns a span over this array for
// the VST3 factory information to read by index.
const kestrane_vst3_plugin_info kVst3Plugins[] = {{kVendor, &kVst3ComponentId, "Fx|Dynamics"}};
const kestrane_auv2_plugin_info kAuv2Plugins[] = {{"aufx", "KsTn"}};
// sizeof counts the terminating null, so a size of 5 means four characters.
static_assert(sizeof("aufx") == 5 && sizeof("KsTn") == 5, "AUv2 codes have four characters");

const kestrane_aax_configuration kAaxConfigurations[] = {
    {"Mono", 0x00000001, 0x00000001, four_cc("KsTM"), 0},
    {"Stereo", 0x00010002, 0x00010002, four_cc("KsTS"), 0},
};
// Must match the number of entries in kAaxConfigurations; aax_configuration uses the same bound,
// so index 2 and above give null.
std::uint32_t aax_configuration_count() {
    return 2;
}
const kestrane_aax_configuration* aax_configuration(std::uint32_t index) {
    return index < 2 ? &kAaxConfigurations[index] : nullptr;
}
const kestrane_aax_plugin_info kAaxPlugin{
    0x42,    four_cc("Vexa"),         four_cc("KsTn"),  0, nullptr, nullptr,
    nullptr, aax_configuration_count, aax_configuration};
// Only index 0 of a non-null factory gives the single AAX plug-in; every other request gives null.
const kestrane_aax_plugin_info* aax_get_info(const kestrane_aax_factory_info* factory,
                                             std::uint32_t index) {
    return factory != nullptr && index == 0 ? &kAaxPlugin : nullptr;
}

}  // namespace

const kestrane_aax_factory_info kKestraneAaxFactoryInfo{"Kestrane", kVendor, 0x01000500,
                                                        aax_get_info, nullptr};

std::span<const kestrane_vst3_plugin_info> kestrane_vst3_plugins() {
    return kVst3Plugins;
}
std::span<const kestrane_auv2_plugin_info> kestrane_auv2_plugins() {
    return kAuv2Plugins;
}

// The GUI is served from the embedded zip under the kestrane scheme and opened at its root URL,
// followed by three sizes for the editor.
PluginSpecification kestrane_plugin_specification() {
    PluginSpecification spec;
    // The editor's page, script, style sheet and fonts, packed by the web UI build.
    spec.gui = PluginGuiSpec{GuiZipBundle{"kestrane", std::as_bytes(embedded::kestrane_ui()),
                                          "kestrane://localhost/"},
                             {{960.0, 440.0}, {960.0, 400.0}, {2760.0, 1260.0}}};
    // Hosts pass this ID to create_plugin; the factory refuses any other ID.
    spec.plugin_id = "com.merro-wind.kestrane";
    spec.name = "Kestrane";
    // build_plugin_entry checks the specifications against the device factory's reported device
    // types before it builds anything.
    spec.device_type = "kestrane.v1";
    spec.features = {"audio-effect", "distortion", "limiter", "mono", "stereo"};
    // Mono and stereo, matching the two AAX configurations.
    spec.supported_channel_counts = std::vector<std::uint64_t>{1, 2};
    return spec;
}

}  // namespace kestrane

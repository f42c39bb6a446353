// The audio-ports, note-ports and configurable-audio-ports extensions, and
// the extension lookup.

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "clap_device_adapter/configurable_audio_ports.hpp"
#include "clap_device_adapter/log_targets.hpp"
#include "clap_device_adapter/params_extension.hpp"
#include "clap_device_adapter/plugin_instance.hpp"
#include "clap_device_adapter/state_extension.hpp"
#include "extensions.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {
namespace {

// Copies at most CLAP_NAME_SIZE - 1 bytes and always writes the terminating NUL, so a longer name
// is cut short instead of running past the fixed array. If CLAP_NAME_SIZE were 8, "Sidechain"
// would become "Sidecha".
void copy_name(char (&out)[CLAP_NAME_SIZE], const std::string& name) {
    const std::size_t n = std::min<std::size_t>(name.size(), CLAP_NAME_SIZE - 1);
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
}

// Runs the body and turns any exception it throws into the given failure value. The wrapper is
// noexcept, so no exception reaches the host through a C callback.
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// Off the main thread this call only tolerates the violation and still answers from the layout
// snapshot. The note-port and configuration calls below refuse such calls instead.
uint32_t audio_ports_count(const clap_plugin* plugin, bool is_input) {
    return guarded(uint32_t{0}, [&]() -> uint32_t {
        PluginInstance* instance = initialised_instance(plugin, "audio_ports.count");
        if (instance == nullptr)
            return 0;
        AdapterMainThread& main = *instance->main;
        if (!main.on_main_thread())
            tolerate_main_thread_violation(main, "audio_ports.count");
        // The layout is a shared snapshot, so the count and the port data read in one call come
        // from the same layout even if apply_configuration stores a new one.
        const auto layout = main.audio_ports.load();
        return static_cast<uint32_t>(is_input ? layout->inputs.size() : layout->outputs.size());
    });
}

// Fills the host's record from the current layout. Port ids are the index plus one, and only index
// 0 carries the main-port flag. No in-place pair is offered.
bool audio_ports_get(const clap_plugin* plugin, uint32_t index, bool is_input,
                     clap_audio_port_info* info) {
    return guarded(false, [&] {
        PluginInstance* instance = initialised_instance(plugin, "audio_ports.get");
        if (instance == nullptr || info == nullptr)
            return false;
        AdapterMainThread& main = *instance->main;
        if (!main.on_main_thread())
            tolerate_main_thread_violation(main, "audio_ports.get");
        const auto layout = main.audio_ports.load();
        const auto& ports = is_input ? layout->inputs : layout->outputs;
        if (index >= ports.size())
            return false;
        const PortDescription& port = ports[index];
        // The ids follow the port order: the second output port (index 1) gets id 2.
        info->id = index + 1;
        copy_name(info->name, port.short_name);
        info->flags = index == 0 ? uint32_t{CLAP_AUDIO_PORT_IS_MAIN} : uint32_t{0};
        info->channel_count = static_cast<uint32_t>(port.channel_count);
        // Only 1 and 2 channels have a named port type. A port with, say, 6 channels reports 6
        // with a null type.
        info->port_type = port.channel_count == 1   ? CLAP_PORT_MONO
                          : port.channel_count == 2 ? CLAP_PORT_STEREO
                                                    : nullptr;
        info->in_place_pair = CLAP_INVALID_ID;
        return true;
    });
}

// Unlike the audio-port count, a call off the main thread is refused with an error and answers 0
// ports.
uint32_t note_ports_count(const clap_plugin* plugin, bool is_input) {
    return guarded(uint32_t{0}, [&]() -> uint32_t {
        PluginInstance* instance = initialised_instance(plugin, "note_ports.count");
        if (instance == nullptr)
            return 0;
        AdapterMainThread& main = *instance->main;
        if (!main.on_main_thread()) {
            main_thread_violation_error(main, "note_ports.count");
            return 0;
        }
        return static_cast<uint32_t>(is_input ? main.note_ports.inputs.size()
                                              : main.note_ports.outputs.size());
    });
}

bool note_ports_get(const clap_plugin* plugin, uint32_t index, bool is_input,
                    clap_note_port_info* info) {
    return guarded(false, [&] {
        PluginInstance* instance = initialised_instance(plugin, "note_ports.get");
        if (instance == nullptr)
            return false;
        AdapterMainThread& main = *instance->main;
        if (!main.on_main_thread()) {
            main_thread_violation_error(main, "note_ports.get");
            return false;
        }
        const auto& ports = is_input ? main.note_ports.inputs : main.note_ports.outputs;
        // The null-info check comes after the thread check, so a call off the main thread is
        // reported even when its info pointer is null.
        if (info == nullptr || index >= ports.size())
            return false;
        // Every note port offers both the CLAP and MIDI dialects and prefers CLAP.
        info->id = index + 1;
        info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
        info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
        copy_name(info->name, ports[index].short_name);
        return true;
    });
}

// Answers whether apply_configuration would accept the same requests, using the same validation.
// Nothing is stored and the device is not touched.
bool can_apply_configuration(const clap_plugin* plugin,
                             const clap_audio_port_configuration_request* requests,
                             uint32_t count) {
    return guarded(false, [&] {
        PluginInstance* instance =
            initialised_instance(plugin, "configurable_audio_ports.can_apply_configuration");
        if (instance == nullptr)
            return false;
        AdapterMainThread& main = *instance->main;
        if (!main.on_main_thread()) {
            main_thread_violation_error(main, "configurable_audio_ports.can_apply_configuration");
            return false;
        }
        // A null request pointer is passed on as an empty list, which validation always rejects.
        return validate_port_configuration(instance->shared->specification.supported_channel_counts,
                                           *main.audio_ports.load(),
                                           {requests, requests ? count : 0})
            .has_value();
    });
}

// The order is: validate, then have the borrowed device adopt the new layout, then publish it. The
// published layout changes only after the device accepts it, so a refused request or a busy device
// leaves the old layout in place.
bool apply_configuration(const clap_plugin* plugin,
                         const clap_audio_port_configuration_request* requests, uint32_t count) {
    return guarded(false, [&] {
        PluginInstance* instance =
            initialised_instance(plugin, "configurable_audio_ports.apply_configuration");
        if (instance == nullptr)
            return false;
        AdapterMainThread& main = *instance->main;
        if (!main.on_main_thread()) {
            main_thread_violation_error(main, "configurable_audio_ports.apply_configuration");
            return false;
        }
        auto layout =
            validate_port_configuration(instance->shared->specification.supported_channel_counts,
                                        *main.audio_ports.load(), {requests, requests ? count : 0});
        if (!layout)
            return false;
        // Borrowing fails while another borrow is out or while the device has been taken out of
        // the slot. The request then fails with no change to the device or the layout.
        auto device = main.device_slot->borrow();
        if (!device) {
            KLOG_ERROR(log_target::kConfigurablePorts,
                       "audio port configuration の適用に失敗しました: device is busy");
            return false;
        }
        if (auto applied = (*device)->apply_audio_port_configuration(*layout); !applied) {
            KLOG_ERROR(log_target::kConfigurablePorts,
                       "audio port configuration の適用に失敗しました: {}",
                       applied.error().debug_text());
            return false;
        }
        // Publishes a new immutable snapshot. Readers still holding the previous one keep it
        // intact.
        main.audio_ports.store(std::make_shared<const PortLayout>(std::move(*layout)));
        return true;
    });
}

// Static tables whose addresses extension_for hands to the host; they live for the whole program.
const clap_plugin_audio_ports kAudioPorts{audio_ports_count, audio_ports_get};
const clap_plugin_note_ports kNotePorts{note_ports_count, note_ports_get};
const clap_plugin_configurable_audio_ports kConfigurablePorts{can_apply_configuration,
                                                              apply_configuration};

}  // namespace

// Returns a copy of the current layout with the requested channel counts applied, or nothing.
// There must be a configured list of supported counts and exactly one request per existing port;
// each count must be supported, and all ports must end up with one shared count. Example: one
// stereo input, one stereo output and supported counts {1, 2}. Requests {input 0 → 1, output 0 →
// 1} give a mono layout, while {input 0 → 1, output 0 → 2} fail the final agreement check.
std::optional<PortLayout> validate_port_configuration(
    const std::optional<std::vector<std::uint64_t>>& supported_channel_counts,
    const PortLayout& current, std::span<const clap_audio_port_configuration_request> requests) {
    if (!supported_channel_counts || requests.empty())
        return std::nullopt;
    // With two inputs and one output, exactly three requests are needed. Together with the
    // duplicate check below, this means no port keeps an old count by being left out.
    if (requests.size() != current.inputs.size() + current.outputs.size())
        return std::nullopt;
    // The edits go to a copy, so a rejection at any step leaves the current layout unchanged.
    PortLayout layout = current;
    std::set<std::pair<bool, uint32_t>> named;
    for (const auto& request : requests) {
        auto& ports = request.is_input ? layout.inputs : layout.outputs;
        if (request.port_index >= ports.size())
            return std::nullopt;
        // Each port once: with the count above, every port is named.
        if (!named.emplace(request.is_input, request.port_index).second)
            return std::nullopt;
        const auto& counts = *supported_channel_counts;
        if (std::find(counts.begin(), counts.end(), request.channel_count) == counts.end())
            return std::nullopt;
        // A null port type accepts any supported count. A given type must be mono for 1 channel or
        // stereo for 2, and any other count with a type is refused.
        if (request.port_type != nullptr) {
            const char* required = request.channel_count == 1   ? CLAP_PORT_MONO
                                   : request.channel_count == 2 ? CLAP_PORT_STEREO
                                                                : nullptr;
            if (required == nullptr || std::strcmp(request.port_type, required) != 0)
                return std::nullopt;
        }
        ports[request.port_index].channel_count = request.channel_count;
    }
    // The device processes one channel count end to end: inputs and outputs agree.
    std::optional<std::uint64_t> channels;
    // Walks the inputs, then the outputs. The first port sets the expected count and every later
    // port must equal it.
    for (const auto* ports : {&layout.inputs, &layout.outputs}) {
        for (const PortDescription& port : *ports) {
            if (channels && *channels != port.channel_count)
                return std::nullopt;
            channels = port.channel_count;
        }
    }
    return layout;
}

// Compares the id with each offered id in turn, and an unknown id answers null. The id must be a
// non-null C string because strcmp reads it. The compat and final configurable-ports ids return
// the same table.
const void* extension_for(const char* id, bool configurable) {
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0)
        return &kAudioPorts;
    if (configurable && (std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT) == 0 ||
                         std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS) == 0)) {
        return &kConfigurablePorts;
    }
    if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0)
        return &kNotePorts;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &kParamsExtension;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0)
        return &kStateExtension;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0)
        return gui_extension();
    return nullptr;
}

}  // namespace kestrane

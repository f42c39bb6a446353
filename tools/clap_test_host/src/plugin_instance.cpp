/*
 * Wraps one plug-in instance made by a CLAP factory in a move-only owner and forwards the
 * plug-in's lifecycle, processing and extension calls to it. create asks the factory for the
 * instance and turns a refusal into an error message. The destructor and move assignment both go
 * through destroy, which calls the plug-in's own destroy once and nulls the pointer. Every
 * forwarder checks for a null pointer first, so a moved-from instance answers false, nothing or
 * CLAP_PROCESS_ERROR. The typed accessors query get_extension by id, and the parameter, state and
 * audio-port helpers build on them, copying the plug-in's answers into host-side containers.
 */
#include "clap_test_host/plugin_instance.hpp"

#include <cstring>
#include <utility>

namespace kestrane::test_host {

// Returns an error when the factory or its create_plugin entry is missing, or when the factory
// returns null for the id. A null id is shown as "(null)" in the message. The instance comes back
// uninitialised, because init is a separate call.
std::expected<PluginInstance, std::string> PluginInstance::create(
    const clap_plugin_factory_t* factory, const clap_host_t* host, const char* plugin_id) {
    if (factory == nullptr || factory->create_plugin == nullptr) {
        return std::unexpected("no plug-in factory");
    }
    const clap_plugin_t* plugin = factory->create_plugin(factory, host, plugin_id);
    if (plugin == nullptr) {
        return std::unexpected(std::string("create_plugin refused '") +
                               (plugin_id ? plugin_id : "(null)") + "'");
    }
    return PluginInstance(plugin);
}

// Moving takes the pointer and leaves the source null, so only one owner ever destroys the
// plug-in.
PluginInstance::PluginInstance(PluginInstance&& other) noexcept
    : plugin_(std::exchange(other.plugin_, nullptr)) {}

PluginInstance& PluginInstance::operator=(PluginInstance&& other) noexcept {
    // Without this check, a self-move would destroy the plug-in and then take back the null it had
    // just stored.
    if (this != &other) {
        destroy();
        plugin_ = std::exchange(other.plugin_, nullptr);
    }
    return *this;
}

PluginInstance::~PluginInstance() {
    destroy();
}

bool PluginInstance::init() {
    return plugin_ != nullptr && plugin_->init(plugin_);
}

void PluginInstance::destroy() {
    if (plugin_ != nullptr) {
        // The pointer is cleared before the plug-in's destroy runs, so a later destroy, such as
        // the one in the destructor after an explicit call, does nothing.
        const clap_plugin_t* plugin = std::exchange(plugin_, nullptr);
        plugin->destroy(plugin);
    }
}

bool PluginInstance::activate(double sample_rate, uint32_t min_frames, uint32_t max_frames) {
    return plugin_ != nullptr && plugin_->activate(plugin_, sample_rate, min_frames, max_frames);
}

void PluginInstance::deactivate() {
    if (plugin_ != nullptr) {
        plugin_->deactivate(plugin_);
    }
}
bool PluginInstance::start_processing() {
    return plugin_ != nullptr && plugin_->start_processing(plugin_);
}
void PluginInstance::stop_processing() {
    if (plugin_ != nullptr) {
        plugin_->stop_processing(plugin_);
    }
}
void PluginInstance::reset() {
    if (plugin_ != nullptr) {
        plugin_->reset(plugin_);
    }
}

clap_process_status PluginInstance::process(const clap_process_t& process) {
    // A missing plug-in reports CLAP_PROCESS_ERROR, which render counts as a failed block.
    return plugin_ != nullptr ? plugin_->process(plugin_, &process) : CLAP_PROCESS_ERROR;
}

void PluginInstance::on_main_thread() {
    if (plugin_ != nullptr) {
        plugin_->on_main_thread(plugin_);
    }
}

// Every typed accessor below goes through here. Null means either there is no plug-in or the
// plug-in does not offer that id, and the caller cannot tell which.
const void* PluginInstance::extension(const char* id) const {
    return plugin_ != nullptr ? plugin_->get_extension(plugin_, id) : nullptr;
}

const clap_plugin_params_t* PluginInstance::params() const {
    return static_cast<const clap_plugin_params_t*>(extension(CLAP_EXT_PARAMS));
}
const clap_plugin_state_t* PluginInstance::state() const {
    return static_cast<const clap_plugin_state_t*>(extension(CLAP_EXT_STATE));
}
const clap_plugin_audio_ports_t* PluginInstance::audio_ports() const {
    return static_cast<const clap_plugin_audio_ports_t*>(extension(CLAP_EXT_AUDIO_PORTS));
}
const clap_plugin_note_ports_t* PluginInstance::note_ports() const {
    return static_cast<const clap_plugin_note_ports_t*>(extension(CLAP_EXT_NOTE_PORTS));
}
const clap_plugin_configurable_audio_ports_t* PluginInstance::configurable_audio_ports() const {
    return static_cast<const clap_plugin_configurable_audio_ports_t*>(
        extension(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
}
const clap_plugin_gui_t* PluginInstance::gui() const {
    return static_cast<const clap_plugin_gui_t*>(extension(CLAP_EXT_GUI));
}

// Asks count once, then calls get_info for each index. An index whose get_info returns false is
// skipped, so the result can be shorter than count and its positions need not match plug-in
// indices.
std::vector<ParamInfo> PluginInstance::param_infos() const {
    std::vector<ParamInfo> out;
    const auto* p = params();
    if (p == nullptr) {
        return out;
    }
    const uint32_t n = p->count(plugin_);
    for (uint32_t i = 0; i < n; ++i) {
        // Zero-initialised so that fields the plug-in leaves unset read as zero or empty.
        clap_param_info_t info{};
        if (!p->get_info(plugin_, i, &info)) {
            continue;
        }
        ParamInfo pi;
        pi.id = info.id;
        pi.flags = info.flags;
        // strnlen bounded by the array size stops at the first NUL but never reads past the fixed
        // array, so a name filled to the end without a terminator still gives a string.
        pi.name.assign(info.name, strnlen(info.name, sizeof(info.name)));
        pi.module.assign(info.module, strnlen(info.module, sizeof(info.module)));
        pi.min_value = info.min_value;
        pi.max_value = info.max_value;
        pi.default_value = info.default_value;
        out.push_back(std::move(pi));
    }
    return out;
}

// Rebuilds the whole list on each call and returns the first exact, case-sensitive name match.
// When names are duplicated, the lower index wins.
std::optional<ParamInfo> PluginInstance::find_param(std::string_view name) const {
    for (auto& info : param_infos()) {
        if (info.name == name) {
            return info;
        }
    }
    return std::nullopt;
}

std::optional<double> PluginInstance::param_value(clap_id id) const {
    const auto* p = params();
    double value = 0.0;
    // A missing params extension and a false get_value both give nullopt.
    if (p == nullptr || !p->get_value(plugin_, id, &value)) {
        return std::nullopt;
    }
    return value;
}

// capacity is handed to the plug-in as the buffer size. The guard check runs before ok is checked,
// so an overrun is reported even when the plug-in also returned false.
std::optional<std::string> PluginInstance::value_to_text(clap_id id, double value,
                                                         uint32_t capacity) const {
    const auto* p = params();
    if (p == nullptr) {
        return std::nullopt;
    }
    // A guard byte past the capacity shows writes beyond what the host allowed.
    std::vector<char> buffer(static_cast<size_t>(capacity) + 1, '\x7f');
    const bool ok = p->value_to_text(plugin_, id, value, buffer.data(), capacity);
    if (buffer[capacity] != '\x7f') {
        return std::string(kWrotePastBuffer);
    }
    if (!ok) {
        return std::nullopt;
    }
    // Bounding strnlen by capacity keeps an unterminated answer out of the guard byte. For
    // example, with capacity 4, a plug-in that writes "0.50" with no NUL yields "0.50".
    return std::string(buffer.data(), strnlen(buffer.data(), capacity));
}

std::optional<double> PluginInstance::text_to_value(clap_id id, const std::string& text) const {
    const auto* p = params();
    double value = 0.0;
    if (p == nullptr || !p->text_to_value(plugin_, id, text.c_str(), &value)) {
        return std::nullopt;
    }
    return value;
}

// Returns false only when the plug-in has no params extension. flush itself has no result, so true
// means only that it was called.
bool PluginInstance::flush_params(const InputEventList& in, OutputEventList& out) const {
    const auto* p = params();
    if (p == nullptr) {
        return false;
    }
    p->flush(plugin_, in.clap(), out.clap());
    return true;
}

// Writes through an in-memory stream configured by options and returns the bytes collected. If
// save returns false, whatever was written is dropped.
std::expected<std::vector<uint8_t>, std::string> PluginInstance::save_state(
    StreamOptions options) const {
    const auto* s = state();
    if (s == nullptr) {
        return std::unexpected("no clap.state extension");
    }
    MemoryOutStream stream(options);
    if (!s->save(plugin_, stream.clap())) {
        return std::unexpected("state.save returned false");
    }
    return stream.bytes();
}

// The result is the plug-in's own answer from load; false also covers a missing state extension.
bool PluginInstance::load_state(std::span<const uint8_t> bytes, StreamOptions options) const {
    const auto* s = state();
    if (s == nullptr) {
        return false;
    }
    MemoryInStream stream(bytes, options);
    return s->load(plugin_, stream.clap());
}

// As in param_infos, ports whose get fails are left out, so positions in the result can differ
// from plug-in indices.
std::vector<clap_audio_port_info_t> PluginInstance::audio_port_infos(bool is_input) const {
    std::vector<clap_audio_port_info_t> out;
    const auto* a = audio_ports();
    if (a == nullptr) {
        return out;
    }
    const uint32_t n = a->count(plugin_, is_input);
    for (uint32_t i = 0; i < n; ++i) {
        clap_audio_port_info_t info{};
        if (a->get(plugin_, i, is_input, &info)) {
            out.push_back(info);
        }
    }
    return out;
}

}  // namespace kestrane::test_host

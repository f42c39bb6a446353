#pragma once
// One plug-in instance as a host drives it: the clap_plugin functions, its
// extensions, and helpers over "clap.params", "clap.state" and
// "clap.audio-ports". The calls run on the calling thread; which thread that
// is stays the caller's choice, so tests can break the rules on purpose.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clap_device_adapter/clap_abi.hpp"
#include "clap_test_host/event_lists.hpp"
#include "clap_test_host/memory_streams.hpp"

namespace kestrane::test_host {

struct ParamInfo {
    clap_id id = CLAP_INVALID_ID;
    uint32_t flags = 0;
    std::string name;
    std::string module;
    double min_value = 0.0;
    double max_value = 0.0;
    double default_value = 0.0;
};

/// What value_to_text answers when the plug-in wrote beyond the capacity.
inline constexpr std::string_view kWrotePastBuffer = "<wrote past the buffer>";

class PluginInstance {
  public:
    /// factory->create_plugin; fails with a message when it answers NULL.
    static std::expected<PluginInstance, std::string> create(const clap_plugin_factory_t* factory,
                                                             const clap_host_t* host,
                                                             const char* plugin_id);
    explicit PluginInstance(const clap_plugin_t* plugin) : plugin_(plugin) {}
    PluginInstance(PluginInstance&& other) noexcept;
    PluginInstance& operator=(PluginInstance&& other) noexcept;
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;
    /// Destroys the plug-in unless destroy() ran already.
    ~PluginInstance();

    const clap_plugin_t* clap() const { return plugin_; }
    bool alive() const { return plugin_ != nullptr; }

    bool init();
    void destroy();
    bool activate(double sample_rate, uint32_t min_frames, uint32_t max_frames);
    void deactivate();
    bool start_processing();
    void stop_processing();
    void reset();
    clap_process_status process(const clap_process_t& process);
    void on_main_thread();
    const void* extension(const char* id) const;

    const clap_plugin_params_t* params() const;
    const clap_plugin_state_t* state() const;
    const clap_plugin_audio_ports_t* audio_ports() const;
    const clap_plugin_note_ports_t* note_ports() const;
    const clap_plugin_configurable_audio_ports_t* configurable_audio_ports() const;
    const clap_plugin_gui_t* gui() const;

    // "clap.params"; empty results when the extension or the call fails.
    std::vector<ParamInfo> param_infos() const;
    /// The first parameter whose name is `name`.
    std::optional<ParamInfo> find_param(std::string_view name) const;
    std::optional<double> param_value(clap_id id) const;
    std::optional<std::string> value_to_text(clap_id id, double value,
                                             uint32_t capacity = 256) const;
    std::optional<double> text_to_value(clap_id id, const std::string& text) const;
    /// params.flush; false when the plug-in has no params extension.
    bool flush_params(const InputEventList& in, OutputEventList& out) const;

    // "clap.state"
    std::expected<std::vector<uint8_t>, std::string> save_state(StreamOptions options = {}) const;
    bool load_state(std::span<const uint8_t> bytes, StreamOptions options = {}) const;

    // "clap.audio-ports"
    std::vector<clap_audio_port_info_t> audio_port_infos(bool is_input) const;

  private:
    const clap_plugin_t* plugin_ = nullptr;
};

}  // namespace kestrane::test_host

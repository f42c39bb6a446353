#include "clap_device_adapter/state_extension.hpp"

#include <cmath>
#include <string>

#include "clap_device_adapter/log_targets.hpp"
#include "clap_device_adapter/params_extension.hpp"
#include "clap_device_adapter/plugin_instance.hpp"
#include "clap_device_adapter/project_state.hpp"
#include "host_device_borrow.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {
namespace {

// No project state comes near this; a stream that never ends must not take
// the host's memory with it.
constexpr std::size_t kMaxStateBytes = 64u << 20;

AdapterMainThread* main_thread_call(const clap_plugin* plugin, std::string_view api,
                                    std::string& error) {
    PluginInstance* instance = initialised_instance(plugin, api);
    if (instance == nullptr)
        return nullptr;
    AdapterMainThread& main = *instance->main;
    if (!main.on_main_thread()) {
        error = main_thread_violation_error(main, api);
        return nullptr;
    }
    return &main;
}

std::expected<std::string, std::string> read_stream(const clap_istream* stream) {
    if (stream == nullptr || stream->read == nullptr)
        return std::unexpected(std::string("no input stream"));
    std::string text;
    char chunk[4096];
    for (;;) {
        const std::int64_t n = stream->read(stream, chunk, sizeof chunk);
        if (n == 0)
            return text;
        if (n < 0 || static_cast<std::uint64_t>(n) > sizeof chunk)
            return std::unexpected(fmt::format("stream read failed (returned {})", n));
        if (text.size() + static_cast<std::size_t>(n) > kMaxStateBytes)
            return std::unexpected(fmt::format("state is larger than {} bytes", kMaxStateBytes));
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

std::expected<void, std::string> write_stream(const clap_ostream* stream, std::string_view text) {
    if (stream == nullptr || stream->write == nullptr)
        return std::unexpected(std::string("no output stream"));
    while (!text.empty()) {
        const std::int64_t n = stream->write(stream, text.data(), text.size());
        if (n <= 0 || static_cast<std::uint64_t>(n) > text.size())
            return std::unexpected(fmt::format("stream write failed (returned {})", n));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// What the device holds now: every listed parameter's value and every custom
// property. Used for saving, and to put a failed load back.
DeviceResult<SerializedPluginState> capture_state(Device& device, MainThreadLoop& loop) {
    auto list = loop.block_on(device.list_parameter_info());
    if (!list)
        return std::unexpected(list.error());
    SerializedPluginState state;
    for (const ParameterInfo& info : *list) {
        auto value = loop.block_on(device.get_parameter_base_value(info.id));
        if (!value)
            return std::unexpected(value.error());
        state.params.push_back({info.id, *value});
    }
    auto keys = loop.block_on(device.custom_property_keys());
    if (!keys)
        return std::unexpected(keys.error());
    for (const std::string& key : *keys) {
        auto bytes = loop.block_on(device.save_custom_property(key));
        if (!bytes)
            return std::unexpected(bytes.error());
        state.custom_properties[key] = std::move(*bytes);
    }
    return state;
}

// Custom properties first: a restore may reset the device (a state without
// device metadata goes back to the factory state), and the saved parameter
// values must win over that. A parameter the device refuses is skipped and
// logged, the first few one by one and the rest counted, so a hostile state
// cannot flood the log; a refused restore is the error.
DeviceResult<void> apply_state(Device& device, MainThreadLoop& loop,
                               const SerializedPluginState& state) {
    constexpr std::size_t kRefusalsLogged = 10;
    if (auto restored =
            loop.block_on(device.restore_custom_properties({}, state.custom_properties));
        !restored)
        return restored;
    std::size_t refused = 0;
    for (const SerializedParamValue& param : state.params) {
        auto set = loop.block_on(device.set_parameter_base_value(param.param_id, param.value));
        if (!set && ++refused <= kRefusalsLogged) {
            KLOG_ERROR(log_target::kPlugin, "set_parameter_base_value failed [{}]: {}",
                       param.param_id, set.error().debug_text());
        }
    }
    if (refused > kRefusalsLogged) {
        KLOG_ERROR(log_target::kPlugin, "set_parameter_base_value failed for {} more parameters",
                   refused - kRefusalsLogged);
    }
    return {};
}

std::expected<void, std::string> save(const clap_plugin* plugin, const clap_ostream* stream) {
    std::string violation;
    AdapterMainThread* main = main_thread_call(plugin, "state.save", violation);
    if (main == nullptr)
        return std::unexpected(violation);
    auto device = borrow_device_for_host(*main);
    if (!device)
        return std::unexpected(
            std::string("state.save failed: device is busy with an async GUI command"));
    MainThreadLoop& loop = *main->shared->services.run_loop;
    apply_held_back_values(*device->device, loop, *main->param_table);
    auto state = capture_state(*device->device, loop);
    if (!state)
        return std::unexpected(state.error().message());
    auto text = write_plugin_state(*state);
    if (!text)
        return std::unexpected("failed to serialize plugin state: " + text.error());
    if (auto written = write_stream(stream, *text); !written)
        return std::unexpected("failed to serialize plugin state: " + written.error());
    return {};
}

// A load that fails changes nothing: the whole stream is read and checked
// first, and when the device refuses the state part-way, what it held before
// is put back.
std::expected<void, std::string> load(const clap_plugin* plugin, const clap_istream* stream) {
    std::string violation;
    AdapterMainThread* main = main_thread_call(plugin, "state.load", violation);
    if (main == nullptr)
        return std::unexpected(violation);
    auto device = borrow_device_for_host(*main);
    if (!device)
        return std::unexpected(
            std::string("state.load failed: device is busy with an async GUI command"));
    auto text = read_stream(stream);
    if (!text)
        return std::unexpected("failed to deserialize plugin state: " + text.error());
    auto state = read_plugin_state(*text);
    if (!state)
        return std::unexpected("failed to deserialize plugin state: " + state.error());
    if (state->format_version != kPluginStateFormatVersion) {
        return std::unexpected(
            fmt::format("unsupported plugin state format_version: {}", state->format_version));
    }

    MainThreadLoop& loop = *main->shared->services.run_loop;
    // Values the host set before the load are part of what a failed load
    // puts back, and must not land on top of a load that succeeds.
    apply_held_back_values(*device->device, loop, *main->param_table);
    auto before = capture_state(*device->device, loop);
    if (!before)
        return std::unexpected(before.error().message());
    if (auto applied = apply_state(*device->device, loop, *state); !applied) {
        if (auto undone = apply_state(*device->device, loop, *before); !undone) {
            KLOG_ERROR(log_target::kPlugin, "state.load could not restore the previous state: {}",
                       undone.error().debug_text());
        }
        return std::unexpected(applied.error().message());
    }

    // The table, editor and host learn what the device now holds for every
    // parameter: a restore may have reset those the state does not list.
    ParamStateTable& table = *main->param_table;
    for (const std::uint32_t id : table.ids()) {
        if (auto now = loop.block_on(device->device->get_parameter_base_value(id)))
            table.record_host_value(id, *now);
    }
    return {};
}

template <class F, class Stream>
bool run(const clap_plugin* plugin, const char* api, F operation, const Stream* stream) noexcept {
    try {
        auto done = operation(plugin, stream);
        if (done)
            return true;
        const PluginInstance* instance = instance_of(plugin);
        host_log(instance ? instance->host : nullptr, CLAP_LOG_ERROR, done.error());
    } catch (const std::exception& e) {
        try {
            const PluginInstance* instance = instance_of(plugin);
            host_log(instance ? instance->host : nullptr, CLAP_LOG_PLUGIN_MISBEHAVING,
                     fmt::format("{} panicked: {}", api, e.what()));
        } catch (...) {
        }
    } catch (...) {
    }
    return false;
}

bool state_save(const clap_plugin* plugin, const clap_ostream* stream) {
    return run(plugin, "state.save", save, stream);
}
bool state_load(const clap_plugin* plugin, const clap_istream* stream) {
    return run(plugin, "state.load", load, stream);
}

}  // namespace

const clap_plugin_state kStateExtension{state_save, state_load};

}  // namespace kestrane

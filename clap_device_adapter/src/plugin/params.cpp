#include "clap_device_adapter/params_extension.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "clamp01.hpp"
#include "clap_device_adapter/audio_processor.hpp"
#include "clap_device_adapter/log_targets.hpp"
#include "clap_device_adapter/process_flow.hpp"
#include "held_back_values.hpp"
#include "host_device_borrow.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {
namespace {

// The instance for a main-thread operation, or null: not initialised, or
// called off the main thread (refused and reported).
AdapterMainThread* main_thread_call(const clap_plugin* plugin, std::string_view api) {
    PluginInstance* instance = initialised_instance(plugin, api);
    if (instance == nullptr)
        return nullptr;
    AdapterMainThread& main = *instance->main;
    if (!main.on_main_thread()) {
        main_thread_violation_error(main, api);
        return nullptr;
    }
    return &main;
}

MainThreadLoop& run_loop(AdapterMainThread& main) {
    return *main.shared->services.run_loop;
}

clap_param_info_flags flags_of(const ParameterKind& kind) {
    if (std::holds_alternative<ChoiceParameter>(kind))
        return CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM;
    if (std::get<NumericParameter>(kind).step.has_value())
        return CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE;
    return CLAP_PARAM_IS_AUTOMATABLE;
}

// Copies at most size - 1 bytes of `text` and a terminating zero; true when at
// least one byte of text was written.
bool write_text(std::string_view text, char* buffer, std::uint32_t size) {
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n > 0;
}

// Where the first invalid UTF-8 sequence starts and how long it is, or
// nothing for valid text.
std::optional<std::string> utf8_error(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t length = 0;
        std::uint32_t lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        }
        std::size_t valid = 1;
        for (; valid < length && i + valid < n; ++valid) {
            const unsigned char b = s[i + valid];
            const std::uint32_t low = valid == 1 ? lo : 0x80, high = valid == 1 ? hi : 0xBF;
            if (b < low || b > high)
                break;
        }
        if (valid < length) {
            if (i + valid >= n)
                return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", valid, i);
        }
        i += length;
    }
    return std::nullopt;
}

uint32_t params_count(const clap_plugin* plugin) {
    AdapterMainThread* main = main_thread_call(plugin, "params.count");
    if (main == nullptr)
        return 0;
    return static_cast<uint32_t>(main->host_parameters->infos.size());
}

bool params_get_info(const clap_plugin* plugin, uint32_t index, clap_param_info* info) {
    AdapterMainThread* main = main_thread_call(plugin, "params.get_info");
    if (main == nullptr || info == nullptr)
        return false;
    const std::vector<clap_param_info>& infos = main->host_parameters->infos;
    if (index >= infos.size())
        return false;
    *info = infos[index];
    return true;
}

// The value the host last set or the editor applied: the device holds the
// same, and asking the device could mean waiting for the editor's work.
bool params_get_value(const clap_plugin* plugin, clap_id id, double* value) {
    if (id == CLAP_INVALID_ID || value == nullptr)
        return false;
    AdapterMainThread* main = main_thread_call(plugin, "params.get_value");
    if (main == nullptr)
        return false;
    const auto current = main->param_table->current_value(id);
    if (!current || std::isnan(*current))
        return false;
    *value = clamp01(*current);
    return true;
}

// `fallback`: called off the main thread, where the read model stands in.
bool format_with(const ParamValueFormatter& formatter, bool fallback, clap_id id, double value,
                 char* buffer, uint32_t size) {
    auto text = formatter.format(id, value);
    if (!text) {
        KLOG_ERROR(log_target::kParams, "{} [{}]: {}",
                   fallback ? "value_to_text read-model fallback failed" : "value_to_text failed",
                   id, text.error().debug_text());
        return false;
    }
    return write_text(*text, buffer, size);
}

bool params_value_to_text(const clap_plugin* plugin, clap_id id, double value, char* buffer,
                          uint32_t size) {
    // Nothing can be written into no room (not even the terminating zero).
    if (id == CLAP_INVALID_ID || buffer == nullptr || size == 0 || std::isnan(value))
        return false;
    PluginInstance* instance = initialised_instance(plugin, "params.value_to_text");
    if (instance == nullptr)
        return false;
    AdapterMainThread& main = *instance->main;
    value = clamp01(value);

    if (!main.on_main_thread()) {
        tolerate_main_thread_violation(main, "params.value_to_text");
        if (!main.formatter)
            return false;
        return format_with(*main.formatter, true, id, value, buffer, size);
    }
    // The read model gives the device's own texts without the device, so
    // drawing a parameter list never waits for the editor's work.
    if (main.formatter)
        return format_with(*main.formatter, false, id, value, buffer, size);

    auto device = borrow_device_for_host(main);
    if (!device) {
        KLOG_ERROR(log_target::kParams, "value_to_text failed: device is busy");
        return false;
    }
    auto text = run_loop(main).block_on(device->device->value_to_text(id, value));
    if (!text) {
        KLOG_ERROR(log_target::kParams, "value_to_text failed [{}]: {}", id,
                   text.error().debug_text());
        return false;
    }
    return write_text(*text, buffer, size);
}

bool params_text_to_value(const clap_plugin* plugin, clap_id id, const char* display,
                          double* value) {
    if (id == CLAP_INVALID_ID || display == nullptr || value == nullptr)
        return false;
    AdapterMainThread* main = main_thread_call(plugin, "params.text_to_value");
    if (main == nullptr)
        return false;
    const std::string_view text(display);
    if (auto error = utf8_error(text)) {
        KLOG_ERROR(log_target::kParams, "text_to_value failed (invalid utf8): {}", *error);
        return false;
    }
    auto device = borrow_device_for_host(*main);
    if (!device) {
        KLOG_ERROR(log_target::kParams, "text_to_value failed: device is busy");
        return false;
    }
    auto parsed = run_loop(*main).block_on(device->device->text_to_value(id, std::string(text)));
    if (!parsed || std::isnan(*parsed))
        return false;
    *value = clamp01(*parsed);
    return true;
}

// The host's parameter values of a main-thread flush, checked as on the audio
// thread: only the instance's own ids and finite values count.
void read_host_values(ParamStateTable& table, const clap_input_events* in,
                      EventBuffer<DeviceEvent>& events) {
    const std::uint32_t count =
        in != nullptr && in->size != nullptr && in->get != nullptr ? in->size(in) : 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const clap_event_header* header = in->get(in, k);
        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID ||
            header->type != CLAP_EVENT_PARAM_VALUE || header->size < sizeof(clap_event_param_value))
            continue;
        clap_event_param_value e;
        std::memcpy(&e, header, sizeof e);
        if (e.param_id == CLAP_INVALID_ID || !table.record_host_value(e.param_id, e.value))
            continue;
        events.push(ParamEvent{ParamEvent::kValue, e.header.time, e.param_id, e.value});
    }
}

void apply_values(Device& device, MainThreadLoop& loop, std::span<const DeviceEvent> events) {
    for (const DeviceEvent& event : events) {
        const ParamEvent* param = event.param();
        if (param == nullptr || param->kind != ParamEvent::kValue)
            continue;
        auto set = loop.block_on(device.set_parameter_base_value(param->param_id, param->value));
        if (!set) {
            KLOG_ERROR(log_target::kParams, "set_parameter_base_value failed in flush [{}]: {}",
                       param->param_id, set.error().debug_text());
        }
    }
}

// Hands the device the host values held back while it was out, as an editor
// operation does its work: in its turn, with the device taken out and
// awaited, so it never waits inside someone else's wait. Usually an editor
// operation queued earlier has handed them over already. When the device is
// borrowed instead (a host call waiting further up), that call or the next
// one delivers them.
Future<void> deliver_held_back_values(std::shared_ptr<HostParameters> host, DeviceSlotHandle slot,
                                      std::shared_ptr<GuiOperationQueue> queue,
                                      std::shared_ptr<ParamStateTable> table) {
    auto entering = queue->enter();
    GuiOperationQueue::Turn turn = co_await std::move(entering);
    host->delivery_pending = false;
    if (!table->has_deferred())
        co_return;
    auto taken = slot->take();
    if (!taken)
        co_return;
    std::unique_ptr<Device> device = std::move(*taken);
    auto handing = hand_over_held_back_values(*device, *table);
    co_await std::move(handing);
    if (auto restored = slot->restore(std::move(device)); !restored)
        KLOG_ERROR(log_target::kParams, "held-back values: {}", restored.error());
}

void deliver_held_back_values_later(AdapterMainThread& main) {
    HostParameters& host = *main.host_parameters;
    if (host.delivery_pending || !main.gui_operation_queue)
        return;
    host.delivery_pending = true;
    run_loop(main).spawn(deliver_held_back_values(main.host_parameters, main.device_slot,
                                                  main.gui_operation_queue, main.param_table));
}

// The main-thread flush of an inactive instance. Host values that the device
// cannot take now (an editor operation holds it) stay deferred in the table
// until a task of the loop hands them over in the editor's queue, or a host
// call that borrows the device first does.
void flush_inactive(AdapterMainThread& main, const clap_input_events* in,
                    const clap_output_events* out) {
    MainThreadLoop& loop = run_loop(main);
    ParamStateTable& table = *main.param_table;
    const std::uint32_t count =
        in != nullptr && in->size != nullptr && in->get != nullptr ? in->size(in) : 0;
    // Room for every editor entry and every host event: nothing is dropped.
    auto events = EventBuffer<DeviceEvent>::with_capacity(3 * table.size() + count);
    table.flush_to_host(events, out);
    const std::size_t editor_events = events.size();
    read_host_values(table, in, events);

    auto device = main.device_slot->borrow();
    if (!device) {
        KLOG_ERROR(log_target::kParams, "params.flush skipped because device is busy");
        for (const DeviceEvent& event : events.as_slice().subspan(editor_events))
            table.defer_for_device(event.param()->param_id, event.param()->value);
        deliver_held_back_values_later(main);
        return;
    }
    apply_held_back_values(**device, loop, table);
    apply_values(**device, loop, events.as_slice());
}

void params_flush(const clap_plugin* plugin, const clap_input_events* in,
                  const clap_output_events* out) {
    PluginInstance* instance = initialised_instance(plugin, "params.flush");
    if (instance == nullptr)
        return;
    if (instance->audio_processor) {
        flush_active(*instance->audio_processor, in, out);
        return;
    }
    AdapterMainThread& main = *instance->main;
    if (!main.on_main_thread()) {
        main_thread_violation_error(main, "params.flush");
        return;
    }
    flush_inactive(main, in, out);
}

void report_failure(const clap_plugin* plugin, const char* api, const char* what) noexcept {
    try {
        const PluginInstance* instance = instance_of(plugin);
        host_log(instance ? instance->host : nullptr, CLAP_LOG_PLUGIN_MISBEHAVING,
                 fmt::format("{} panicked: {}", api, what));
    } catch (...) {
    }
}

// Every operation answers its failure result when something escapes it.
template <auto F, class R, class... Args>
R guard(R failure, const char* api, const clap_plugin* plugin, Args... args) noexcept {
    try {
        return F(plugin, args...);
    } catch (const std::exception& e) {
        report_failure(plugin, api, e.what());
    } catch (...) {
        report_failure(plugin, api, "unknown failure");
    }
    return failure;
}

uint32_t count_entry(const clap_plugin* p) {
    return guard<params_count>(uint32_t{0}, "params.count", p);
}
bool get_info_entry(const clap_plugin* p, uint32_t index, clap_param_info* info) {
    return guard<params_get_info>(false, "params.get_info", p, index, info);
}
bool get_value_entry(const clap_plugin* p, clap_id id, double* value) {
    return guard<params_get_value>(false, "params.get_value", p, id, value);
}
bool value_to_text_entry(const clap_plugin* p, clap_id id, double value, char* buffer,
                         uint32_t size) {
    return guard<params_value_to_text>(false, "params.value_to_text", p, id, value, buffer, size);
}
bool text_to_value_entry(const clap_plugin* p, clap_id id, const char* text, double* value) {
    return guard<params_text_to_value>(false, "params.text_to_value", p, id, text, value);
}
void flush_entry(const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
    guard<[](const clap_plugin* q, const clap_input_events* i, const clap_output_events* o) {
        params_flush(q, i, o);
        return 0;
    }>(0, "params.flush", p, in, out);
}

}  // namespace

void apply_held_back_values(Device& device, MainThreadLoop& loop, ParamStateTable& table) {
    loop.block_on(from_poll<Unit>(
        [handing = hand_over_held_back_values(device, table)](const Waker& waker) mutable {
            return handing.poll(waker).ready() ? Poll<Unit>(Unit{}) : Poll<Unit>();
        }));
}

HostParameters prepare_host_parameters(Device& device, MainThreadLoop& loop,
                                       const std::vector<ParameterInfo>& list,
                                       ParamStateTable& table) {
    HostParameters host;
    host.infos.reserve(list.size());
    for (const ParameterInfo& entry : list) {
        const auto parsed = loop.block_on(device.text_to_value(entry.id, entry.default_text));
        clap_param_info info{};
        info.id = entry.id;
        info.flags = flags_of(entry.kind);
        info.cookie = nullptr;
        const std::size_t name_length =
            std::min<std::size_t>(entry.name.size(), CLAP_NAME_SIZE - 1);
        std::memcpy(info.name, entry.name.data(), name_length);
        info.name[name_length] = '\0';
        info.module[0] = '\0';
        info.min_value = 0.0;
        info.max_value = 1.0;
        info.default_value = clamp01(parsed && std::isfinite(*parsed) ? *parsed : 0.0);
        host.infos.push_back(info);

        // What the host reads back until it or the editor sets a value.
        auto value = loop.block_on(device.get_parameter_base_value(entry.id));
        table.set_current_value(entry.id,
                                value && !std::isnan(*value) ? *value : info.default_value);
    }
    return host;
}

const clap_plugin_params kParamsExtension{count_entry,         get_info_entry,      get_value_entry,
                                          value_to_text_entry, text_to_value_entry, flush_entry};

}  // namespace kestrane

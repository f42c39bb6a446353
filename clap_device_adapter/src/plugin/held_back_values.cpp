/*
 * Carries out the hand-over declared in held_back_values.hpp: the deferred events are copied into
 * a buffer and set on the device one awaited call at a time.
 */
#include "held_back_values.hpp"

#include "catching_failure.hpp"
#include "clap_device_adapter/log_targets.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {

// Awaited operations are named locals (see gui_commands.cpp).
Future<void> hand_over_held_back_values(Device& device, ParamStateTable& table) {
    // With nothing deferred, the function returns before allocating a buffer.
    if (!table.has_deferred())
        co_return;
    auto held_back = EventBuffer<DeviceEvent>::with_capacity(table.size());
    // The buffer is filled without settling anything; entries leave the table only through
    // settle_deferred below, one per value handed over.
    table.peek_deferred(held_back, 0);
    for (const DeviceEvent& event : held_back.as_slice()) {
        const ParamEvent& param = *event.param();
        auto setting =
            catching_failure(device.set_parameter_base_value(param.param_id, param.value));
        auto set = co_await std::move(setting);
        if (!set) {
            KLOG_ERROR(log_target::kParams, "set_parameter_base_value panicked in flush [{}]",
                       param.param_id);
            co_return;
        }
        if (!*set) {
            KLOG_ERROR(log_target::kParams, "set_parameter_base_value failed in flush [{}]: {}",
                       param.param_id, set->error().debug_text());
        }
        table.settle_deferred(param.param_id, param.value);
    }
}

}  // namespace kestrane

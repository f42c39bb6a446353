/*
 * Drives the GUI parameter refresh. A self-rescheduling tick on the main-thread loop spawns at
 * most one dispatch at a time. That dispatch waits for its queue turn, takes the device, hands
 * over held-back host values, then publishes value and text for each collected parameter as
 * parameter events, which a listener forwards to the GUI channel.
 */
#include "clap_device_adapter/gui_timer.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "clamp01.hpp"
#include "clap_device_adapter/log_targets.hpp"
#include "held_back_values.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {
namespace {

void schedule_tick(GuiTimerTargets targets, std::uint64_t generation);

void gui_timer_tick(GuiTimerTargets targets, std::uint64_t generation) {
    // A chain stops when the GUI is hidden or a newer start bumped the generation; a tick carrying
    // 3 after a restart set 4 returns without rescheduling.
    if (!targets.gui_visible->load() || targets.chain_generation->load() != generation)
        return;
    // exchange returns the old flag, so a dispatch is spawned only when none is running; the
    // dispatch clears the flag when it ends.
    if (!targets.dispatch_in_flight->exchange(true))
        targets.loop->spawn(gui_parameter_dispatch(targets));
    schedule_tick(std::move(targets), generation);
}

void schedule_tick(GuiTimerTargets targets, std::uint64_t generation) {
    // The loop handle is copied first because the closure moves targets away.
    MainThreadLoopHandle loop = targets.loop;
    loop->schedule_once(kGuiTimerPeriod, [targets = std::move(targets), generation]() mutable {
        gui_timer_tick(std::move(targets), generation);
    });
}

}  // namespace

void start_gui_timer(const GuiTimerTargets& targets) {
    // fetch_add returns the old count, so adding 1 gives the generation just stored.
    schedule_tick(targets, targets.chain_generation->fetch_add(1) + 1);
}

// Awaited operations are named locals (see gui_commands.cpp).
Future<void> gui_parameter_dispatch(GuiTimerTargets targets) {
    // Clears the in-flight flag on every exit once the turn is held, including the early return
    // when the device cannot be taken.
    struct InFlight {
        std::atomic<bool>& flag;
        ~InFlight() { flag.store(false); }
    };
    if (!targets.gui_visible->load()) {
        targets.dispatch_in_flight->store(false);
        co_return;
    }
    auto entering = targets.queue->enter();
    GuiOperationQueue::Turn turn = co_await std::move(entering);
    InFlight in_flight{*targets.dispatch_in_flight};
    auto taken = targets.device_slot->take();
    if (!taken)
        co_return;  // the marks stay for a later tick
    std::unique_ptr<Device> device = std::move(*taken);
    // A host value held back while the device was out is marked as changed:
    // the device must have it before it is read back for the page.
    auto handing = hand_over_held_back_values(*device, *targets.param_table);
    co_await std::move(handing);

    for (const auto& [collected, id] : targets.param_table->collect_for_gui()) {
        auto reading = device->get_parameter_base_value(id);
        auto read = co_await std::move(reading);
        // When the read fails, the table's value is used instead; either way the value is clamped,
        // so a collected 1.3 is sent as 1.0.
        const double value = clamp01(read ? *read : collected);
        auto converting = device->value_to_text(id, value);
        auto text = co_await std::move(converting);
        targets.parameter_events->notify_parameter_event(
            ParameterEvent{id, value, text ? std::move(*text) : std::string()});
    }
    if (auto restored = targets.device_slot->restore(std::move(device)); !restored) {
        KLOG_ERROR(log_target::kGui, "GUI parameter dispatch failed to restore device: {}",
                   restored.error());
    }
    // The turn ends only after the device is back in its slot, so the next queued operation can
    // take it.
    turn.complete();
}

nlohmann::json param_values_message(std::uint32_t param_id, double value) {
    // A non-finite value goes out as JSON null, since JSON has no NaN or infinity.
    return nlohmann::json{
        {"type", "param-values"},
        {"values",
         nlohmann::json::array({nlohmann::json{
             {"param_id", param_id},
             {"value", std::isfinite(value) ? nlohmann::json(value) : nlohmann::json()}}})}};
}

ParameterEvents::ParameterListener forward_parameter_event_to_gui(
    std::shared_ptr<Guarded<ChannelHandle>> gui_channel) {
    return [gui_channel = std::move(gui_channel)](ParameterEvent event) {
        ChannelHandle channel;
        // The channel is cloned under the lock and used after the lock is released; when no
        // channel is stored, the event is dropped.
        if (auto stored = gui_channel->lock()) {
            if (**stored)
                channel = (**stored)->clone();
        } else {
            KLOG_ERROR(log_target::kGui, "Failed to lock gui channel while forwarding");
        }
        if (!channel)
            return;
        if (auto sent = channel->send(param_values_message(event.param_id, event.value)); !sent) {
            KLOG_ERROR(log_target::kGui, "Failed to forward parameter event to GUI channel: {}",
                       sent.error());
        }
    };
}

}  // namespace kestrane

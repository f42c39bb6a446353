#pragma once
// Host-made parameter changes reach the page: while the editor is visible a
// chain of one-shot 16 ms timers starts a parameter dispatch unless one is
// still running; the dispatch reads each changed parameter back from the
// device and notifies the parameter listeners, of which the editor's sends a
// "param-values" message to the page. Main thread only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "clap_device_adapter/channel.hpp"
#include "clap_device_adapter/device_slot.hpp"
#include "clap_device_adapter/guarded.hpp"
#include "clap_device_adapter/gui_operation_queue.hpp"
#include "clap_device_adapter/main_thread_loop.hpp"
#include "clap_device_adapter/param_state_table.hpp"
#include "clap_device_adapter/parameter_events.hpp"

namespace kestrane {

inline constexpr std::chrono::nanoseconds kGuiTimerPeriod{16'000'000};

// What a pending tick and a dispatch hold of their instance.
struct GuiTimerTargets {
    MainThreadLoopHandle loop;
    std::shared_ptr<ParamStateTable> param_table;
    std::shared_ptr<ParameterEvents> parameter_events;
    DeviceSlotHandle device_slot;
    std::shared_ptr<GuiOperationQueue> queue;
    std::shared_ptr<std::atomic<bool>> gui_visible;
    std::shared_ptr<std::atomic<bool>> dispatch_in_flight;
    // Advanced whenever a chain starts; a tick of an older chain ends it, so
    // an editor never runs more than one chain.
    std::shared_ptr<std::atomic<std::uint64_t>> chain_generation;
};

// Starts a new chain: the first tick comes one period from now.
void start_gui_timer(const GuiTimerTargets& targets);

// One dispatch: waits its turn for the device, reports the changed
// parameters and clears the in-flight flag.
Future<void> gui_parameter_dispatch(GuiTimerTargets targets);

// The editor's parameter listener: one "param-values" message with the
// event's value on the page's parameter channel, when one is stored.
ParameterEvents::ParameterListener forward_parameter_event_to_gui(
    std::shared_ptr<Guarded<ChannelHandle>> gui_channel);

// {"type":"param-values","values":[{"param_id":id,"value":v}]}; a value that is
// not finite is null.
nlohmann::json param_values_message(std::uint32_t param_id, double value);

}  // namespace kestrane

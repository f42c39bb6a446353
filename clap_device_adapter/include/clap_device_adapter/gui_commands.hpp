#pragma once
// The editor's commands, registered in an instance's command registry, and
// the instance objects they hold. The commands that use the device wait their
// turn in the instance's `GuiOperationQueue` and take the device out of its
// `DeviceSlot` for their whole run, so editor device work never overlaps and
// runs in the order the page sent it.

#include <memory>
#include <string>

#include "clap_device_adapter/command_handler.hpp"
#include "clap_device_adapter/plugin_instance.hpp"

namespace kestrane {

// What the editor commands hold of their instance (shared with it).
struct GuiCommandTargets {
    std::string plugin_name;
    DeviceSlotHandle device_slot;
    std::shared_ptr<GuiOperationQueue> queue;
    std::shared_ptr<ParamStateTable> param_table;
    std::shared_ptr<ParameterEvents> parameter_events;
    std::shared_ptr<const HostExtension<clap_host_params>> host_params;
    std::shared_ptr<Guarded<ChannelHandle>> gui_channel;
};

// The targets of an initialised instance.
GuiCommandTargets gui_command_targets(const AdapterMainThread& main);

// Registers the editor's commands, replacing those of an earlier call:
// "init_gui_state", "subscribe_param_updates", "apply_param_change",
// "execute_device_command".
void register_gui_commands(CommandHandler& handler, const GuiCommandTargets& targets);

// Ends the page's parameter stream (editor teardown). A poisoned lock is
// logged and nothing is cleared.
void clear_gui_channel(Guarded<ChannelHandle>& gui_channel);

}  // namespace kestrane

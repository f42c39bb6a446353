#pragma once
// The editor's commands, registered in an instance's command registry, and
// the instance objects they hold. The commands that use the device wait their
// turn in the instance's `GuiOperationQueue` and take the device out of its
// `DeviceSlot` for their whole run, so editor device work never overlaps and
// runs in the order the page sent it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "clap_device_adapter/command_handler.hpp"
#include "clap_device_adapter/editor_session.hpp"
#include "clap_device_adapter/gui_requests.hpp"
#include "clap_device_adapter/plugin_instance.hpp"

namespace kestrane {

// The instance objects the editor's commands are made from; each command
// keeps only those it needs.
struct GuiCommandTargets {
    std::string plugin_name;
    DeviceSlotHandle device_slot;
    std::shared_ptr<GuiOperationQueue> queue;
    std::shared_ptr<ParamStateTable> param_table;
    std::shared_ptr<ParameterEvents> parameter_events;
    std::shared_ptr<const HostExtension<clap_host_params>> host_params;
    std::shared_ptr<CustomEventGuiState> custom_event_gui_state;
    std::shared_ptr<BackendErrors> backend_errors;
    std::shared_ptr<const HostExtension<clap_host_gui>> host_gui;
    GuiSizeSpec size_limits = kDefaultGuiSizeSpec;
    std::shared_ptr<Guarded<GuiSize>> shared_gui_size;
    std::shared_ptr<Guarded<double>> shared_scale_factor;
    // Off once the instance is being destroyed: no host call after that.
    std::shared_ptr<std::atomic<bool>> instance_alive;
    // The editor the commands serve: its parameter stream and gestures.
    std::shared_ptr<EditorSession> session;
};

// The targets of an initialised instance for its editor `session`.
GuiCommandTargets gui_command_targets(const AdapterMainThread& main,
                                      std::shared_ptr<EditorSession> session);

// Registers the editor's nine commands, replacing those of an earlier call:
// "init_gui_state", "subscribe_param_updates", "subscribe_custom_events",
// "subscribe_backend_errors", "write_gui_log", "focus_host_window",
// "request_gui_resize", "apply_param_change", "execute_device_command".
void register_gui_commands(CommandHandler& handler, const GuiCommandTargets& targets);

// The page's log line: `request`'s text (with " data=" and the data as compact
// JSON when it has data) at its level (Debug without one), under its target
// when that holds a non-space character, else the page's default target.
void log_gui_message(const WriteGuiLogRequest& request);

}  // namespace kestrane

/*
 * Assembles the full set of GUI command targets around a controlled device held in a device slot,
 * a parameter table with ids 1 to 3, and a session attached to a recording web view. It then
 * registers the GUI commands on a recording handler whose tasks are posted to a manual main
 * thread. Tests call invoke and then run to carry commands through. flush shows what the table
 * would send the host, heard collects parameter events, and flush_requests counts the host's
 * request_flush callbacks.
 */
#pragma once
// The editor's commands over a controlled device, registered in a recording
// registry whose tasks run on a hand-driven main thread.

#include <memory>
#include <string>
#include <vector>

#include "clap_device_adapter/gui_commands.hpp"
#include "controlled_device.hpp"
#include "manual_main_thread.hpp"
#include "recording_command_handler.hpp"
#include "recording_output_events.hpp"

namespace kestrane::testing {

struct EditorRig {
    EditorRig() {
        targets.plugin_name = "Kestrane";
        targets.device_slot =
            std::make_shared<DeviceSlot>(std::make_unique<ControlledDevice>(control));
        targets.queue = std::make_shared<GuiOperationQueue>();
        const std::vector<std::uint32_t> ids{1, 2, 3};
        targets.param_table = std::make_shared<ParamStateTable>(ids);
        targets.parameter_events = ParameterEvents::create();
        // Pairs the fake host with the params extension below, so a flush request from the table
        // reaches the counting callback.
        targets.host_params = std::make_shared<const HostExtension<clap_host_params>>(
            HostExtension<clap_host_params>{&host, &host_params});
        targets.custom_event_gui_state = std::make_shared<CustomEventGuiState>();
        targets.backend_errors = BackendErrors::create(main.poster());
        targets.host_gui = std::make_shared<const HostExtension<clap_host_gui>>();
        targets.shared_gui_size = std::make_shared<Guarded<GuiSize>>();
        targets.shared_scale_factor = std::make_shared<Guarded<double>>(std::in_place, 1.0);
        targets.instance_alive = std::make_shared<std::atomic<bool>>(true);
        // The session shares the handler, GUI state, error sink, table, host params and alive flag
        // with the targets, so commands and session act on the same objects.
        targets.session = std::make_shared<EditorSession>(
            EditorSessionLinks{handler, targets.custom_event_gui_state, targets.backend_errors,
                               targets.param_table, targets.host_params, targets.instance_alive});
        // Lets the static request_flush callback find this rig.
        host.host_data = this;
        // The subscription is kept in a member so the listener lasts as long as the rig.
        subscription = targets.parameter_events->subscribe_parameter_events(
            [this](ParameterEvent event) { heard.push_back(std::move(event)); });
        register_gui_commands(*handler, targets);
        // Attaches the session to the recording web view at 960 by 440, with an empty second
        // attachment field.
        targets.session->attach(EditorAttachment{web_view, nullptr}, EditorBounds{960, 440});
    }

    std::shared_ptr<CommandTask> invoke(const std::string& name, const std::string& arguments) {
        return handler->invoke(name, nlohmann::json::parse(arguments), web_view);
    }
    // Runs the main thread until nothing is left to do.
    void run() { main.run_pending(); }
    // What a flush sends the host now.
    std::vector<RecordedEvent> flush() {
        // Each flush uses a fresh output list and an empty event buffer, so it returns only what
        // the table sends now, not anything from earlier flushes.
        RecordingOutputEvents out;
        auto device_events = EventBuffer<DeviceEvent>::with_capacity(64);
        targets.param_table->flush_to_host(device_events, out.list());
        return out.events;
    }

    std::shared_ptr<DeviceControl> control = std::make_shared<DeviceControl>();
    ManualMainThread main;
    clap_host host{};
    // Positional fields of the CLAP host params struct: rescan and clear are null, and the third,
    // request_flush, only counts calls.
    clap_host_params host_params{nullptr, nullptr, [](const clap_host* h) {
                                     ++static_cast<EditorRig*>(h->host_data)->flush_requests;
                                 }};
    int flush_requests = 0;
    GuiCommandTargets targets;
    std::vector<ParameterEvent> heard;
    ListenerSubscription subscription;
    std::shared_ptr<RecordingWebView> web_view = std::make_shared<RecordingWebView>();
    // Declared after main because its initializer uses main's poster; members are constructed in
    // declaration order.
    std::shared_ptr<RecordingCommandHandler> handler =
        std::make_shared<RecordingCommandHandler>(main.poster());
};

}  // namespace kestrane::testing

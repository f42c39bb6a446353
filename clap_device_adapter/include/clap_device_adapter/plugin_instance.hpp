#pragma once
// One plug-in instance: the record behind a `clap_plugin`, its states, what
// an initialised instance owns, and the checks every host call makes.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "clap_device_adapter/backend_errors.hpp"
#include "clap_device_adapter/clap_abi.hpp"
#include "clap_device_adapter/command_handler.hpp"
#include "clap_device_adapter/custom_event_converter.hpp"
#include "clap_device_adapter/device_slot.hpp"
#include "clap_device_adapter/diagnostics_reporter.hpp"
#include "clap_device_adapter/editor_host.hpp"
#include "clap_device_adapter/editor_session.hpp"
#include "clap_device_adapter/guarded.hpp"
#include "clap_device_adapter/gui_operation_queue.hpp"
#include "clap_device_adapter/host_extension.hpp"
#include "clap_device_adapter/main_thread_loop.hpp"
#include "clap_device_adapter/param_state_table.hpp"
#include "clap_device_adapter/parameter_events.hpp"
#include "clap_device_adapter/plugin_specification.hpp"
#include "clap_device_adapter/thread_identity.hpp"
#include "core_device_interface/device_factory.hpp"

namespace kestrane {

struct AudioProcessor;  // per activation; see audio_processor.hpp
struct HostParameters;  // see params_extension.hpp

// What an instance keeps of its `PluginSpecification`.
struct InstanceSpecification {
    std::optional<PluginGuiSpec> gui;
    std::string plugin_id;
    std::string name;
    std::string device_type;
    std::string device_type_key;  // what the device factory is asked for
    std::optional<std::vector<std::uint64_t>> supported_channel_counts;
};

// The process-wide objects every instance shares.
struct AdapterServices {
    DeviceFactoryHandle device_factory;
    CustomEventConverterHandle converter;
    adapter::DiagnosticsReporterHandle reporter;
    MainThreadLoopHandle run_loop;
    CommandHandlerFactory command_handlers;
    EditorHostHandle editor_host;  // absent: set_parent fails to build
};

// What an instance holds between `create_plugin` and `init`.
struct PluginInitializer {
    InstanceSpecification specification;
    AdapterServices services;
};

// Created at init, never changed afterwards; readable from any thread.
struct AdapterShared {
    InstanceSpecification specification;
    AdapterServices services;
};

// Owned by an initialised instance and touched only on the host's main thread,
// except for the shared handles, which protect their own contents.
struct AdapterMainThread {
    AdapterMainThread() = default;
    AdapterMainThread(const AdapterMainThread&) = delete;
    AdapterMainThread& operator=(const AdapterMainThread&) = delete;
    ~AdapterMainThread();

    // Replaced whole by a successful configuration; other threads read a copy.
    std::atomic<std::shared_ptr<const PortLayout>> audio_ports;
    NotePortLayout note_ports;
    const AdapterShared* shared = nullptr;
    DeviceSlotHandle device_slot;
    ThreadIdentity clap_main_thread;
    ThreadIdentity run_loop_thread;
    Guarded<std::set<std::string, std::less<>>> tolerated_violations;
    std::shared_ptr<ParamStateTable> param_table;
    std::shared_ptr<HostParameters> host_parameters;
    ParamValueFormatterHandle formatter;  // the read model used off the main thread
    std::shared_ptr<ParameterEvents> parameter_events;
    std::optional<ListenerSubscription> host_state_subscription;
    std::optional<ListenerSubscription> custom_event_subscription;
    std::shared_ptr<CustomEventGuiState> custom_event_gui_state;
    std::shared_ptr<BackendErrors> backend_errors;
    std::shared_ptr<const HostExtension<clap_host_params>> host_params;
    std::shared_ptr<const HostExtension<clap_host_gui>> host_gui;
    MainThreadPoster main_thread_sender;
    bool run_loop_joined = false;    // holds a run-loop reference
    bool reporter_attached = false;  // counted as an instance by the reporter

    // The editor's fields; the editor bridge alone reads and writes them.
    std::shared_ptr<CommandHandler> command_handler;
    std::shared_ptr<GuiOperationQueue> gui_operation_queue;
    std::shared_ptr<std::atomic<bool>> param_dispatch_in_flight;
    std::shared_ptr<Guarded<GuiSize>> shared_gui_size;
    GuiSize cached_gui_size;
    std::shared_ptr<Guarded<double>> shared_scale_factor;
    double gui_scale_factor = 1.0;
    std::optional<ListenerSubscription> gui_param_subscription;
    // The open editor, from set_parent to its end; a build that finds another
    // here (or none) was overtaken by a host call made while it waited.
    std::shared_ptr<EditorSession> editor;
    // Off once the instance is being destroyed: no host call after that.
    std::shared_ptr<std::atomic<bool>> instance_alive;

    bool on_main_thread() const { return current_thread_number() == clap_main_thread.runtime; }
};

enum class InstanceState : std::uint8_t {
    Uninitialised = 0,
    Initialised = 1,
    Initialising = 2,
    Failed = 3,
    BeingDestroyed = 4,
};

// The record `clap_plugin.plugin_data` points at. The `clap_plugin` record is
// its first member.
struct PluginInstance {
    clap_plugin clap{};
    const clap_host* host = nullptr;
    std::atomic<InstanceState> state{InstanceState::Uninitialised};
    std::optional<PluginInitializer> initializer;  // uninitialised only
    // Initialised only:
    std::unique_ptr<AdapterShared> shared;
    std::unique_ptr<AudioProcessor> audio_processor;  // present while active
    std::unique_ptr<AdapterMainThread> main;
    // Main thread: gui calls in progress, and a plugin.destroy that arrived
    // inside one and waits for it to return.
    int gui_calls_running = 0;
    bool destroy_deferred = false;
};

// The instance behind a plug-in pointer, or null for a NULL pointer or data.
PluginInstance* instance_of(const clap_plugin* plugin);
// The initialised instance, or null (reported to the host as misbehaving).
PluginInstance* initialised_instance(const clap_plugin* plugin, std::string_view function);

// Makes the `clap_plugin` record of a new, uninitialised instance.
const clap_plugin* create_plugin_instance(const clap_plugin_descriptor* descriptor,
                                          const clap_host* host, PluginInitializer initializer);

// Failure texts for the host: its "clap.log", or standard error after
// "[CLAP_PLUGIN_ERROR] " when it has none.
void host_log(const clap_host* host, clap_log_severity severity, std::string_view message);

// Main-thread discipline. The refusing form logs, raises one backend error per
// API name, reports every call and returns the warning text; the tolerated form
// logs and reports once per API name and instance.
std::string main_thread_violation_error(AdapterMainThread& main, std::string_view api);
void tolerate_main_thread_violation(AdapterMainThread& main, std::string_view api);
std::string main_thread_warning(std::string_view api);

// Tears the instance down and frees it (plugin.destroy, also when deferred).
void destroy_instance(PluginInstance* instance);

// The editor's teardown (gui.destroy); also the first step of destroying an
// instance whose editor is open.
void destroy_editor(AdapterMainThread& main);

// Ends the open editor, if any, and makes a new session as the open one
// (the first step of set_parent once the window is known).
std::shared_ptr<EditorSession> open_editor_session(AdapterMainThread& main);

// gui.set_parent after the thread check: builds the editor in `window`; the
// error text says which step failed (the host sees false).
std::expected<void, std::string> gui_set_parent(AdapterMainThread& main, const clap_window* window);

// Sequence number handed to the device factory; starts at 10000.
std::uint64_t take_instance_sequence_number();

}  // namespace kestrane

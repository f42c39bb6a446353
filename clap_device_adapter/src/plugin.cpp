// The plug-in instance: the ten `clap_plugin` functions, initialisation and
// teardown, and the main-thread discipline every later host call relies on.

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "clap_device_adapter/audio_processor.hpp"
#include "clap_device_adapter/log_targets.hpp"
#include "clap_device_adapter/params_extension.hpp"
#include "clap_device_adapter/plugin_instance.hpp"
#include "clap_device_adapter/port_layout_policy.hpp"
#include "kelvra_log/log.hpp"
#include "plugin/extensions.hpp"

namespace kestrane {
namespace {

// The code string placed both in the backend error raised by `main_thread_violation_error` and in
// every thread-violation report sent to the reporter.
constexpr const char kViolationCode[] = "clap.main_thread_violation";

// Turns a state into the phrase used in "refused" and "called on an instance that is ..." logs;
// Uninitialised, and any value outside the enum, fall through to "not initialised".
const char* state_refusal(InstanceState state) {
    switch (state) {
        case InstanceState::Initialised:
            return "already initialised";
        case InstanceState::Initialising:
            return "initialisation in progress";
        case InstanceState::Failed:
            return "initialisation failed";
        case InstanceState::BeingDestroyed:
            return "being destroyed";
        case InstanceState::Uninitialised:
            break;
    }
    return "not initialised";
}

// Treats a NULL host and a host without `get_extension` like an absent extension, so every caller
// only has to check for a null result.
const void* host_extension(const clap_host* host, const char* id) {
    if (host == nullptr || host->get_extension == nullptr)
        return nullptr;
    return host->get_extension(host, id);
}

// Runs `body`, turning an escaping failure into the function's failure result.
template <class R, class F>
R guarded(const clap_plugin* plugin, std::string_view function, R failure, F&& body) noexcept {
    // The function is noexcept, so nothing may escape: an exception from `body` is logged as the
    // host's "misbehaving" message and `failure` is returned. The logging is itself wrapped in try
    // blocks, because formatting can throw and a throw here would end the process.
    try {
        return body();
    } catch (const std::exception& e) {
        try {
            const PluginInstance* instance = instance_of(plugin);
            host_log(instance ? instance->host : nullptr, CLAP_LOG_PLUGIN_MISBEHAVING,
                     fmt::format("{} panicked: {}", function, e.what()));
        } catch (...) {
        }
    } catch (...) {
        try {
            const PluginInstance* instance = instance_of(plugin);
            host_log(instance ? instance->host : nullptr, CLAP_LOG_PLUGIN_MISBEHAVING,
                     fmt::format("{} panicked", function));
        } catch (...) {
        }
    }
    return failure;
}

// Adapts a void body to `guarded` by returning a dummy 0; the int result is discarded, so only the
// catching and logging matter.
template <class F>
void guarded_void(const clap_plugin* plugin, std::string_view function, F&& body) noexcept {
    guarded(plugin, function, 0, [&] {
        body();
        return 0;
    });
}

// Builds one report that sets the calling thread beside the recorded CLAP main thread and run-loop
// thread. `is_clap_main_thread` compares runtime numbers only. With no reporter the report is
// built and dropped. `main.shared` must already be set.
void report_thread_violation(AdapterMainThread& main, std::string_view api, std::string message,
                             adapter::ViolationSeverity severity) {
    const ThreadIdentity current = current_thread_identity();
    adapter::ThreadViolationReport report;
    report.message = std::move(message);
    report.current_thread = runtime_thread_text(current.runtime);
    report.current_system_thread = system_thread_text(current.system);
    report.clap_main_thread = runtime_thread_text(main.clap_main_thread.runtime);
    report.clap_main_system_thread = system_thread_text(main.clap_main_thread.system);
    report.run_loop_thread = runtime_thread_text(main.run_loop_thread.runtime);
    report.run_loop_system_thread = system_thread_text(main.run_loop_thread.system);
    report.code = kViolationCode;
    report.api = std::string(api);
    report.is_clap_main_thread = current.runtime == main.clap_main_thread.runtime;
    const auto& loop = main.shared->services.run_loop;
    report.is_run_loop_thread = loop && loop->is_run_loop_thread();
    report.severity = severity;
    if (const auto& reporter = main.shared->services.reporter)
        reporter->report_event(std::move(report));
}

// ---- initialisation -----------------------------------------------------

// Releases, in reverse order, what a failed initialisation built.
struct InitUndo {
    // Held by reference; `init_main_thread` creates it right after `main`, so it runs before
    // `main` itself is destroyed, on an early return or when an exception unwinds.
    AdapterMainThread& main;
    bool armed = true;
    ~InitUndo() {
        if (!armed)
            return;
        // The slot exists only once the device was created, so a failure before step 13 skips
        // this.
        if (main.device_slot)
            main.device_slot.reset();
        main.custom_event_subscription.reset();
        main.custom_event_gui_state.reset();
        main.backend_errors.reset();
        main.parameter_events.reset();
        // Clearing the flag before `deinit` keeps `~AdapterMainThread`, which runs right after
        // this destructor, from leaving the run loop a second time.
        if (main.run_loop_joined) {
            main.run_loop_joined = false;
            main.shared->services.run_loop->deinit();
        }
    }
};

// Builds everything an initialised instance owns, in numbered steps. The first failing step
// returns its text, and `InitUndo` releases what was built. The result's `shared` points at the
// caller's `AdapterShared`, which must outlive it.
std::expected<std::unique_ptr<AdapterMainThread>, std::string> init_main_thread(
    const clap_host* host, const AdapterShared& shared) {
    // 1. The host's own view of its main thread.
    const auto* thread_check =
        static_cast<const clap_host_thread_check*>(host_extension(host, CLAP_EXT_THREAD_CHECK));
    // A host without thread-check is trusted, and the calling thread becomes the recorded main
    // thread at step 18. The refusal comes before anything is built, so there is nothing to undo.
    if (thread_check != nullptr && thread_check->is_main_thread != nullptr &&
        !thread_check->is_main_thread(host)) {
        std::string text = main_thread_warning("plugin.init");
        KLOG_ERROR(log_target::kPlugin, "{}", text);
        return std::unexpected(std::move(text));
    }

    auto main = std::make_unique<AdapterMainThread>();
    main->shared = &shared;
    InitUndo undo{*main};
    const auto& services = shared.services;

    // 2. Join the run loop.
    if (!services.run_loop)
        return std::unexpected(
            std::string("failed to initialize run loop on main thread: no run loop"));
    // `run_loop_joined` is set only after a successful `init`, so a failed join is never paired
    // with a `deinit`.
    if (auto joined = services.run_loop->init(); !joined) {
        return std::unexpected("failed to initialize run loop on main thread: " + joined.error());
    }
    main->run_loop_joined = true;
    // The poster is taken after joining; backend errors use it to reach the main thread.
    main->main_thread_sender = services.run_loop->sender();

    // 3-6. Sequence number, registries, editor event state, forwarder, notifier.
    const std::uint64_t sequence = take_instance_sequence_number();
    // The forwarder is subscribed before the device is created and handed its notifier, so a
    // custom event the device reports from its first moment reaches the editor state.
    main->parameter_events = ParameterEvents::create();
    main->backend_errors = BackendErrors::create(main->main_thread_sender);
    main->custom_event_gui_state = std::make_shared<CustomEventGuiState>();
    main->custom_event_subscription = main->parameter_events->subscribe_custom_events(
        forward_custom_event_to_gui(main->custom_event_gui_state, services.converter));
    HostNotifierHandle notifier = main->parameter_events->host_notifier();

    // 7-9. The device and its ports.
    auto created = services.device_factory->create(shared.specification.device_type_key, sequence,
                                                   std::move(notifier));
    // Each device failure returns the error's message; `InitUndo` then leaves the run loop and
    // drops the registries.
    if (!created)
        return std::unexpected(created.error().message());
    std::unique_ptr<Device> device = std::move(*created);
    // Note ports are read first because the audio layout's normalisation depends on them. For
    // example, a device with only a 2-channel output and no note input gets an added 2-channel
    // "Input" port.
    auto note_ports = device->note_ports();
    if (!note_ports)
        return std::unexpected(note_ports.error().message());
    auto audio_ports = device->audio_ports();
    if (!audio_ports)
        return std::unexpected(audio_ports.error().message());
    main->note_ports = std::move(*note_ports);
    main->audio_ports.store(std::make_shared<const PortLayout>(normalize_port_layout_for_host(
        shared.specification.device_type, std::move(*audio_ports), main->note_ports)));

    // 10-13. Parameters, read model, slot.
    auto parameters = services.run_loop->block_on(device->list_parameter_info());
    if (!parameters)
        return std::unexpected(parameters.error().message());
    // Ids keep the device's list order; a repeated id shares the slot of its last occurrence.
    std::vector<std::uint32_t> ids;
    ids.reserve(parameters->size());
    for (const ParameterInfo& info : *parameters)
        ids.push_back(info.id);
    main->param_table = std::make_shared<ParamStateTable>(ids);
    // These calls still need the device in hand, so they come before it is moved into the slot at
    // step 13; after that, `device` is empty.
    main->host_parameters = std::make_shared<HostParameters>(
        prepare_host_parameters(*device, *services.run_loop, *parameters, *main->param_table));
    main->formatter = device->value_text_formatter();
    main->device_slot = std::make_shared<DeviceSlot>(std::move(device));

    // 14-15. Host extensions.
    main->host_params =
        std::make_shared<const HostExtension<clap_host_params>>(HostExtension<clap_host_params>{
            host, static_cast<const clap_host_params*>(host_extension(host, CLAP_EXT_PARAMS))});
    main->host_gui =
        std::make_shared<const HostExtension<clap_host_gui>>(HostExtension<clap_host_gui>{
            host, static_cast<const clap_host_gui*>(host_extension(host, CLAP_EXT_GUI))});
    // `host_state` may be null; the listener then does nothing when a custom property changes.
    const auto* host_state =
        static_cast<const clap_host_state*>(host_extension(host, CLAP_EXT_STATE));
    main->host_state_subscription = main->parameter_events->subscribe_custom_properties(
        host_state_dirty_listener(host, host_state));

    // 16-18. Editor registry, thread identities.
    main->command_handler = services.command_handlers ? services.command_handlers() : nullptr;
    // Both identities are the current thread: init runs on the main thread, and the run loop was
    // joined from it. `on_main_thread` later compares runtime numbers against the first one.
    main->clap_main_thread = current_thread_identity();
    main->run_loop_thread = current_thread_identity();

    // 19-20. From here nothing fails.
    if (services.reporter) {
        // The flag pairs this `attach` with the single `detach` in the destructor.
        services.reporter->attach();
        main->reporter_attached = true;
    }
    // The shared size and its cached copy start out equal, from the specification's editor or the
    // defaults; the scale starts at 1.0.
    const GuiSize initial = shared.specification.gui ? shared.specification.gui->size.initial
                                                     : kDefaultGuiSizeSpec.initial;
    main->gui_operation_queue = std::make_shared<GuiOperationQueue>();
    main->param_dispatch_in_flight = std::make_shared<std::atomic<bool>>(false);
    main->shared_gui_size = std::make_shared<Guarded<GuiSize>>(std::in_place, initial);
    main->cached_gui_size = initial;
    main->shared_scale_factor = std::make_shared<Guarded<double>>(std::in_place, 1.0);
    // Turned off by `destroy_instance` as the first step of teardown.
    main->instance_alive = std::make_shared<std::atomic<bool>>(true);
    // Disarmed last, so that only a fully built `main` escapes the undo.
    undo.armed = false;
    return main;
}

// ---- clap_plugin functions ----------------------------------------------

bool plugin_init(const clap_plugin* plugin) {
    // The compare-exchange lets exactly one `init` proceed. A second or concurrent one is refused
    // with the state it found, for example "already initialised" or "initialisation in progress".
    return guarded(plugin, "plugin.init", false, [&] {
        PluginInstance* instance = instance_of(plugin);
        if (instance == nullptr) {
            host_log(nullptr, CLAP_LOG_HOST_MISBEHAVING, "plugin.init called with a NULL plug-in");
            return false;
        }
        auto expected = InstanceState::Uninitialised;
        if (!instance->state.compare_exchange_strong(expected, InstanceState::Initialising)) {
            host_log(instance->host, CLAP_LOG_HOST_MISBEHAVING,
                     fmt::format("plugin.init refused: {}", state_refusal(expected)));
            return false;
        }
        try {
            // The initializer is present only while the state was Uninitialised. It is consumed
            // here, so an instance whose init failed cannot be initialised again.
            PluginInitializer initializer = std::move(*instance->initializer);
            instance->initializer.reset();
            auto shared = std::make_unique<AdapterShared>(AdapterShared{
                std::move(initializer.specification), std::move(initializer.services)});
            // `shared` is passed by reference and then moved into the instance. Moving a
            // unique_ptr keeps the object's address, so `main->shared` stays valid.
            auto main = init_main_thread(instance->host, *shared);
            if (!main) {
                instance->state.store(InstanceState::Failed);
                host_log(instance->host, CLAP_LOG_ERROR, main.error());
                return false;
            }
            instance->shared = std::move(shared);
            instance->main = std::move(*main);
            instance->state.store(InstanceState::Initialised);
            return true;
        } catch (...) {
            // Any exception leaves the state Failed and is rethrown to `guarded`, which logs it
            // and answers false.
            instance->state.store(InstanceState::Failed);
            throw;
        }
    });
}

void plugin_destroy(const clap_plugin* plugin) {
    guarded_void(plugin, "plugin.destroy", [&] {
        PluginInstance* instance = instance_of(plugin);
        if (instance == nullptr) {
            host_log(nullptr, CLAP_LOG_HOST_MISBEHAVING,
                     "plugin.destroy called with a NULL plug-in");
            return;
        }
        // A destroy that arrives while a gui call is in progress only sets the flag;
        // `destroy_instance` runs once that gui call has returned.
        if (instance->gui_calls_running > 0) {
            // A host call made while a gui call waits; it returns first.
            instance->destroy_deferred = true;
            return;
        }
        destroy_instance(instance);
    });
}

bool plugin_activate(const clap_plugin* plugin, double sample_rate, uint32_t min_frames,
                     uint32_t max_frames) {
    return guarded(plugin, "plugin.activate", false, [&] {
        PluginInstance* instance = initialised_instance(plugin, "plugin.activate");
        if (instance == nullptr)
            return false;
        // An existing audio processor means the instance is active; activating it twice is
        // refused.
        if (instance->audio_processor) {
            host_log(instance->host, CLAP_LOG_HOST_MISBEHAVING,
                     "plugin.activate called while active");
            return false;
        }
        return activate_instance(*instance, sample_rate, min_frames, max_frames);
    });
}

// For the functions allowed only while active.
PluginInstance* active_instance(const clap_plugin* plugin, std::string_view function) {
    PluginInstance* instance = initialised_instance(plugin, function);
    if (instance == nullptr)
        return nullptr;
    if (!instance->audio_processor) {
        host_log(instance->host, CLAP_LOG_HOST_MISBEHAVING,
                 fmt::format("{} called while not active", function));
        return nullptr;
    }
    return instance;
}

void plugin_deactivate(const clap_plugin* plugin) {
    guarded_void(plugin, "plugin.deactivate", [&] {
        if (PluginInstance* instance = active_instance(plugin, "plugin.deactivate"))
            deactivate_instance(*instance);
    });
}

bool plugin_start_processing(const clap_plugin* plugin) {
    return guarded(plugin, "plugin.start_processing", false, [&] {
        PluginInstance* instance = active_instance(plugin, "plugin.start_processing");
        return instance != nullptr && start_processing_instance(*instance);
    });
}

void plugin_stop_processing(const clap_plugin* plugin) {
    guarded_void(plugin, "plugin.stop_processing", [&] {
        if (PluginInstance* instance = active_instance(plugin, "plugin.stop_processing")) {
            stop_processing_instance(*instance);
        }
    });
}

void plugin_reset(const clap_plugin* plugin) {
    guarded_void(plugin, "plugin.reset", [&] {
        if (PluginInstance* instance = active_instance(plugin, "plugin.reset"))
            reset_instance(*instance);
    });
}

clap_process_status plugin_process(const clap_plugin* plugin, const clap_process* process) {
    // Every refusal and every escaped exception answers `CLAP_PROCESS_ERROR`.
    return guarded(plugin, "plugin.process", clap_process_status{CLAP_PROCESS_ERROR}, [&] {
        PluginInstance* instance = active_instance(plugin, "plugin.process");
        if (instance == nullptr)
            return clap_process_status{CLAP_PROCESS_ERROR};
        return process_instance(*instance, process);
    });
}

const void* plugin_get_extension(const clap_plugin* plugin, const char* id) {
    return guarded(
        plugin, "plugin.get_extension", static_cast<const void*>(nullptr), [&]() -> const void* {
            PluginInstance* instance = instance_of(plugin);
            if (instance == nullptr || id == nullptr)
                return nullptr;
            // During Initialising, `shared` is not yet installed, so the answer assumes no
            // supported channel counts. Once initialised, it depends on whether the specification
            // lists channel counts. Every other state is logged and gets null.
            switch (instance->state.load()) {
                case InstanceState::Initialising:
                    return extension_for(id, false);
                case InstanceState::Initialised:
                    return extension_for(
                        id, instance->shared->specification.supported_channel_counts.has_value());
                default:
                    host_log(instance->host, CLAP_LOG_HOST_MISBEHAVING,
                             fmt::format("plugin.get_extension called on an instance that is {}",
                                         state_refusal(instance->state.load())));
                    return nullptr;
            }
        });
}

// Only validates the instance and logs a misbehaving call; there is no other main-thread work to
// run.
void plugin_on_main_thread(const clap_plugin* plugin) {
    guarded_void(plugin, "plugin.on_main_thread",
                 [&] { initialised_instance(plugin, "plugin.on_main_thread"); });
}

}  // namespace

void destroy_instance(PluginInstance* instance) {
    // The deactivation runs while the state is still Initialised, because it needs the active
    // instance's objects.
    if (instance->state.load() == InstanceState::Initialised && instance->audio_processor) {
        deactivate_instance(*instance);
    }
    // The exchange makes a re-entrant destroy return at once instead of tearing down twice.
    if (instance->state.exchange(InstanceState::BeingDestroyed) == InstanceState::BeingDestroyed)
        return;
    // Editor work still pending holds the slot; the device goes with the
    // instance all the same, after the run loop has been left.
    std::unique_ptr<Device> device;
    if (instance->main) {
        AdapterMainThread& main = *instance->main;
        // Turned off first, so that editor work still queued sees the instance as gone.
        main.instance_alive->store(false);
        destroy_editor(main);
        if (auto taken = main.device_slot->take())
            device = std::move(*taken);
    }
    // Teardown order: the audio processor goes first. `main` goes next; its destructor leaves the
    // run loop before anything else. The device follows, and then `shared`, which `main->shared`
    // pointed at and the destructor still reads.
    instance->audio_processor.reset();
    instance->main.reset();
    device.reset();
    instance->shared.reset();
    instance->initializer.reset();
    delete instance;
}

// Checks only for null; `plugin_data` is the `PluginInstance` set by `create_plugin_instance`.
PluginInstance* instance_of(const clap_plugin* plugin) {
    if (plugin == nullptr || plugin->plugin_data == nullptr)
        return nullptr;
    return static_cast<PluginInstance*>(plugin->plugin_data);
}

PluginInstance* initialised_instance(const clap_plugin* plugin, std::string_view function) {
    PluginInstance* instance = instance_of(plugin);
    if (instance == nullptr) {
        host_log(nullptr, CLAP_LOG_HOST_MISBEHAVING,
                 fmt::format("{} called with a NULL plug-in", function));
        return nullptr;
    }
    // Only Initialised passes; every other state is logged with its phrase, for example
    // "plugin.reset called on an instance that is being destroyed".
    const InstanceState state = instance->state.load();
    if (state != InstanceState::Initialised) {
        host_log(
            instance->host, CLAP_LOG_HOST_MISBEHAVING,
            fmt::format("{} called on an instance that is {}", function, state_refusal(state)));
        return nullptr;
    }
    return instance;
}

const clap_plugin* create_plugin_instance(const clap_plugin_descriptor* descriptor,
                                          const clap_host* host, PluginInitializer initializer) {
    // Allocated with new and freed only by the `delete` in `destroy_instance`. `plugin_data`
    // points back at the instance, and the returned pointer is its embedded `clap` record.
    auto* instance = new PluginInstance();
    instance->host = host;
    instance->initializer.emplace(std::move(initializer));
    instance->clap = clap_plugin{descriptor,
                                 instance,
                                 plugin_init,
                                 plugin_destroy,
                                 plugin_activate,
                                 plugin_deactivate,
                                 plugin_start_processing,
                                 plugin_stop_processing,
                                 plugin_reset,
                                 plugin_process,
                                 plugin_get_extension,
                                 plugin_on_main_thread};
    return &instance->clap;
}

void host_log(const clap_host* host, clap_log_severity severity, std::string_view message) {
    const auto* log = static_cast<const clap_host_log*>(host_extension(host, CLAP_EXT_LOG));
    // A string_view need not be NUL-terminated, so the message is copied before being passed as a
    // C string.
    const std::string text(message);
    if (log != nullptr && log->log != nullptr) {
        log->log(host, severity, text.c_str());
    } else {
        std::fprintf(stderr, "[CLAP_PLUGIN_ERROR] %s\n", text.c_str());
    }
}

std::string main_thread_warning(std::string_view api) {
    // For api "gui.show" this gives "Host is misbehaving: CLAP main-thread API 'gui.show' was
    // called from a non-main thread".
    return fmt::format(
        "Host is misbehaving: CLAP main-thread API '{}' was called from a non-main thread", api);
}

// Logs, raises the backend error, sends an Error-severity report on every call, and returns the
// same text for the caller's failure result.
std::string main_thread_violation_error(AdapterMainThread& main, std::string_view api) {
    std::string text = main_thread_warning(api);
    KLOG_ERROR(log_target::kPlugin, "{}", text);
    if (main.backend_errors)
        main.backend_errors->report(kViolationCode, api, text);
    report_thread_violation(main, api, text, adapter::ViolationSeverity::Error);
    return text;
}

void tolerate_main_thread_violation(AdapterMainThread& main, std::string_view api) {
    // The set records each API name once: a repeat returns silently. If the lock is poisoned, that
    // is logged and the warning is still reported, on every such call.
    if (auto set = main.tolerated_violations.lock()) {
        if (!(*set)->emplace(api).second)
            return;
    } else {
        KLOG_ERROR(log_target::kPlugin, "tolerated thread violation set mutex poisoned");
    }
    std::string text = main_thread_warning(api);
    KLOG_WARN(log_target::kPlugin, "{}", text);
    report_thread_violation(main, api, std::move(text), adapter::ViolationSeverity::Warning);
}

std::uint64_t take_instance_sequence_number() {
    // Process-wide and atomic, so concurrent inits get distinct numbers: the first call gives
    // 10000, the next 10001.
    static std::atomic<std::uint64_t> next{10000};
    return next.fetch_add(1);
}

AdapterMainThread::~AdapterMainThread() {
    // The run loop goes first: when this is the last instance it shuts down
    // before anything of the instance is released.
    if (run_loop_joined && shared != nullptr && shared->services.run_loop)
        shared->services.run_loop->deinit();
    // Detaches only when `init_main_thread` reached its attach step.
    if (reporter_attached)
        shared->services.reporter->detach();
    device_slot.reset();
    // Clears the poster's closure, and with it whatever the closure captured.
    main_thread_sender = nullptr;
    param_table.reset();
    parameter_events.reset();
    backend_errors.reset();
    host_params.reset();
    host_gui.reset();
    audio_ports.store(nullptr);
    formatter.reset();
    editor.reset();
    command_handler.reset();
    gui_operation_queue.reset();
    custom_event_gui_state.reset();
    // Subscriptions hold only weak references to the registries, so releasing them after
    // `parameter_events` has been reset does no harm.
    gui_param_subscription.reset();
    host_state_subscription.reset();
    custom_event_subscription.reset();
}

}  // namespace kestrane

// The "clap.gui" extension: the editor's window system, its size and scale in
// the host's physical pixels, and attaching, showing, hiding and tearing down
// the web-view editor.

#include <cstring>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "clap_device_adapter/gui_commands.hpp"
#include "clap_device_adapter/gui_size.hpp"
#include "clap_device_adapter/gui_timer.hpp"
#include "clap_device_adapter/log_targets.hpp"
#include "clap_device_adapter/plugin_instance.hpp"
#include "extensions.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {
namespace {

using GuiResult = std::expected<void, std::string>;

const GuiSizeSpec& size_limits(const AdapterMainThread& main) {
    const auto& gui = main.shared->specification.gui;
    return gui ? gui->size : kDefaultGuiSizeSpec;
}

GuiTimerTargets timer_targets(const AdapterMainThread& main) {
    return GuiTimerTargets{main.shared->services.run_loop, main.param_table,
                           main.parameter_events,          main.device_slot,
                           main.gui_operation_queue,       main.gui_visible,
                           main.param_dispatch_in_flight,  main.gui_timer_generation};
}

// Runs a gui operation on an initialised instance: off the main thread it is
// refused (and reported) and `off_main` answers; a failure answers false. A
// plugin.destroy that arrives while the operation waits runs once it returns.
template <class R, class Body>
R gui_call(const clap_plugin* plugin, std::string_view api, R failure, Body&& body) noexcept {
    PluginInstance* instance = nullptr;
    try {
        instance = initialised_instance(plugin, api);
        if (instance == nullptr)
            return failure;
        AdapterMainThread& main = *instance->main;
        if (!main.on_main_thread()) {
            main_thread_violation_error(main, api);
            return failure;
        }
    } catch (...) {
        return failure;
    }
    ++instance->gui_calls_running;
    R result = failure;
    try {
        result = body(*instance->main);
    } catch (const std::exception& e) {
        try {
            KLOG_ERROR(log_target::kGui, "{} failed: {}", api, e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    if (--instance->gui_calls_running == 0 && instance->destroy_deferred) {
        try {
            destroy_instance(instance);
        } catch (...) {
        }
    }
    return result;
}

bool succeeded(const GuiResult& result) {
    return result.has_value();
}

bool is_win32_embedded(const char* api, bool is_floating) {
    return api != nullptr && std::strcmp(api, CLAP_WINDOW_API_WIN32) == 0 && !is_floating;
}

// ---- operations -------------------------------------------------------------

GuiResult gui_create(const char* api, bool is_floating) {
    if (!is_win32_embedded(api, is_floating))
        return std::unexpected(std::string("Unsupported GUI configuration"));
    return {};
}

GuiResult gui_set_scale(AdapterMainThread& main, double scale) {
    // The sizes need a usable scale; another value keeps the old one.
    if (!valid_gui_scale(scale))
        return std::unexpected(std::string("Invalid GUI scale"));
    main.gui_scale_factor = scale;
    if (auto shared = main.shared_scale_factor->lock())
        **shared = scale;
    else
        KLOG_ERROR(log_target::kGui, "Failed to lock shared_scale_factor while updating");
    return {};
}

void gui_get_size(AdapterMainThread& main, std::uint32_t& width, std::uint32_t& height) {
    if (auto shared = main.shared_gui_size->lock())
        main.cached_gui_size = **shared;
    else
        KLOG_ERROR(log_target::kGui, "Failed to lock shared_gui_size while reading");
    const EditorBounds size = editor_bounds(main.cached_gui_size, main.gui_scale_factor);
    width = size.width;
    height = size.height;
}

GuiResult gui_set_size(AdapterMainThread& main, std::uint32_t width, std::uint32_t height) {
    const double scale = main.gui_scale_factor;
    main.cached_gui_size = GuiSize{to_logical(width, scale), to_logical(height, scale)};
    if (auto shared = main.shared_gui_size->lock())
        **shared = main.cached_gui_size;
    else
        KLOG_ERROR(log_target::kGui, "Failed to lock shared_gui_size while updating");
    if (!main.editor_web_view)
        return {};
    return main.editor_web_view->set_bounds(editor_bounds(main.cached_gui_size, scale));
}

void gui_show(AdapterMainThread& main) {
    if (!main.editor_web_view || main.gui_visible->load())
        return;
    main.gui_visible->store(true);
    start_gui_timer(timer_targets(main));
}

// The editor's channels go; the cached custom event stays for the next page.
void release_editor_channels(Guarded<ChannelHandle>& gui_channel, CustomEventGuiState& events,
                             BackendErrors& errors) {
    clear_gui_channel(gui_channel);
    if (auto contents = events.contents().lock())
        (*contents)->channel.reset();
    else
        KLOG_ERROR(log_target::kGui, "Failed to lock custom event GUI state while clearing");
    errors.detach_channel();
}

// Tears the editor down except for the parameter-event subscription.
void tear_down_editor(AdapterMainThread& main) {
    main.gui_visible->store(false);
    clear_gui_channel(*main.gui_channel);
    main.custom_event_gui_state->clear();
    main.backend_errors->detach_channel();
    main.editor_web_view.reset();
    if (main.command_handler)
        main.command_handler->clear_webview();
    main.editor_web_context.reset();
    ++main.editor_generation;
}

// Every gesture the page began and did not end is ended for the host.
void end_open_gestures(AdapterMainThread& main) {
    if (main.open_gestures->empty())
        return;
    for (const std::uint32_t id : *main.open_gestures)
        main.param_table->queue_gesture_end(id);
    main.open_gestures->clear();
    const HostExtension<clap_host_params>& params = *main.host_params;
    if (main.instance_alive->load() && params.extension != nullptr &&
        params.extension->request_flush != nullptr)
        params.extension->request_flush(params.host);
}

void* hwnd_from_clap_window(const clap_window* window) {
    if (window == nullptr || window->api == nullptr ||
        std::strcmp(window->api, CLAP_WINDOW_API_WIN32) != 0 || window->win32 == nullptr)
        return nullptr;
    return window->win32;
}

// ---- the CLAP table -----------------------------------------------------------

bool clap_is_api_supported(const clap_plugin* plugin, const char* api, bool is_floating) {
    return gui_call(plugin, "gui.is_api_supported", false,
                    [&](AdapterMainThread&) { return is_win32_embedded(api, is_floating); });
}

bool clap_get_preferred_api(const clap_plugin* plugin, const char** api, bool* is_floating) {
    return gui_call(plugin, "gui.get_preferred_api", false, [&](AdapterMainThread&) {
        if (api == nullptr || is_floating == nullptr)
            return false;
        *api = CLAP_WINDOW_API_WIN32;
        *is_floating = false;
        return true;
    });
}

bool clap_create(const clap_plugin* plugin, const char* api, bool is_floating) {
    return gui_call(plugin, "gui.create", false,
                    [&](AdapterMainThread&) { return succeeded(gui_create(api, is_floating)); });
}

void clap_destroy(const clap_plugin* plugin) {
    gui_call(plugin, "gui.destroy", 0, [&](AdapterMainThread& main) {
        destroy_editor(main);
        return 0;
    });
}

bool clap_set_scale(const clap_plugin* plugin, double scale) {
    return gui_call(plugin, "gui.set_scale", false,
                    [&](AdapterMainThread& main) { return succeeded(gui_set_scale(main, scale)); });
}

bool clap_get_size(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height) {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    const bool ok = gui_call(plugin, "gui.get_size", false, [&](AdapterMainThread& main) {
        if (width == nullptr || height == nullptr)
            return false;
        gui_get_size(main, w, h);
        return true;
    });
    if (width != nullptr)
        *width = ok ? w : 0;
    if (height != nullptr)
        *height = ok ? h : 0;
    return ok;
}

bool clap_can_resize(const clap_plugin* plugin) {
    return gui_call(plugin, "gui.can_resize", false, [](AdapterMainThread&) { return true; });
}

bool clap_get_resize_hints(const clap_plugin* plugin, clap_gui_resize_hints* hints) {
    const bool ok = gui_call(plugin, "gui.get_resize_hints", false,
                             [&](AdapterMainThread&) { return hints != nullptr; });
    if (hints != nullptr)
        *hints = clap_gui_resize_hints{ok, ok, false, 1, 1};
    return ok;
}

bool clap_adjust_size(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height) {
    return gui_call(plugin, "gui.adjust_size", false, [&](AdapterMainThread& main) {
        if (width == nullptr || height == nullptr)
            return false;
        adjust_gui_size(size_limits(main), main.gui_scale_factor, *width, *height);
        return true;
    });
}

bool clap_set_size(const clap_plugin* plugin, std::uint32_t width, std::uint32_t height) {
    return gui_call(plugin, "gui.set_size", false, [&](AdapterMainThread& main) {
        return succeeded(gui_set_size(main, width, height));
    });
}

bool clap_set_parent(const clap_plugin* plugin, const clap_window* window) {
    return gui_call(plugin, "gui.set_parent", false, [&](AdapterMainThread& main) {
        return succeeded(gui_set_parent(main, window));
    });
}

bool clap_set_transient(const clap_plugin* plugin, const clap_window*) {
    return gui_call(plugin, "gui.set_transient", false, [](AdapterMainThread&) { return true; });
}

void clap_suggest_title(const clap_plugin*, const char*) {}

bool clap_show(const clap_plugin* plugin) {
    return gui_call(plugin, "gui.show", false, [](AdapterMainThread& main) {
        gui_show(main);
        return true;
    });
}

bool clap_hide(const clap_plugin* plugin) {
    return gui_call(plugin, "gui.hide", false, [](AdapterMainThread& main) {
        main.gui_visible->store(false);
        return true;
    });
}

constexpr clap_plugin_gui kGuiExtension{clap_is_api_supported,
                                        clap_get_preferred_api,
                                        clap_create,
                                        clap_destroy,
                                        clap_set_scale,
                                        clap_get_size,
                                        clap_can_resize,
                                        clap_get_resize_hints,
                                        clap_adjust_size,
                                        clap_set_size,
                                        clap_set_parent,
                                        clap_set_transient,
                                        clap_suggest_title,
                                        clap_show,
                                        clap_hide};

}  // namespace

std::expected<void, std::string> gui_set_parent(AdapterMainThread& main,
                                                const clap_window* window) {
    tear_down_editor(main);
    const std::uint64_t generation = main.editor_generation;

    void* parent = hwnd_from_clap_window(window);
    if (parent == nullptr)
        return std::unexpected(std::string("Window handle conversion failed"));

    const EditorHostHandle& host = main.shared->services.editor_host;
    const EditorFolders folders = host ? host->folders() : EditorFolders{};
    if (host)
        host->set_user_data_folder(folders.user_data);

    if (main.command_handler)
        register_gui_commands(*main.command_handler, gui_command_targets(main));

    if (!host || !host->create_folder(folders.web_context))
        return std::unexpected(std::string("Failed to create data directory"));

    const auto& gui = main.shared->specification.gui;
    EditorBuildRequest request;
    request.parent = parent;
    request.web_context_folder = folders.web_context;
    request.gui = gui ? &*gui : nullptr;
    request.bounds = editor_bounds(main.cached_gui_size, main.gui_scale_factor);
    request.handler = main.command_handler;
    request.on_new_document =
        [gui_channel = main.gui_channel, events = main.custom_event_gui_state,
         errors = main.backend_errors] { release_editor_channels(*gui_channel, *events, *errors); };
    auto built = host->build(std::move(request));

    if (main.editor_generation != generation || !main.instance_alive->load()) {
        // The host tore the editor down or made another while this one was
        // being built: the result is stale.
        if (built && main.command_handler)
            main.command_handler->clear_webview();
        built = std::unexpected(EditorBuildFailure{});
        KLOG_WARN(log_target::kGui, "set_parent was overtaken while the web view was built");
        return std::unexpected(std::string("Failed to build webview"));
    }
    if (!built) {
        if (built.error().step == EditorBuildFailure::Step::ServeZip)
            return std::unexpected(std::string("Failed to set serve ZIP"));
        const std::string& name = main.shared->specification.name;
        std::string message = fmt::format("Failed to build WebView for {} GUI", name);
        KLOG_ERROR(log_target::kGui, "{}: {}", message, built.error().error_debug);
        if (const auto& reporter = main.shared->services.reporter) {
            reporter->report_gui_failure(adapter::GuiFailureReport{
                std::move(message), built.error().error_debug, name,
                "gui.set_parent.build_as_child", main.cached_gui_size.width,
                main.cached_gui_size.height, main.gui_scale_factor});
        }
        return std::unexpected(std::string("Failed to build webview"));
    }

    main.editor_web_view = std::move(built->web_view);
    main.editor_web_context = std::move(built->web_context);
    ListenerSubscription subscription = main.parameter_events->subscribe_parameter_events(
        forward_parameter_event_to_gui(main.gui_channel));
    main.gui_param_subscription.reset();
    main.gui_param_subscription.emplace(std::move(subscription));
    main.gui_visible->store(true);
    start_gui_timer(timer_targets(main));
    return {};
}

void destroy_editor(AdapterMainThread& main) {
    end_open_gestures(main);
    tear_down_editor(main);
    main.gui_param_subscription.reset();
}

const void* gui_extension() {
    return &kGuiExtension;
}

}  // namespace kestrane

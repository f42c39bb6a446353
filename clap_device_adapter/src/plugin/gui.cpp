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

// Without a gui section in the specification, the default size limits apply.
const GuiSizeSpec& size_limits(const AdapterMainThread& main) {
    const auto& gui = main.shared->specification.gui;
    return gui ? gui->size : kDefaultGuiSizeSpec;
}

// The visible flag and timer chain come from the given session. A timer started for one editor
// follows that editor's flags, not a later one's.
GuiTimerTargets timer_targets(const AdapterMainThread& main, const EditorSession& session) {
    return GuiTimerTargets{main.shared->services.run_loop, main.param_table,
                           main.parameter_events,          main.device_slot,
                           main.gui_operation_queue,       session.visible(),
                           main.param_dispatch_in_flight,  session.timer_chain()};
}

// Runs a gui operation on an initialised instance: off the main thread it is
// refused (and reported) and `off_main` answers; a failure answers false. A
// plugin.destroy that arrives while the operation waits runs once it returns.
template <class R, class Body>
R gui_call(const clap_plugin* plugin, std::string_view api, R failure, Body&& body) noexcept {
    // The checks and the body sit in separate try blocks so that gui_calls_running is raised only
    // once an instance is known. A plugin.destroy deferred during the call runs only when the
    // outermost call brings the counter back to 0. With a nested gui call the counter reaches 2,
    // and only the outer return reaches 0 and destroys.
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
    // result starts as the failure value, so a body that throws answers failure. A
    // std::exception's message is logged; other exceptions are dropped silently.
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
    // When the instance is destroyed here, nothing reads it afterwards; the answer is the local
    // result.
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

// Only a win32 window embedded in a host window is supported; floating windows and other window
// systems are not.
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
    if (!usable_gui_scale(scale, size_limits(main)))
        return std::unexpected(std::string("Invalid GUI scale"));
    // The scale goes into the main-thread copy and into the shared copy. If the lock fails, only
    // the main-thread copy changes and the failure is logged.
    main.gui_scale_factor = scale;
    if (auto shared = main.shared_scale_factor->lock())
        **shared = scale;
    else
        KLOG_ERROR(log_target::kGui, "Failed to lock shared_scale_factor while updating");
    return {};
}

void gui_get_size(AdapterMainThread& main, std::uint32_t& width, std::uint32_t& height) {
    // Refreshes the cached size from the shared copy, then converts it to host pixels with the
    // current scale. If the lock fails, the last cached size is used.
    if (auto shared = main.shared_gui_size->lock())
        main.cached_gui_size = **shared;
    else
        KLOG_ERROR(log_target::kGui, "Failed to lock shared_gui_size while reading");
    const EditorBounds size = editor_bounds(main.cached_gui_size, main.gui_scale_factor);
    width = size.width;
    height = size.height;
}

// Gives null when there is no editor or its session holds no web view, as before attach and after
// end.
const std::shared_ptr<CommandWebView>* attached_web_view(const AdapterMainThread& main) {
    if (!main.editor || !main.editor->web_view())
        return nullptr;
    return &main.editor->web_view();
}

GuiResult gui_set_size(AdapterMainThread& main, std::uint32_t width, std::uint32_t height) {
    const double scale = main.gui_scale_factor;
    // Stored as given: hosts constrain sizes with adjust_size first. The scale
    // is always usable (set_scale refuses others), so the size is finite.
    main.cached_gui_size = GuiSize{to_logical(width, scale), to_logical(height, scale)};
    if (auto shared = main.shared_gui_size->lock())
        **shared = main.cached_gui_size;
    else
        KLOG_ERROR(log_target::kGui, "Failed to lock shared_gui_size while updating");
    const auto* web_view = attached_web_view(main);
    if (web_view == nullptr)
        return {};
    // With a web view attached, its bounds change at once. Otherwise the size is only stored.
    return (*web_view)->set_bounds(editor_bounds(main.cached_gui_size, scale));
}

void gui_show(AdapterMainThread& main) {
    // Without an attached web view, or when already visible, show does nothing. So a repeated show
    // starts no second timer.
    if (attached_web_view(main) == nullptr || main.editor->visible()->load())
        return;
    main.editor->visible()->store(true);
    start_gui_timer(timer_targets(main, *main.editor));
}

// Ends the open editor, if any, except for the parameter-event subscription.
void end_editor_session(AdapterMainThread& main) {
    // Moving out of main.editor leaves it null before end runs, so code reached from end sees no
    // current editor.
    if (auto session = std::move(main.editor))
        session->end();
}

EditorSessionLinks session_links(const AdapterMainThread& main) {
    return EditorSessionLinks{main.command_handler, main.custom_event_gui_state,
                              main.backend_errors,  main.param_table,
                              main.host_params,     main.instance_alive};
}

// A build that was overtaken made a web view nobody shows; the builder may
// have bound the handler to it. The handler answers the editor that is
// current now, or nobody.
void rebind_current_editor(AdapterMainThread& main) {
    // With no command handler there is nothing to rebind.
    if (!main.command_handler)
        return;
    if (const auto* web_view = attached_web_view(main))
        main.command_handler->set_webview(*web_view);
    else
        main.command_handler->clear_webview();
}

// Only a win32 window with a non-null handle gives a parent; anything else gives null, and
// set_parent then fails.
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
    // Always prefers an embedded win32 window; null output pointers make the call fail.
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
    // The 0 only gives gui_call a return type. Besides ending the editor, this drops the
    // parameter-event subscription.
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
    // The outputs are written outside gui_call, so a refused or failing call, including one off
    // the main thread, still sets them to 0.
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
    // The hints are filled even on failure: both resize directions follow the answer, and no
    // aspect ratio is kept (the 1:1 fields apply only with preserve set).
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
        // Changes the host's width and height in place to fit the size limits at the current
        // scale.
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
    // A transient window is accepted without effect, and title suggestions are ignored.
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
    // Hiding only clears the visible flag; the editor session and its web view stay.
    return gui_call(plugin, "gui.hide", false, [](AdapterMainThread& main) {
        if (main.editor)
            main.editor->visible()->store(false);
        return true;
    });
}

// The order must follow the fields of clap_plugin_gui, since the table is filled by position.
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

// Any previous editor is ended first, so a second set_parent replaces the editor rather than
// adding one. A window that gives no handle then fails with no editor left. The new session is
// current before the build so that a destroy or newer set_parent during the build can be detected.
std::expected<void, std::string> gui_set_parent(AdapterMainThread& main,
                                                const clap_window* window) {
    end_editor_session(main);

    void* parent = hwnd_from_clap_window(window);
    if (parent == nullptr)
        return std::unexpected(std::string("Window handle conversion failed"));

    auto session = open_editor_session(main);
    // A failure leaves no editor behind (unless a newer one took its place).
    struct FailedSession {
        AdapterMainThread& main;
        const std::shared_ptr<EditorSession>& session;
        bool armed = true;
        // Ends the session only while it is still current, so a newer editor opened during the
        // build survives this one's failure.
        ~FailedSession() {
            if (armed && main.editor == session)
                end_editor_session(main);
        }
    } failed{main, session};

    const EditorHostHandle& host = main.shared->services.editor_host;
    // Without an editor host the folders stay empty and the call fails at the folder step below.
    const EditorFolders folders = host ? host->folders() : EditorFolders{};
    if (host)
        host->set_user_data_folder(folders.user_data);

    // Commands are registered before the build and target this session.
    if (main.command_handler)
        register_gui_commands(*main.command_handler, gui_command_targets(main, session));

    if (!host || !host->create_folder(folders.web_context))
        return std::unexpected(std::string("Failed to create data directory"));

    const auto& gui = main.shared->specification.gui;
    const EditorBounds bounds = editor_bounds(main.cached_gui_size, main.gui_scale_factor);
    EditorBuildRequest request;
    request.parent = parent;
    request.web_context_folder = folders.web_context;
    request.gui = gui ? &*gui : nullptr;
    request.bounds = bounds;
    request.handler = main.command_handler;
    // The web view keeps this; the session must not be kept by its web view.
    request.on_new_document = [weak = std::weak_ptr<EditorSession>(session)] {
        if (auto current = weak.lock())
            current->page_replaced();
    };
    auto built = host->build(std::move(request));

    // After the build the session may no longer be current, or no longer live, because the host
    // destroyed it or opened another.
    if (main.editor != session || !session->live()) {
        // The host destroyed this editor or made another while the web view
        // was built: what this build made goes, what a newer one bound stays.
        failed.armed = false;
        if (built) {
            // Replacing the result destroys what this build made right away. The handler is then
            // rebound to the editor that is current now, or cleared.
            built = std::unexpected(EditorBuildFailure{});
            rebind_current_editor(main);
        }
        KLOG_WARN(log_target::kGui, "set_parent was overtaken while the web view was built");
        return std::unexpected(std::string("Failed to build webview"));
    }
    if (!built) {
        // A failure to serve the page archive returns its own message and is neither logged nor
        // reported here.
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

    // Disarmed before attaching, so the session that now owns the web view stays current.
    failed.armed = false;
    session->attach(std::move(*built), bounds);
    ListenerSubscription subscription = main.parameter_events->subscribe_parameter_events(
        forward_parameter_event_to_gui(session->gui_channel()));
    // The old subscription is reset before the new one is stored, so only one forwards parameter
    // events to the editor.
    main.gui_param_subscription.reset();
    main.gui_param_subscription.emplace(std::move(subscription));
    session->visible()->store(true);
    start_gui_timer(timer_targets(main, *session));

    // A size or scale the host set while the web view was built.
    const EditorBounds current = editor_bounds(main.cached_gui_size, main.gui_scale_factor);
    // If the host called set_size or set_scale during the build, say from scale 1.0 to 2.0, the
    // bounds differ and are applied now. A failure here is only logged.
    if (current != bounds) {
        if (auto applied = session->web_view()->set_bounds(current); !applied) {
            KLOG_WARN(log_target::kGui, "Failed to apply the editor's size after its build: {}",
                      applied.error());
        }
    }
    return {};
}

std::shared_ptr<EditorSession> open_editor_session(AdapterMainThread& main) {
    // Any current editor is ended first; main.editor and the returned pointer share the new
    // session.
    end_editor_session(main);
    main.editor = std::make_shared<EditorSession>(session_links(main));
    return main.editor;
}

void destroy_editor(AdapterMainThread& main) {
    // Unlike a plain session end, this also drops the parameter-event subscription.
    end_editor_session(main);
    main.gui_param_subscription.reset();
}

const void* gui_extension() {
    // Returns the address of the static table, which stays valid for the whole program.
    return &kGuiExtension;
}

}  // namespace kestrane

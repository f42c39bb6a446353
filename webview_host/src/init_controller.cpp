// Set-up of a new controller: its settings, the page event subscriptions, the
// document scripts, the custom schemes and the first navigation.

#include <filesystem>
#include <system_error>

#include "kelvra_log/text.hpp"
#include "webview_host/custom_protocol.hpp"
#include "webview_host/url_helpers.hpp"
#include "webview_host/web_view.hpp"
#include "webview_host/web_view_events.hpp"
#include "win32/host_win32.hpp"

namespace kestrane::webview_host {

namespace {

using webview2::HResult;
using webview2::Interface;

// Defines window.ipc before any page script runs.
constexpr const char* kIpcScript =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s=> "
    "window.chrome.webview.postMessage(s) }) });";

// Maps a failing HResult to a WebView2 host error and anything else to an empty success.
HostResult<void> check(HResult hr) {
    if (webview2::failed(hr))
        return std::unexpected(win32::webview2_error(hr));
    return {};
}

// A missing optional interface skips its step; another failure ends the set-up.
// Answers whether the step goes on.
HostResult<bool> offered(HResult query_result) {
    if (query_result == webview2::kNoInterface)
        return false;
    if (webview2::failed(query_result))
        return std::unexpected(win32::webview2_error(query_result));
    return true;
}

HostResult<void> apply_theme(webview2::CoreWebView2& core, Theme theme) {
    // E_NOINTERFACE at any call skips the step.
    auto skip_or_fail = [](HResult hr) -> HostResult<bool> {
        if (hr == webview2::kNoInterface)
            return false;
        if (webview2::failed(hr))
            return std::unexpected(win32::webview2_error(hr));
        return true;
    };
    // A runtime without CoreWebView2_13 cannot give a profile, so the theme is left alone and the
    // set-up goes on.
    auto go_on = skip_or_fail(core.query(Interface::CoreWebView2_13));
    if (!go_on || !*go_on)
        return go_on ? HostResult<void>{} : std::unexpected(go_on.error());
    std::shared_ptr<webview2::Profile> profile;
    go_on = skip_or_fail(core.profile(profile));
    if (!go_on || !*go_on)
        return go_on ? HostResult<void>{} : std::unexpected(go_on.error());
    // The scheme value is 2 minus the theme's enum value, e.g. theme 0 gives 2 and theme 2 gives
    // 0, so the two enums' orders must stay matched.
    const auto scheme = static_cast<webview2::PreferredColorScheme>(2 - static_cast<int>(theme));
    go_on = skip_or_fail(profile->set_preferred_color_scheme(scheme));
    // A setter answering E_NOINTERFACE still counts as success here; only other failures are
    // returned.
    if (!go_on)
        return std::unexpected(go_on.error());
    return {};
}

HostResult<void> apply_background(webview2::Controller& controller, const WebViewBuilder& builder) {
    // Controller2 is required: a runtime without it fails the whole set-up, unlike the optional
    // theme.
    if (auto hr = controller.query(Interface::Controller2); webview2::failed(hr))
        return std::unexpected(win32::webview2_error(hr));
    const bool windows_7 = win32::functions().is_windows_7();
    if (builder.background_color && !builder.transparent) {
        const auto& c = *builder.background_color;
        // Alpha is either 255 or 0: Windows 7 always gets 255, and elsewhere any nonzero alpha
        // becomes 255, e.g. a=128 is set opaque and a=0 fully transparent.
        const std::uint8_t alpha = (windows_7 || c.a != 0) ? 255 : 0;
        return check(controller.set_default_background_color({alpha, c.r, c.g, c.b}));
    }
    // Transparency overrides any background colour; on Windows 7 nothing is set, leaving the
    // controller's default.
    if (builder.transparent && !windows_7)
        return check(controller.set_default_background_color({0, 0, 0, 0}));
    return {};
}

}  // namespace

HostResult<std::shared_ptr<webview2::CoreWebView2>> WebView::init_controller(
    void* container_handle, const std::string& id, WebViewBuilder& builder,
    const std::shared_ptr<webview2::Environment>& environment,
    const std::shared_ptr<webview2::Controller>& controller) {
    using Result = HostResult<std::shared_ptr<webview2::CoreWebView2>>;
    const HWND container = static_cast<HWND>(container_handle);
    // Taken once and shared by every script wait in steps 6 and 9.
    const auto& scope = win32::current_wait_scope();
    // Whatever the builder still owns is released when the set-up ends.
    WebViewBuilder taken = std::move(builder);
    auto fail = [](HostError error) -> Result { return std::unexpected(std::move(error)); };
    auto fail_hr = [](HResult hr) -> Result { return std::unexpected(win32::webview2_error(hr)); };

    // 1. The core web view.
    std::shared_ptr<webview2::CoreWebView2> core;
    if (HResult hr = controller->core_web_view2(core); webview2::failed(hr))
        return fail_hr(hr);
    // A success that yields no core object is reported as a pointer error rather than used.
    if (!core)
        return fail_hr(webview2::kPointer);

    // 2. Colour scheme.
    if (taken.theme) {
        if (auto applied = apply_theme(*core, *taken.theme); !applied)
            return fail(applied.error());
    }

    // 3. Default background colour.
    if (auto applied = apply_background(*controller, taken); !applied)
        return fail(applied.error());

    // 4. Settings, in order; each failing call ends the set-up.
    std::shared_ptr<webview2::Settings> settings;
    if (HResult hr = core->settings(settings); webview2::failed(hr))
        return fail_hr(hr);
    // The status bar is always off; the settings after it follow the builder.
    if (HResult hr = settings->set_is_status_bar_enabled(false); webview2::failed(hr))
        return fail_hr(hr);
    if (HResult hr = settings->set_are_default_context_menus_enabled(taken.default_context_menus);
        webview2::failed(hr)) {
        return fail_hr(hr);
    }
    if (HResult hr = settings->set_is_zoom_control_enabled(taken.zoom_hotkeys_enabled);
        webview2::failed(hr)) {
        return fail_hr(hr);
    }
    if (HResult hr = settings->set_are_dev_tools_enabled(taken.devtools); webview2::failed(hr))
        return fail_hr(hr);
    // The builder stores a disabling flag, hence the negation: javascript_disabled false enables
    // scripts.
    if (HResult hr = settings->set_is_script_enabled(!taken.javascript_disabled);
        webview2::failed(hr)) {
        return fail_hr(hr);
    }
    // The newer settings: a runtime without the interface skips the step.
    auto optional_setting = [&](Interface which, auto&& set) -> HostResult<void> {
        auto go_on = offered(settings->query(which));
        if (!go_on)
            return std::unexpected(go_on.error());
        if (!*go_on)
            return {};
        return check(set());
    };
    // A user agent is set only when the builder has one; otherwise the runtime's own stays.
    if (taken.user_agent) {
        if (auto done = optional_setting(
                Interface::Settings2, [&] { return settings->set_user_agent(*taken.user_agent); });
            !done) {
            return fail(done.error());
        }
    }
    // Accelerator keys are touched only to turn them off; when they are allowed, the runtime
    // default stands.
    if (!taken.browser_accelerator_keys) {
        if (auto done = optional_setting(
                Interface::Settings3,
                [&] { return settings->set_are_browser_accelerator_keys_enabled(false); });
            !done) {
            return fail(done.error());
        }
    }
    // Pinch zoom follows the same builder flag as the zoom hotkeys.
    if (auto done = optional_setting(
            Interface::Settings5,
            [&] { return settings->set_is_pinch_zoom_enabled(taken.zoom_hotkeys_enabled); });
        !done) {
        return fail(done.error());
    }
    if (auto done = optional_setting(
            Interface::Settings6,
            [&] { return settings->set_is_swipe_navigation_enabled(taken.back_forward_gestures); });
        !done) {
        return fail(done.error());
    }
    // Non-client region support is turned on wherever Settings9 is offered, whatever the builder
    // says.
    if (auto done = optional_setting(
            Interface::Settings9,
            [&] { return settings->set_is_non_client_region_support_enabled(true); });
        !done) {
        return fail(done.error());
    }

    // 5. Event subscriptions; the tokens are not kept.
    webview2::EventToken token = 0;
    // Close requests are always subscribed, with a callback built for the container window.
    if (HResult hr =
            core->add_window_close_requested(window_close_requested_callback(container), token);
        webview2::failed(hr)) {
        return fail_hr(hr);
    }
    if (taken.document_title_handler) {
        if (HResult hr = core->add_document_title_changed(
                document_title_changed_callback(std::move(taken.document_title_handler)), token);
            webview2::failed(hr)) {
            return fail_hr(hr);
        }
    }
    if (taken.page_load_handler) {
        // One shared handler serves both the Started and Finished subscriptions, since it can be
        // moved out of the builder only once.
        auto shared = std::make_shared<PageLoadHandler>(std::move(taken.page_load_handler));
        if (HResult hr = core->add_content_loading(
                page_load_callback(shared, PageLoadEvent::Started), token);
            webview2::failed(hr)) {
            return fail_hr(hr);
        }
        if (HResult hr = core->add_navigation_completed(
                page_load_callback(shared, PageLoadEvent::Finished), token);
            webview2::failed(hr)) {
            return fail_hr(hr);
        }
    }
    if (taken.new_document_handler) {
        // Likewise, one shared handler serves both the source-changed and content-loading
        // subscriptions.
        auto shared = std::make_shared<NewDocumentHandler>(std::move(taken.new_document_handler));
        if (HResult hr = core->add_source_changed(source_changed_new_document_callback(shared),
                                                  token);
            webview2::failed(hr)) {
            return fail_hr(hr);
        }
        if (HResult hr = core->add_content_loading(content_loading_new_document_callback(shared),
                                                   token);
            webview2::failed(hr)) {
            return fail_hr(hr);
        }
    }
    if (taken.navigation_handler) {
        if (HResult hr = core->add_navigation_starting(
                navigation_starting_callback(std::move(taken.navigation_handler)), token);
            webview2::failed(hr)) {
            return fail_hr(hr);
        }
    }
    if (taken.new_window_handler) {
        if (HResult hr = core->add_new_window_requested(
                new_window_requested_callback(std::move(taken.new_window_handler)), token);
            webview2::failed(hr)) {
            return fail_hr(hr);
        }
    }
    // Either download handler alone is enough to subscribe; both are moved into one callback as
    // they are.
    if (taken.download_started_handler || taken.download_completed_handler) {
        // Here a runtime without the event ends the set-up.
        if (HResult hr = core->query(Interface::CoreWebView2_4); webview2::failed(hr))
            return fail_hr(hr);
        if (HResult hr = core->add_download_starting(
                download_starting_callback(std::move(taken.download_started_handler),
                                           std::move(taken.download_completed_handler)),
                token);
            webview2::failed(hr)) {
            return fail_hr(hr);
        }
    }

    // 6. window.ipc, before any page script.
    auto add_script = [&](std::string script) -> HostResult<std::string> {
        // The add is awaited through call_and_wait in the shared scope; the string its completion
        // yields is not kept, and only a failure matters.
        return win32::call_and_wait<std::string>(
            [&](webview2::Completion<std::string> completed) {
                return core->add_script_to_execute_on_document_created(std::move(script),
                                                                       std::move(completed));
            },
            scope);
    };
    // Added before the builder's scripts of step 9.
    if (auto added = add_script(kIpcScript); !added)
        return fail(added.error());

    // 7. Page messages.
    if (HResult hr = core->add_web_message_received(
            web_message_received_callback(std::move(taken.ipc_handler)), token);
        webview2::failed(hr)) {
        return fail_hr(hr);
    }

    // 8. Custom schemes.
    const std::string scheme(intercept_scheme(taken.https_scheme));
    // Names are copied out here because custom_protocols is moved into the registration below, and
    // step 11 still needs them.
    std::vector<std::string> scheme_names;
    for (const auto& [name, handler] : taken.custom_protocols)
        scheme_names.push_back(name);
    if (!taken.custom_protocols.empty()) {
        // The registration also receives the environment, container and id, which its request
        // handler uses for every answer.
        if (auto registered = register_custom_protocols(*core, environment, container, id, scheme,
                                                        std::move(taken.custom_protocols));
            !registered) {
            return fail(registered.error());
        }
    }

    // 9. The builder's scripts, in order; every one runs in every frame.
    for (auto& init_script : taken.init_scripts) {
        // Each add is awaited before the next, so the scripts are registered in builder order; the
        // first failure stops the rest.
        if (auto added = add_script(std::move(init_script.script)); !added)
            return fail(added.error());
    }

    // 10. Clipboard reads without asking.
    if (taken.clipboard) {
        // The permission subscription is made only when clipboard access is wanted.
        if (HResult hr = core->add_permission_requested(permission_requested_callback(), token);
            webview2::failed(hr)) {
            return fail_hr(hr);
        }
    }

    // 11. First navigation.
    if (taken.url) {
        std::string address = *taken.url;
        const auto separator = address.find("://");
        if (separator != std::string::npos) {
            const std::string prefix = address.substr(0, separator);
            for (const auto& name : scheme_names) {
                if (name == prefix) {
                    address = to_custom_protocol_url(address, scheme, name);
                    break;
                }
            }
        }
        // Extra headers go through navigate_with_headers, which also takes the environment;
        // without headers a plain navigate is used.
        if (!taken.headers) {
            if (HResult hr = core->navigate(address); webview2::failed(hr))
                return fail_hr(hr);
        } else if (auto navigated = navigate_with_headers(*core, *environment, address,
                                                          std::move(*taken.headers));
                   !navigated) {
            return fail(navigated.error());
        }
    } else if (taken.html) {
        // Inline HTML is loaded only when no url is set; with neither, no navigation happens.
        if (HResult hr = core->navigate_to_string(*taken.html); webview2::failed(hr))
            return fail_hr(hr);
    }

    // 12. Visibility.
    if (HResult hr = controller->set_is_visible(taken.visible); webview2::failed(hr))
        return fail_hr(hr);

    // 13. Initial focus; a controller that cannot take it yet says E_INVALIDARG.
    if (taken.focused) {
        const HResult hr = controller->move_focus(webview2::MoveFocusReason::Programmatic);
        // Any failure other than E_INVALIDARG ends the set-up.
        if (webview2::failed(hr) && hr != webview2::kInvalidArg)
            return fail_hr(hr);
    }

    // 14. Browser extensions from a folder.
    if (taken.browser_extensions_enabled && taken.extensions_path) {
        // Both CoreWebView2_13, for the profile, and Profile7 are needed; missing either skips the
        // extensions with success, while other query failures end the set-up.
        auto go_on = offered(core->query(Interface::CoreWebView2_13));
        if (!go_on)
            return fail(go_on.error());
        std::shared_ptr<webview2::Profile> profile;
        if (*go_on) {
            if (HResult hr = core->profile(profile); webview2::failed(hr))
                return fail_hr(hr);
            go_on = offered(profile->query(Interface::Profile7));
            if (!go_on)
                return fail(go_on.error());
        }
        if (*go_on) {
            std::error_code error;
            // The error_code forms keep filesystem failures from throwing. A missing or unreadable
            // folder, or a failing iteration step, ends the loop and is returned as an IO error.
            std::filesystem::directory_iterator entry(*taken.extensions_path, error);
            for (; !error && entry != std::filesystem::directory_iterator();
                 entry.increment(error)) {
                // Each immediate entry, files included, is passed as a lossy UTF-8 path;
                // subfolders are not searched.
                const std::string path = text::path_utf8_lossy(entry->path());
                // The add's completion result is ignored, so only a failure of the call itself
                // ends the set-up.
                if (HResult hr = profile->add_browser_extension(path, [](HResult, std::string) {});
                    webview2::failed(hr)) {
                    return fail_hr(hr);
                }
            }
            if (error)
                return fail(HostError::io(error.message()));
        }
    }

    // 15.
    return core;
}

}  // namespace kestrane::webview_host

// Creation of a web view as a child window: COM, the container window, the
// environment with its options, the controller, then the set-up.

#include "webview_host/web_view.hpp"

#include <objbase.h>

#include <atomic>
#include <utility>

#include "kelvra_log/log.hpp"
#include "kelvra_log/text.hpp"
#include "win32/host_win32.hpp"

namespace kestrane::webview_host {

namespace {

using webview2::HResult;

// Only the z-order changes: position and size are kept, the window is not activated, and the
// request is posted when the window belongs to another thread.
constexpr UINT kCreationPositionFlags =
    SWP_ASYNCWINDOWPOS | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE;  // 0x4213
constexpr const char* kTargetBrowserVersion = "143.0.3650.58";
constexpr const char* kTarget = "webview_host::web_view";

// The first creation in the process registers the class; later ones fail
// because it exists, which is fine. It is registered with this library's
// module, where its window procedure lives.
void register_container_class(HINSTANCE module) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(WNDCLASSEXW);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = win32::container_window_proc;
    wc.hInstance = module;
    wc.lpszClassName = container_window_class_name().c_str();
    (void)win32::functions().register_class_ex(&wc);
}

// Maps the user's default UI language id to a locale name such as en-US, with neutral names like
// en allowed. A failed lookup leaves the zeroed buffer, which gives an empty string.
std::string user_ui_language() {
    wchar_t buffer[32] = {};
    ::LCIDToLocaleName(::GetUserDefaultUILanguage(), buffer, 32, LOCALE_ALLOW_NEUTRAL_NAMES);
    const std::wstring wide(buffer);
    return text::utf16_to_utf8_lossy(std::u16string(wide.begin(), wide.end()));
}

// Only the extra browser arguments, extension support and scroll bar style come from the builder.
// The language follows the user, and the other options are the same for every web view.
webview2::EnvironmentOptions environment_options(const WebViewBuilder& builder) {
    webview2::EnvironmentOptions options;
    options.additional_browser_arguments = browser_arguments(builder);
    options.are_browser_extensions_enabled = builder.browser_extensions_enabled;
    options.language = user_ui_language();
    options.scroll_bar_style = builder.scroll_bar_style;
    options.target_compatible_browser_version = kTargetBrowserVersion;
    options.allow_single_sign_on_using_os_primary_account = false;
    options.exclusive_user_data_folder_access = false;
    options.is_custom_crash_reporting_enabled = false;
    options.enable_tracking_prevention = true;
    options.channel_search_kind = 0;
    options.release_channels = 15;
    return options;
}

// A container made by a creation that then fails goes again.
class ContainerGuard {
  public:
    ContainerGuard(HWND window, std::shared_ptr<win32::ContainerState> state)
        : window_(window), state_(std::move(state)) {}
    ~ContainerGuard() {
        // The shared state tells whether the window was already destroyed elsewhere, so the guard
        // does not destroy it a second time.
        if (window_ && !state_->destroyed)
            (void)win32::functions().destroy_window(window_);
    }
    ContainerGuard(const ContainerGuard&) = delete;
    ContainerGuard& operator=(const ContainerGuard&) = delete;
    // Called once the WebView owns the container; after that the destructor leaves the window
    // alone.
    void release() { window_ = nullptr; }

  private:
    HWND window_;
    std::shared_ptr<win32::ContainerState> state_;
};

// Keeps the creation's wait scope for the set-up's own waits.
class ScopeOnThread {
  public:
    // Makes scope the thread's current wait scope and keeps the previous one, which the destructor
    // puts back.
    explicit ScopeOnThread(win32::WaitScope scope)
        : saved_(std::exchange(win32::current_wait_scope(), std::move(scope))) {}
    ~ScopeOnThread() { win32::current_wait_scope() = std::move(saved_); }
    ScopeOnThread(const ScopeOnThread&) = delete;
    ScopeOnThread& operator=(const ScopeOnThread&) = delete;

  private:
    win32::WaitScope saved_;
};

// call_and_wait runs the starter, then waits within scope for the completion to deliver the
// environment or an error.
HostResult<std::shared_ptr<webview2::Environment>> create_environment(
    const WebViewBuilder& builder, const win32::WaitScope& scope) {
    std::string user_data_folder;
    if (builder.data_directory)
        user_data_folder = text::path_utf8_lossy(*builder.data_directory);
    const auto options = environment_options(builder);
    std::optional<webview2::StartFailure> start_failure;
    auto environment = win32::call_and_wait<std::shared_ptr<webview2::Environment>>(
        [&](webview2::Completion<std::shared_ptr<webview2::Environment>> completed) -> HResult {
            start_failure = webview2::create_environment_with_options(
                std::nullopt, user_data_folder, options, std::move(completed));
            // The start failure's code goes back to call_and_wait as the starter's result, while
            // the failure itself stays in start_failure so a fuller message can be built below.
            return start_failure ? start_failure->code : webview2::kOk;
        },
        scope);
    // A failure with a message is reported as its code in eight zero-padded hex digits, then the
    // message. The 16-byte buffer holds those 10 characters plus the terminator. A failure without
    // a message keeps call_and_wait's own error.
    if (start_failure && !start_failure->message.empty()) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(start_failure->code));
        return std::unexpected(
            HostError::webview2(std::string(hex) + ": " + start_failure->message));
    }
    // A completion that succeeds but delivers a null environment becomes a pointer error instead
    // of an empty success.
    if (environment && !*environment)
        return std::unexpected(win32::webview2_error(webview2::kPointer));
    return environment;
}

HostResult<std::shared_ptr<webview2::Controller>> create_controller(
    const WebViewBuilder& builder, const std::shared_ptr<webview2::Environment>& environment,
    HWND container, const win32::WaitScope& scope) {
    using webview2::Interface;
    // Transparent wins over a background colour. Otherwise alpha becomes fully opaque or fully
    // clear: alpha 128 becomes 255, and only alpha 0 stays 0.
    std::optional<webview2::Color> color;
    if (builder.transparent)
        color = webview2::Color{0, 0, 0, 0};
    else if (builder.background_color)
        color = webview2::Color{
            static_cast<std::uint8_t>(builder.background_color->a == 0 ? 0 : 255),
            builder.background_color->r, builder.background_color->g, builder.background_color->b};

    using Made = std::shared_ptr<webview2::Controller>;
    HostResult<Made> controller = std::unexpected(win32::webview2_error(webview2::kFail));
    // Environments that answer the Environment10 query get a controller options object that
    // carries private mode and the colour. Others get the plain call, where incognito and the
    // colour are not passed.
    const HResult offers_options = environment->query(Interface::Environment10);
    if (webview2::succeeded(offers_options)) {
        std::shared_ptr<webview2::ControllerOptions> options;
        if (HResult hr = environment->create_core_web_view2_controller_options(options);
            webview2::failed(hr)) {
            return std::unexpected(win32::webview2_error(hr));
        }
        // The colour is set only when the options also answer ControllerOptions3; otherwise it is
        // skipped without error.
        if (color && webview2::succeeded(options->query(Interface::ControllerOptions3))) {
            if (HResult hr = options->set_default_background_color(*color); webview2::failed(hr))
                return std::unexpected(win32::webview2_error(hr));
        }
        if (HResult hr = options->set_is_in_private_mode_enabled(builder.incognito);
            webview2::failed(hr)) {
            return std::unexpected(win32::webview2_error(hr));
        }
        controller = win32::call_and_wait<Made>(
            [&](webview2::Completion<Made> completed) {
                return environment->create_core_web_view2_controller_with_options(
                    container, options, std::move(completed));
            },
            scope);
    } else {
        controller = win32::call_and_wait<Made>(
            [&](webview2::Completion<Made> completed) {
                return environment->create_core_web_view2_controller(container,
                                                                     std::move(completed));
            },
            scope);
    }
    // As with the environment, a successful but null controller becomes a pointer error.
    if (controller && !*controller)
        return std::unexpected(win32::webview2_error(webview2::kPointer));
    return controller;
}

// Counts successful COM initialisations, across all threads, whose matching uninitialise has not
// yet run.
std::atomic<std::int64_t> g_com_initializations_held{0};

}  // namespace

// SUCCEEDED also covers COM already being initialised in the same mode, which still needs its own
// uninitialise, so that case records the thread too. Other outcomes leave thread_ at 0, and
// leave() then does nothing.
ComApartment ComApartment::enter() {
    ComApartment apartment;
    const HRESULT hr = win32::functions().co_initialize_ex(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(hr)) {
        apartment.thread_ = ::GetCurrentThreadId();
        g_com_initializations_held.fetch_add(1);
    } else if (hr == RPC_E_CHANGED_MODE) {
        KLOG_WARN(kTarget,
                  "COM is already initialised on this thread as another apartment type; the web "
                  "view is created in it as it is");
    } else {
        KLOG_WARN(kTarget, "COM initialisation failed: {}", hresult_text(hr));
    }
    return apartment;
}

// Leaves any apartment this object holds, then takes the other object's thread and zeroes it
// there, so only one of them uninitialises.
ComApartment& ComApartment::operator=(ComApartment&& other) noexcept {
    if (this != &other) {
        leave();
        thread_ = std::exchange(other.thread_, 0);
    }
    return *this;
}

void ComApartment::leave() noexcept {
    // COM initialisation is per thread, so a call from a thread other than the one that entered
    // does nothing and the count stays held.
    if (thread_ == 0 || thread_ != ::GetCurrentThreadId())
        return;
    thread_ = 0;
    g_com_initializations_held.fetch_sub(1);
    win32::functions().co_uninitialize();
}

std::int64_t com_initializations_held() {
    return g_com_initializations_held.load();
}

HostResult<std::unique_ptr<WebView>> WebView::create_as_child(WebViewBuilder builder,
                                                              ParentWindow parent_window) {
    // An error recorded while the builder was being configured is returned before anything is
    // created.
    if (builder.pending_error)
        return std::unexpected(*builder.pending_error);
    if (parent_window.kind != ParentWindow::Kind::Win32)
        return std::unexpected(HostError::unsupported_window_handle());
    const HWND parent = static_cast<HWND>(parent_window.handle);

    // Left again when the web view goes, or here when creation fails.
    ComApartment apartment = ComApartment::enter();

    const HINSTANCE module = win32::library_module();
    register_container_class(module);

    // Without bounds, every coordinate is left to the system's default. With bounds, they are
    // scaled by the parent's DPI.
    PixelRect rect{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
    if (builder.bounds)
        rect = creation_rect(*builder.bounds, scale_for_dpi(window_dpi(parent)));

    const DWORD style = WS_CHILD | WS_CLIPCHILDREN | (builder.visible ? WS_VISIBLE : 0);
    const HWND container = win32::functions().create_window_ex(
        0, container_window_class_name().c_str(), nullptr, style, rect.x, rect.y, rect.width,
        rect.height, parent, nullptr, module, nullptr);
    if (!container)
        return std::unexpected(win32::last_error());
    auto container_state = win32::track_container(container);
    ContainerGuard container_guard(container, container_state);

    // Puts the container at the top of its siblings' z-order and keeps the size and position it
    // was created with.
    if (!win32::functions().set_window_pos(container, HWND_TOP, 0, 0, 0, 0,
                                           kCreationPositionFlags)) {
        return std::unexpected(win32::last_error());
    }

    DragDropHandler drag_drop = std::move(builder.drag_drop_handler);
    // Without an id, the container handle's numeric value becomes the id: handle 0x1A2B gives
    // "6699".
    std::string id =
        builder.id ? *builder.id : std::to_string(reinterpret_cast<std::intptr_t>(container));

    // Every wait below runs against the parent, the container and the builder's cancel token,
    // including waits inside the set-up, which reach it through the thread's current scope.
    const win32::WaitScope scope{parent, container, builder.cancel_token};
    ScopeOnThread scope_on_thread(scope);

    auto environment = create_environment(builder, scope);
    if (!environment)
        return std::unexpected(environment.error());
    // Each step needs the previous step's result. A failure at any step returns its error, and the
    // guard destroys the container.
    auto controller = create_controller(builder, *environment, container, scope);
    if (!controller)
        return std::unexpected(controller.error());
    // The set-up consumes the builder; the final placement still needs its bounds.
    const WebViewBounds final_bounds = builder.bounds ? *builder.bounds : empty_bounds();
    auto core = init_controller(container, id, builder, *environment, *controller);
    if (!core)
        return std::unexpected(core.error());

    std::optional<DropTargets> drop_targets;
    // Drop targets are registered only when a handler was given. drag_drop was taken out of the
    // builder earlier, before the set-up consumed it.
    if (drag_drop)
        drop_targets.emplace(register_drop_targets(std::move(drag_drop), container, **controller));

    std::unique_ptr<WebView> web_view(new WebView());
    // Moving the apartment here keeps COM entered for the web view's whole life instead of leaving
    // it on return.
    web_view->apartment_ = std::move(apartment);
    web_view->container_ = std::move(container_state);
    web_view->id_ = std::move(id);
    web_view->drop_targets_ = std::move(drop_targets);
    web_view->controller_ = std::move(*controller);
    web_view->webview_ = std::move(*core);
    web_view->environment_ = std::move(*environment);
    web_view->parent_ = parent;
    web_view->window_ = container;
    web_view->is_child_ = true;
    web_view->owner_thread_ = ::GetCurrentThreadId();
    // The container now belongs to web_view, so the guard must not destroy it as well.
    container_guard.release();

    // A failure here drops the whole web view, which destroys the container.
    if (auto placed = web_view->set_bounds(final_bounds); !placed) {
        return std::unexpected(placed.error());
    }
    return web_view;
}

}  // namespace kestrane::webview_host

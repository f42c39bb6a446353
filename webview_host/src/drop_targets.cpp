/*
 * Replaces the browser's drag-and-drop targets on a container's child windows with host targets
 * that share one handler. register_drop_targets initializes OLE on the calling thread, turns off
 * the controller's external drop, and enumerates the child windows. It records each window and
 * target it registers. DropTargets owns those registrations and the OLE initialization: clear
 * revokes and releases each target and balances OLE. clear runs on destruction and before a
 * move-assignment takes over another object's registrations.
 */
#include "webview_host/drop_targets.hpp"

#include <memory>
#include <utility>

#include "kelvra_log/log.hpp"
#include "webview_host/web_view.hpp"
#include "win32/drop_target.hpp"
#include "win32/ole_functions.hpp"

namespace kestrane::webview_host {

namespace {

constexpr const char* kTarget = "webview_host::drag_drop";

// Passed through the LPARAM of EnumChildWindows; registrations refers straight into the
// DropTargets being built, so each success lands there.
struct Enumeration {
    std::shared_ptr<const DragDropHandler> handler;
    std::vector<DropTargets::Registration>& registrations;
};

// The browser has its own target on its windows: ours replaces it. A window
// that went away meanwhile gets none. Every window is tried.
BOOL CALLBACK register_on_window(HWND window, LPARAM context) noexcept {
    // The context is always the Enumeration that register_drop_targets passes, alive for the whole
    // enumeration.
    auto& enumeration = *reinterpret_cast<Enumeration*>(context);
    const auto& ole = win32::ole_functions();
    win32::DropTarget* target = nullptr;
    try {
        // Reserving first means the later push_back cannot throw after OLE already holds the
        // target.
        enumeration.registrations.reserve(enumeration.registrations.size() + 1);
        target = new win32::DropTarget(enumeration.handler, window);
    } catch (...) {
        // A window whose target could not be made is skipped; TRUE keeps the enumeration going.
        return TRUE;
    }
    // Only an invalid-window answer from revoke stops here; any other revoke result still goes on
    // to register.
    if (ole.revoke_drag_drop(window) == DRAGDROP_E_INVALIDHWND ||
        FAILED(ole.register_drag_drop(window, target))) {
        target->Release();
        return TRUE;
    }
    enumeration.registrations.push_back({window, target});
    return TRUE;
}

}  // namespace

DropTargets::DropTargets(DropTargets&& other) noexcept
    : registrations_(std::move(other.registrations_)),
      ole_initialized_(std::exchange(other.ole_initialized_, false)) {
    // Clearing the source explicitly makes its own later clear() revoke nothing, since a
    // moved-from vector's contents are not specified.
    other.registrations_.clear();
}

DropTargets& DropTargets::operator=(DropTargets&& other) noexcept {
    if (this != &other) {
        // This object's registrations and OLE initialization are undone before it takes over the
        // other's.
        clear();
        registrations_ = std::move(other.registrations_);
        other.registrations_.clear();
        ole_initialized_ = std::exchange(other.ole_initialized_, false);
    }
    return *this;
}

DropTargets::~DropTargets() {
    clear();
}

void DropTargets::clear() noexcept {
    const auto& ole = win32::ole_functions();
    for (const Registration& registration : registrations_) {
        (void)ole.revoke_drag_drop(static_cast<HWND>(registration.window));
        static_cast<win32::DropTarget*>(registration.target)->Release();
    }
    registrations_.clear();
    // The exchange makes OLE uninitialize at most once per successful initialize, even if clear
    // runs again.
    if (std::exchange(ole_initialized_, false))
        ole.ole_uninitialize();
}

// Lists the registered windows in enumeration order; windows that failed registration are not
// included.
std::vector<void*> DropTargets::windows() const {
    std::vector<void*> windows;
    for (const Registration& registration : registrations_)
        windows.push_back(registration.window);
    return windows;
}

DropTargets register_drop_targets(DragDropHandler handler, void* container,
                                  webview2::Controller& controller) {
    DropTargets targets;
    const auto& ole = win32::ole_functions();
    // Drop targets need OLE on this thread, not only COM; each success
    // (S_FALSE included) is balanced when the targets go.
    if (const HRESULT hr = ole.ole_initialize(nullptr); FAILED(hr)) {
        KLOG_WARN(kTarget, "drop targets not registered, OLE is unavailable on this thread: {}",
                  hresult_text(hr));
        return targets;
    }
    // Set before enumeration, so OLE is balanced even when no window gets a target.
    targets.ole_initialized_ = true;
    (void)controller.set_allow_external_drop(false);

    Enumeration enumeration{std::make_shared<const DragDropHandler>(std::move(handler)),
                            targets.registrations_};
    ::EnumChildWindows(static_cast<HWND>(container), &register_on_window,
                       reinterpret_cast<LPARAM>(&enumeration));
    return targets;
}

}  // namespace kestrane::webview_host

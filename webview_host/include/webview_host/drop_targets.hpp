#pragma once
// The OLE drop targets a web view registers on its browser windows when its
// builder has a drag-drop handler: file drops then go to that handler instead
// of the browser.

#include <cstddef>
#include <vector>

#include "webview_host/drag_drop_event.hpp"
#include "webview_host/webview2_api.hpp"

namespace kestrane::webview_host {

// Owns the registrations and the thread's OLE initialisation they need.
// Destroying it revokes every registration, so it must go while the windows
// still exist, on the thread that registered them.
class DropTargets {
  public:
    DropTargets() = default;
    DropTargets(DropTargets&& other) noexcept;
    DropTargets& operator=(DropTargets&& other) noexcept;
    ~DropTargets();

    // The windows that have a target, in registration order.
    std::vector<void*> windows() const;

    struct Registration {
        void* window;
        void* target;  // the IDropTarget, one reference
    };

  private:
    friend DropTargets register_drop_targets(DragDropHandler handler, void* container,
                                             webview2::Controller& controller);
    void clear() noexcept;

    std::vector<Registration> registrations_;
    bool ole_initialized_ = false;
};

// Initialises OLE on the calling thread, stops the browser taking external
// drops itself and registers a target for `handler` on every descendant window
// of `container`. When OLE cannot be initialised nothing changes and the
// browser keeps its own drop handling.
DropTargets register_drop_targets(DragDropHandler handler, void* container,
                                  webview2::Controller& controller);

}  // namespace kestrane::webview_host

#pragma once
// The drop targets a web view registers on its browser windows when its
// builder has a drag-drop handler; each entry releases its target when dropped.

#include <memory>
#include <vector>

#include "webview_host/drag_drop_event.hpp"

namespace kestrane::webview_host {

using DropTargets = std::vector<std::shared_ptr<void>>;

// Registers a drop target on every descendant window of `container`.
DropTargets register_drop_targets(const DragDropHandler& handler, void* container);

}  // namespace kestrane::webview_host

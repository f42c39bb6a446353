#include "webview_host/drop_targets.hpp"

namespace kestrane::webview_host {

// No drop target is registered yet: the browser keeps its own drop handling.
DropTargets register_drop_targets(const DragDropHandler&, void*) {
    return {};
}

}  // namespace kestrane::webview_host

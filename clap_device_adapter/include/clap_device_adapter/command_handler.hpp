#pragma once
// The registry of named editor commands that the web view's IPC dispatches to.
// Instance initialisation makes an empty one per instance and keeps it for the
// editor; the web-view host and the editor bridge fill and attach it. It never
// leaves the main thread.

#include <memory>

namespace kestrane {

class CommandHandler {
  public:
    // A new, empty registry with no web view attached. Never fails.
    static std::shared_ptr<CommandHandler> create() {
        return std::shared_ptr<CommandHandler>(new CommandHandler());
    }
    virtual ~CommandHandler() = default;

  protected:
    CommandHandler() = default;
};

}  // namespace kestrane

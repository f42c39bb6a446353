#pragma once
// The registry of named editor commands that the web view's IPC dispatches
// to. Instance initialisation makes an empty one per instance and keeps it
// for the editor; the web-view host supplies the implementation and the
// editor bridge fills it. It never leaves the main thread.

#include <functional>
#include <memory>

namespace kestrane {

class CommandHandler {
  public:
    virtual ~CommandHandler() = default;

  protected:
    CommandHandler() = default;
};

// `CommandHandler::new`: a new, empty registry with no web view attached.
// Never fails.
using CommandHandlerFactory = std::function<std::shared_ptr<CommandHandler>()>;

}  // namespace kestrane

#pragma once
// The registry of named editor commands that the web view's IPC dispatches
// to. Instance initialisation makes an empty one per instance and keeps it
// for the editor; the web-view host supplies the implementation and the
// editor bridge fills it. It never leaves the main thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "clap_device_adapter/channel.hpp"
#include "run_loop/future.hpp"

namespace kestrane {

// A command's answer: the reply value, or the error value the page's promise
// is rejected with (a JSON string for a text).
using CommandOutcome = std::expected<nlohmann::json, nlohmann::json>;

// The editor's bounds in physical pixels, placed at (0, 0) of its parent.
struct EditorBounds {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const EditorBounds&) const = default;
};

// The web view a command was invoked from, as a command sees it.
class CommandWebView {
  public:
    virtual ~CommandWebView() = default;

    // Moves the keyboard focus to the web view's parent (the host's window).
    // The error is the web view's error text.
    virtual std::expected<void, std::string> focus() = 0;
    virtual std::expected<void, std::string> set_bounds(EditorBounds bounds) = 0;

    // The page channel named by the argument `key` ("__CHANNEL__:" and an id),
    // bound to this web view; the error is the value the command fails with.
    virtual std::expected<ChannelHandle, nlohmann::json> channel_from_args(
        const nlohmann::json& args, std::string_view key) = 0;

  protected:
    CommandWebView() = default;
};

using CommandWebViewHandle = std::shared_ptr<CommandWebView>;

// One command: (the invoke's argument object or null, the web view) → an
// operation the handler runs as a task on the main-thread run loop. A command
// that answers at once returns a ready future.
using CommandFn =
    std::function<Future<CommandOutcome>(nlohmann::json arguments, CommandWebViewHandle web_view)>;

class CommandHandler {
  public:
    virtual ~CommandHandler() = default;

    // Stores the command under `name`, replacing (and releasing) an earlier
    // one; a call already running keeps the command it started with.
    virtual void register_command(std::string name, CommandFn command) = 0;
    // The web view the page's invocations come from and replies go to; it
    // replaces the one bound before.
    virtual void set_webview(CommandWebViewHandle web_view) = 0;
    // Detaches the web view: invocations still in flight answer nobody.
    virtual void clear_webview() = 0;

  protected:
    CommandHandler() = default;
};

// `CommandHandler::new`: a new, empty registry with no web view attached.
// Never fails.
using CommandHandlerFactory = std::function<std::shared_ptr<CommandHandler>()>;

}  // namespace kestrane

#pragma once
// The callable the builder installs as the web view's message handler.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ondel/command_handler.hpp"

namespace kestrane::ondel {

// (source URI of the message, message text)
using IpcMessageHandler = std::function<void(std::string_view, std::string)>;

// The origin of a URI: "scheme://authority" in lower case for URIs with an
// authority, the URI without query and fragment otherwise ("about:blank").
std::string uri_origin(std::string_view uri);

// Where a web view's message handler finds the web view it belongs to; filled
// once the web view exists.
using WebViewSlot = std::shared_ptr<WeakWebViewRef>;

// Passes messages whose source has the editor's own origin to on_ipc_message,
// as messages of the web view in `webview`, and drops the rest (other frames,
// pages navigated to elsewhere, messages before the web view is in the slot).
// It holds the command handler and the web view weakly: the handler holds the
// web view, which holds this callable, and a strong reference here would keep
// all three alive.
IpcMessageHandler make_ipc_message_handler(std::weak_ptr<CommandHandler> handler,
                                           std::string editor_origin, WebViewSlot webview);

}  // namespace kestrane::ondel

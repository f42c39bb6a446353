#pragma once
// The product's editor: the adapter's command handler and editor host bound
// to ondel's command handler and builder. Windows; main thread.

#include <memory>

#include "clap_device_adapter/command_handler.hpp"
#include "clap_device_adapter/editor_host.hpp"
#include "kestrane_plugin/plugin_entry.hpp"

namespace kestrane {

// A command registry whose commands ondel's IPC dispatches.
std::shared_ptr<CommandHandler> make_ondel_command_handler();

// Per-user folders, the process-wide web-view data folder and the web view
// built through ondel. Its builds bind handlers made by
// make_ondel_command_handler; another handler is left unbound.
EditorHostHandle make_ondel_editor_host();

// `services` with the editor made through ondel.
inline EntryServices with_ondel_editor(EntryServices services) {
    services.command_handlers = make_ondel_command_handler;
    services.editor_host = make_ondel_editor_host;
    return services;
}

}  // namespace kestrane

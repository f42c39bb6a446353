// The exported CLAP entry of the DLL.

#include "kestrane_plugin/ondel_editor_host.hpp"
#include "kestrane_plugin/plugin_entry.hpp"
#include "kestrane_plugin/product_services.hpp"

namespace kestrane {
namespace {

// The product's services with the editor made through ondel.
EntryServices dll_services() {
    EntryServices services = product_services();
    services.command_handlers = make_ondel_command_handler;
    services.editor_host = make_ondel_editor_host;
    return services;
}

EntrySlot& entry_slot() {
    static EntrySlot slot(dll_services);
    return slot;
}

bool entry_init(const char* plugin_path) {
    return entry_slot().init(plugin_path);
}
void entry_deinit() {
    entry_slot().deinit();
}
const void* entry_get_factory(const char* factory_id) {
    return entry_slot().get_factory(factory_id);
}

}  // namespace
}  // namespace kestrane

extern "C" {
extern const clap_plugin_entry clap_entry;
const clap_plugin_entry clap_entry{CLAP_VERSION_INIT, kestrane::entry_init, kestrane::entry_deinit,
                                   kestrane::entry_get_factory};
}

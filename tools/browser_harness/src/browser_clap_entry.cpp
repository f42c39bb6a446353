// The CLAP entry of the browser-test DLL (kestrane_browser.clap): the
// product's entry with one more plug-in, the standard device without GUI
// content, whose editor is the built-in developer page.

#include "browser_harness/browser_plugin.hpp"
#include "kestrane_plugin/ondel_editor_host.hpp"
#include "kestrane_plugin/plugin_entry.hpp"
#include "kestrane_plugin/product_services.hpp"

namespace kestrane {
namespace {

EntryServices browser_test_services() {
    EntryServices services = product_services();
    services.command_handlers = make_ondel_command_handler;
    services.editor_host = make_ondel_editor_host;
    services.specifications = [product = services.specifications] {
        std::vector<PluginSpecification> specifications = product();
        PluginSpecification developer = kestrane_plugin_specification();
        developer.gui.reset();
        developer.plugin_id = browser_harness::kDeveloperPagePluginId;
        developer.name = "Kestrane Developer Page";
        specifications.push_back(std::move(developer));
        return specifications;
    };
    return services;
}

EntrySlot& entry_slot() {
    static EntrySlot slot(browser_test_services);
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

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
    EntryServices services = with_ondel_editor(product_services());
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

}  // namespace
}  // namespace kestrane

extern "C" {
extern const clap_plugin_entry clap_entry;
const clap_plugin_entry clap_entry = kestrane::ClapEntryOf<kestrane::browser_test_services>::entry;
}

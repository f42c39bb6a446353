// The exported CLAP entry of the DLL: the product's services with the editor
// made through ondel.

#include "kestrane_plugin/ondel_editor_host.hpp"
#include "kestrane_plugin/plugin_entry.hpp"
#include "kestrane_plugin/product_services.hpp"

namespace kestrane {
namespace {

EntryServices dll_services() {
    return with_ondel_editor(product_services());
}

}  // namespace
}  // namespace kestrane

extern "C" {
extern const clap_plugin_entry clap_entry;
const clap_plugin_entry clap_entry = kestrane::ClapEntryOf<kestrane::dll_services>::entry;
}

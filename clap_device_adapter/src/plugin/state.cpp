#include "clap_device_adapter/state_extension.hpp"

namespace kestrane {
namespace {

// Project state is not built yet: saving and loading fail.
bool state_save(const clap_plugin*, const clap_ostream*) {
    return false;
}
bool state_load(const clap_plugin*, const clap_istream*) {
    return false;
}

}  // namespace

const clap_plugin_state kStateExtension{state_save, state_load};

}  // namespace kestrane

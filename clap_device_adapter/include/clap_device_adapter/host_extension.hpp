#pragma once
// A host extension with the host it belongs to.

#include "clap_device_adapter/clap_abi.hpp"

namespace kestrane {

// The extension may be absent (null) when the host does not offer it.
template <class Extension>
struct HostExtension {
    const clap_host* host = nullptr;
    const Extension* extension = nullptr;
};

}  // namespace kestrane

#pragma once
// Shared set-up of the end-to-end programs: the plug-in file is loaded once
// per process (its name is compiled in: E2E_PLUGIN_FILE, next to the
// program), its entry initialised for the whole run, and each test makes its
// own host and instances.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clap_test_host/clap_library.hpp"
#include "clap_test_host/main_thread.hpp"
#include "clap_test_host/plugin_instance.hpp"
#include "clap_test_host/renderer.hpp"
#include "clap_test_host/test_host.hpp"

namespace kestrane::e2e {

/// The loaded plug-in file; valid between the environment's set-up and tear-down.
test_host::ClapLibrary& library();
/// The id of the factory's first plug-in.
std::string first_plugin_id();

/// A host with one plug-in instance of the first plug-in, created and (unless
/// told otherwise) initialised on the calling (main) thread.
struct Session {
    explicit Session(test_host::HostOptions options = {}, bool init = true);
    test_host::PluginInstance make_instance(bool init = true);

    std::unique_ptr<test_host::TestHost> host;
    test_host::PluginInstance plugin{nullptr};
};

/// The hot test signal with a quiet tail (for denormals in decaying state):
/// `frames` frames of the built-in signal, then `tail` frames of silence.
std::vector<std::vector<double>> test_input(uint32_t channels, double sample_rate, size_t frames,
                                            size_t tail);

/// Output channel count of the plug-in's first output port (2 when unknown).
uint32_t output_channels(const test_host::PluginInstance& plugin);

/// Sets each (id, value) through params.flush on the calling thread.
void flush_values(const test_host::PluginInstance& plugin,
                  const std::vector<std::pair<clap_id, double>>& values);

}  // namespace kestrane::e2e

/*
 * Loads the plug-in file named by E2E_PLUGIN_FILE from the program's directory once per test
 * program, through a gtest global environment. That environment also installs exit_on_crash, calls
 * the entry's init before any test runs, and calls deinit after all tests finish. The helpers
 * build each test's host and instances from the factory's first plug-in, make input signals, and
 * push parameter values through params.flush on the calling thread.
 */
#include "e2e_support.hpp"

#include <algorithm>

#include "audio_io/test_signal.hpp"

#ifndef E2E_PLUGIN_FILE
#error "E2E_PLUGIN_FILE names the plug-in file under test"
#endif

namespace kestrane::e2e {
namespace {

std::unique_ptr<test_host::ClapLibrary> g_library;

class PluginFileEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        test_host::exit_on_crash();
        auto lib = test_host::ClapLibrary::load(test_host::program_directory() / E2E_PLUGIN_FILE);
        ASSERT_TRUE(lib) << lib.error();
        g_library = std::move(*lib);
        ASSERT_TRUE(g_library->init()) << "clap_entry.init failed";
    }
    void TearDown() override {
        if (g_library) {
            g_library->deinit();
            g_library.reset();
        }
    }
};

// Registering during static initialisation puts the environment in place before the tests run.
// gtest takes ownership of the object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PluginFileEnvironment);

}  // namespace

test_host::ClapLibrary& library() {
    return *g_library;
}

std::string first_plugin_id() {
    const auto* factory = library().plugin_factory();
    const auto* d = factory ? factory->get_plugin_descriptor(factory, 0) : nullptr;
    // Empty when there is no factory, no first descriptor, or no id.
    return d && d->id ? d->id : "";
}

Session::Session(test_host::HostOptions options, bool init)
    : host(std::make_unique<test_host::TestHost>(std::move(options))) {
    plugin = make_instance(init);
}

test_host::PluginInstance Session::make_instance(bool init) {
    auto created = test_host::PluginInstance::create(library().plugin_factory(), host->clap(),
                                                     first_plugin_id().c_str());
    if (!created) {
        ADD_FAILURE() << created.error();
        // After recording the failure, the test carries on with a PluginInstance over nullptr.
        return test_host::PluginInstance(nullptr);
    }
    if (init) {
        EXPECT_TRUE(created->init()) << "plugin.init failed";
    }
    return std::move(*created);
}

std::vector<std::vector<double>> test_input(uint32_t channels, double sample_rate, size_t frames,
                                            size_t tail) {
    audio_io::TestSignalSpec spec;
    spec.sample_rate = static_cast<uint32_t>(sample_rate);
    spec.seconds = static_cast<double>(frames) / sample_rate;
    spec.channels = channels;
    // Keep the sine audible at every rate (below Nyquist of 8 kHz).
    spec.frequency_hz = std::min(441.0, sample_rate / 8.0);
    auto signal = audio_io::make_test_signal(spec).channels;
    for (auto& ch : signal) {
        // Trims or pads the generated signal to exactly frames, since a duration given in seconds
        // may round to a different count. It then appends tail frames of silence.
        ch.resize(frames, 0.0);
        ch.resize(frames + tail, 0.0);
    }
    return signal;
}

uint32_t output_channels(const test_host::PluginInstance& plugin) {
    const auto outs = plugin.audio_port_infos(false);
    return outs.empty() ? 2u : outs.front().channel_count;
}

void flush_values(const test_host::PluginInstance& plugin,
                  const std::vector<std::pair<clap_id, double>>& values) {
    test_host::InputEventList in;
    for (const auto& [id, value] : values) {
        in.push(test_host::param_value_event(0, id, value).header);
    }
    test_host::OutputEventList out;
    // Any output events the plug-in emits during the flush are dropped.
    plugin.flush_params(in, out);
}

}  // namespace kestrane::e2e

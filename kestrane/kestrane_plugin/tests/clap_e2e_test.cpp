// kestrane.clap through the project's CLAP test host, as a host and a format
// wrapper drive it: the entry, its factories and descriptor, instances in
// every state, extensions and ports, configuration requests and host calls
// from the wrong thread.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clap_device_adapter/factory_info.hpp"
#include "clap_test_host/clap_library.hpp"
#include "clap_test_host/main_thread.hpp"
#include "clap_test_host/plugin_instance.hpp"
#include "clap_test_host/test_host.hpp"

namespace kestrane {
namespace {

using test_host::PluginInstance;
using test_host::TestHost;

constexpr const char kPluginId[] = "com.merro-wind.kestrane";

// The DLL stays loaded for the whole program; every test balances its own
// entry init and deinit calls, so no entry is present between tests.
std::unique_ptr<test_host::ClapLibrary> g_library;

class DllEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        auto lib = test_host::ClapLibrary::load(test_host::program_directory() / "kestrane.clap");
        ASSERT_TRUE(lib) << lib.error();
        g_library = std::move(*lib);
    }
    void TearDown() override { g_library.reset(); }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new DllEnvironment);

const clap_plugin_entry& entry() {
    return *g_library->entry();
}

// One entry init for the scope of a test.
struct EntryScope {
    EntryScope() { EXPECT_TRUE(entry().init(g_library->path_utf8().c_str())); }
    ~EntryScope() { entry().deinit(); }
    const clap_plugin_factory* factory() const {
        return static_cast<const clap_plugin_factory*>(entry().get_factory(CLAP_PLUGIN_FACTORY_ID));
    }
    PluginInstance create(const TestHost& host) const {
        auto made = PluginInstance::create(factory(), host.clap(), kPluginId);
        EXPECT_TRUE(made) << made.error();
        return made ? std::move(*made) : PluginInstance(nullptr);
    }
};

// ---- entry and factories ------------------------------------------------------

TEST(Entry, InitAndDeinitAreCountedAndGetFactoryBuildsWithoutInit) {
    ASSERT_GE(entry().clap_version.major, 1u);
    const std::string path = g_library->path_utf8();
    // get_factory first builds the entry (count 1); init counts up (2).
    const auto* factory =
        static_cast<const clap_plugin_factory*>(entry().get_factory(CLAP_PLUGIN_FACTORY_ID));
    ASSERT_NE(factory, nullptr);
    ASSERT_TRUE(entry().init(path.c_str()));
    entry().deinit();  // 1: still present, the same factory
    EXPECT_EQ(entry().get_factory(CLAP_PLUGIN_FACTORY_ID), factory);
    TestHost host;
    {
        auto made = PluginInstance::create(factory, host.clap(), kPluginId);
        ASSERT_TRUE(made) << made.error();
        EXPECT_TRUE(made->init());
    }
    entry().deinit();  // dropped
    entry().deinit();  // nothing present: nothing happens

    // Built again, twice counted, with an empty path standing for none.
    ASSERT_TRUE(entry().init(""));
    ASSERT_TRUE(entry().init(path.c_str()));
    entry().deinit();
    EXPECT_NE(entry().get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
    entry().deinit();
}

TEST(Entry, FactoriesAreAnsweredForTheirWholeIdsOnly) {
    EntryScope scope;
    for (const char* id :
         {CLAP_PLUGIN_FACTORY_ID, kFactoryInfoVst3Id, kFactoryInfoAuv2Id, kFactoryInfoAaxId}) {
        EXPECT_NE(entry().get_factory(id), nullptr) << id;
    }
    for (const char* id : {"clap.plugin-factory ", "clap.plugin-factory.", "CLAP.PLUGIN-FACTORY",
                           "clap.plugin-factor", "org.ara-audio.ara.factory/2",
                           "clap.plugin-factory-info-as-vst3/1", ""}) {
        EXPECT_EQ(entry().get_factory(id), nullptr) << id;
    }
    EXPECT_EQ(entry().get_factory(nullptr), nullptr);
}

TEST(Entry, FactoryInformationAsWrappersReadIt) {
    EntryScope scope;
    const auto* vst3 =
        static_cast<const kestrane_vst3_factory_info*>(entry().get_factory(kFactoryInfoVst3Id));
    ASSERT_NE(vst3, nullptr);
    EXPECT_STREQ(vst3->vendor, "Merrowind");
    EXPECT_EQ(vst3->vendor_url, nullptr);
    const kestrane_vst3_plugin_info* info = vst3->get_info(vst3, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->category, "Fx|Dynamics");
    EXPECT_STREQ(info->vendor, "Merrowind");
    EXPECT_EQ(vst3->get_info(vst3, 1), nullptr);
    EXPECT_EQ(vst3->get_info(nullptr, 0), nullptr);

    const auto* auv2 =
        static_cast<const kestrane_auv2_factory_info*>(entry().get_factory(kFactoryInfoAuv2Id));
    ASSERT_NE(auv2, nullptr);
    EXPECT_STREQ(auv2->manufacturer_code, "Vexa");
    EXPECT_STREQ(auv2->manufacturer_name, "Merrowind");
    kestrane_auv2_plugin_info au{};
    ASSERT_TRUE(auv2->get_info(auv2, 0, &au));
    EXPECT_STREQ(au.au_type, "aufx");
    EXPECT_STREQ(au.au_subt, "KsTn");
    kestrane_auv2_plugin_info untouched{{'x', 'x', 'x', 'x', 0}, {'y', 'y', 'y', 'y', 0}};
    EXPECT_FALSE(auv2->get_info(auv2, 1, &untouched));
    EXPECT_STREQ(untouched.au_type, "xxxx");
    EXPECT_FALSE(auv2->get_info(nullptr, 0, &au));
    EXPECT_FALSE(auv2->get_info(auv2, 0, nullptr));  // nowhere to write: refused

    const auto* aax =
        static_cast<const kestrane_aax_factory_info*>(entry().get_factory(kFactoryInfoAaxId));
    ASSERT_NE(aax, nullptr);
    EXPECT_STREQ(aax->product_name, "Kestrane");
    EXPECT_EQ(aax->version, 0x01000500u);
    const kestrane_aax_plugin_info* plugin = aax->get_info(aax, 0);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->manufacturer_id, four_cc("Vexa"));
    EXPECT_EQ(plugin->product_id, four_cc("KsTn"));
    EXPECT_EQ(plugin->configuration_count(), 2u);
    EXPECT_STREQ(plugin->configuration(1)->name, "Stereo");
    EXPECT_EQ(plugin->configuration(1)->input_stem_format, 0x00010002u);
    EXPECT_EQ(plugin->configuration(2), nullptr);
    EXPECT_EQ(aax->get_info(aax, 1), nullptr);
}

TEST(Factory, DescriptorAndCreatePlugin) {
    EntryScope scope;
    const clap_plugin_factory* factory = scope.factory();
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 2u);
    EXPECT_STREQ(d->id, kPluginId);
    EXPECT_STREQ(d->name, "Kestrane");
    for (const char* text :
         {d->vendor, d->url, d->manual_url, d->support_url, d->version, d->description}) {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
    }
    std::vector<std::string> features;
    for (const char* const* f = d->features; *f != nullptr; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "distortion", "limiter", "mono",
                                                  "stereo"}));

    TestHost host;
    const clap_plugin* plugin = factory->create_plugin(factory, host.clap(), kPluginId);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->desc, d);
    // Creating asks the host for nothing.
    EXPECT_TRUE(host.calls().extension_queries.empty());
    plugin->destroy(plugin);
    for (const char* id : {"COM.MERRO-WIND.KESTRANE", "com.merro-wind.kestrane ", "com.merro-wind",
                           "com.merro-wind.kestrane.pro"}) {
        EXPECT_EQ(factory->create_plugin(factory, host.clap(), id), nullptr) << id;
    }
    EXPECT_EQ(factory->create_plugin(factory, host.clap(), nullptr), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, nullptr, kPluginId), nullptr);
}

// ---- instances --------------------------------------------------------------

TEST(Instance, InitFailsWhenTheHostSaysThisIsNotItsMainThread) {
    EntryScope scope;
    test_host::HostOptions options;
    options.thread_check = test_host::ThreadCheckAnswer::NeverMain;
    TestHost host(options);
    PluginInstance plugin = scope.create(host);
    EXPECT_FALSE(plugin.init());
    const auto calls = host.calls();
    EXPECT_EQ(calls.count_logs_containing("Host is misbehaving: CLAP main-thread API "
                                          "'plugin.init' was called from a non-main thread"),
              1u);
    EXPECT_EQ(calls.count_logs(CLAP_LOG_ERROR), 1u);
    // A failed instance offers nothing and cannot be initialised again.
    EXPECT_EQ(plugin.extension(CLAP_EXT_AUDIO_PORTS), nullptr);
    EXPECT_FALSE(plugin.init());
    EXPECT_EQ(host.calls().count_logs(CLAP_LOG_HOST_MISBEHAVING), 1u);
    plugin.destroy();

    // An honest host on the same thread initialises.
    TestHost honest;
    PluginInstance good = scope.create(honest);
    EXPECT_TRUE(good.init());
}

TEST(Instance, DestroyInEveryState) {
    EntryScope scope;
    TestHost host;
    {
        PluginInstance uninitialised = scope.create(host);
        EXPECT_EQ(uninitialised.extension(CLAP_EXT_AUDIO_PORTS), nullptr);
    }
    {
        PluginInstance initialised = scope.create(host);
        ASSERT_TRUE(initialised.init());
        EXPECT_FALSE(initialised.init());  // a second init changes nothing
    }
    // The run loop went with the last instance; a new one starts it again.
    for (int round = 0; round < 2; ++round) {
        PluginInstance plugin = scope.create(host);
        ASSERT_TRUE(plugin.init()) << round;
        EXPECT_NE(plugin.extension(CLAP_EXT_AUDIO_PORTS), nullptr);
    }
    const auto calls = host.calls();
    EXPECT_EQ(calls.count_logs(CLAP_LOG_ERROR), 0u);
    EXPECT_TRUE(calls.off_main_thread_calls.empty());

    PluginInstance active = scope.create(host);
    ASSERT_TRUE(active.init());
    if (!active.activate(48000, 1, 512))
        GTEST_SKIP() << "activation is not available yet; destroy while active is not checked";
    active.destroy();  // deactivates first
}

TEST(Instance, ExtensionsAndPorts) {
    EntryScope scope;
    TestHost host;
    PluginInstance plugin = scope.create(host);
    const char* offered[] = {CLAP_EXT_AUDIO_PORTS,
                             CLAP_EXT_NOTE_PORTS,
                             CLAP_EXT_PARAMS,
                             CLAP_EXT_STATE,
                             CLAP_EXT_CONFIGURABLE_AUDIO_PORTS,
                             CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT};
    for (const char* id : offered)
        EXPECT_EQ(plugin.extension(id), nullptr) << "before init: " << id;
    ASSERT_TRUE(plugin.init());
    for (const char* id : offered)
        EXPECT_NE(plugin.extension(id), nullptr) << id;
    EXPECT_EQ(plugin.extension(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS),
              plugin.extension(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT));
    for (const char* id : {"clap.gui", "clap.Params", "clap.params ", "clap.param", ""})
        EXPECT_EQ(plugin.extension(id), nullptr) << id;

    for (const bool is_input : {true, false}) {
        const auto ports = plugin.audio_port_infos(is_input);
        ASSERT_EQ(ports.size(), 1u);
        EXPECT_EQ(ports[0].id, 1u);
        EXPECT_STREQ(ports[0].name, is_input ? "In" : "Out");
        EXPECT_EQ(ports[0].flags, uint32_t{CLAP_AUDIO_PORT_IS_MAIN});
        EXPECT_EQ(ports[0].channel_count, 2u);
        EXPECT_STREQ(ports[0].port_type, CLAP_PORT_STEREO);
        EXPECT_EQ(ports[0].in_place_pair, CLAP_INVALID_ID);
    }
    clap_audio_port_info info{};
    EXPECT_FALSE(plugin.audio_ports()->get(plugin.clap(), 1, true, &info));
    const auto* notes = plugin.note_ports();
    ASSERT_NE(notes, nullptr);
    clap_note_port_info note{};
    for (const bool is_input : {true, false}) {
        EXPECT_EQ(notes->count(plugin.clap(), is_input), 0u);
        EXPECT_FALSE(notes->get(plugin.clap(), 0, is_input, &note));
    }
}

struct ConfigurationCase {
    const char* what;
    std::vector<clap_audio_port_configuration_request> requests;
    bool valid;
    uint32_t in_channels, out_channels;  // after applying a valid one
};

TEST(Instance, ConfigurationRequestsAreCheckedAsTheDeviceAppliesThem) {
    EntryScope scope;
    TestHost host;
    const auto in = [](uint32_t channels, const char* type) {
        return clap_audio_port_configuration_request{true, 0, channels, type, nullptr};
    };
    const auto out = [](uint32_t channels, const char* type) {
        return clap_audio_port_configuration_request{false, 0, channels, type, nullptr};
    };
    const ConfigurationCase cases[] = {
        {"mono", {in(1, CLAP_PORT_MONO), out(1, CLAP_PORT_MONO)}, true, 1, 1},
        {"stereo, no type on input", {in(2, nullptr), out(2, CLAP_PORT_STEREO)}, true, 2, 2},
        {"mono in, stereo out", {in(1, CLAP_PORT_MONO), out(2, CLAP_PORT_STEREO)}, false, 0, 0},
        {"input named twice", {in(2, nullptr), in(1, nullptr)}, false, 0, 0},
        {"two channels called mono", {in(2, CLAP_PORT_MONO), out(2, nullptr)}, false, 0, 0},
        {"four channels", {in(4, nullptr), out(4, nullptr)}, false, 0, 0},
        {"one request", {in(1, CLAP_PORT_MONO)}, false, 0, 0},
        {"port index 1",
         {clap_audio_port_configuration_request{true, 1, 2, nullptr, nullptr}, out(2, nullptr)},
         false,
         0,
         0},
        {"no requests", {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        PluginInstance plugin = scope.create(host);
        ASSERT_TRUE(plugin.init());
        const auto* ports = plugin.configurable_audio_ports();
        ASSERT_NE(ports, nullptr);
        const auto count = static_cast<uint32_t>(c.requests.size());
        EXPECT_EQ(ports->can_apply_configuration(plugin.clap(), c.requests.data(), count), c.valid)
            << c.what;
        EXPECT_EQ(ports->apply_configuration(plugin.clap(), c.requests.data(), count), c.valid)
            << c.what;
        const uint32_t want_in = c.valid ? c.in_channels : 2;
        const uint32_t want_out = c.valid ? c.out_channels : 2;
        EXPECT_EQ(plugin.audio_port_infos(true).at(0).channel_count, want_in) << c.what;
        EXPECT_EQ(plugin.audio_port_infos(false).at(0).channel_count, want_out) << c.what;
        EXPECT_STREQ(plugin.audio_port_infos(false).at(0).port_type,
                     want_out == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO)
            << c.what;
    }
}

TEST(Instance, WrongThreadCallsAreRefusedOrTolerated) {
    EntryScope scope;
    TestHost host;
    PluginInstance plugin = scope.create(host);
    ASSERT_TRUE(plugin.init());
    const clap_plugin* p = plugin.clap();
    const auto mono = std::vector<clap_audio_port_configuration_request>{
        {true, 0, 1, CLAP_PORT_MONO, nullptr}, {false, 0, 1, CLAP_PORT_MONO, nullptr}};
    test_host::WorkerThread other;
    for (int round = 0; round < 3; ++round) {
        // Tolerated: the real answers.
        EXPECT_EQ(other.run([&] { return plugin.audio_ports()->count(p, false); }), 1u);
        const auto outs = other.run([&] { return plugin.audio_port_infos(false); });
        ASSERT_EQ(outs.size(), 1u);
        EXPECT_EQ(outs[0].channel_count, 2u);
        // Refused: the failure results, nothing changed.
        EXPECT_EQ(other.run([&] { return plugin.note_ports()->count(p, true); }), 0u);
        clap_note_port_info note{};
        EXPECT_FALSE(other.run([&] { return plugin.note_ports()->get(p, 0, true, &note); }));
        EXPECT_FALSE(other.run([&] {
            return plugin.configurable_audio_ports()->can_apply_configuration(p, mono.data(), 2);
        }));
        EXPECT_FALSE(other.run([&] {
            return plugin.configurable_audio_ports()->apply_configuration(p, mono.data(), 2);
        }));
        EXPECT_EQ(plugin.audio_port_infos(false).at(0).channel_count, 2u);
    }
    // The same request is fine on the main thread.
    EXPECT_TRUE(plugin.configurable_audio_ports()->apply_configuration(p, mono.data(), 2));
    EXPECT_EQ(plugin.audio_port_infos(true).at(0).channel_count, 1u);
    // Refusals are not the host's log's business (they go to the plug-in's own log).
    EXPECT_EQ(host.calls().count_logs(CLAP_LOG_ERROR), 0u);
}

}  // namespace
}  // namespace kestrane

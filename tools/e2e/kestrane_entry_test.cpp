// The product's DLL through the test host: entry, factories, descriptor,
// instance life cycle, extensions and ports, configuration requests and the
// host's thread discipline.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "e2e_support.hpp"

namespace kestrane::e2e {
namespace {

using test_host::HostOptions;
using test_host::ThreadCheckAnswer;
using test_host::WorkerThread;

// The only id the factory creates instances for; the Factory test shows that case changes or a
// trailing space are refused.
constexpr char kPluginId[] = "com.merro-wind.kestrane";
// Exact text of the log the plug-in writes when init is refused off the main thread. Tests count
// the logs that contain it.
constexpr char kInitRefused[] =
    "Host is misbehaving: CLAP main-thread API 'plugin.init' was called from a non-main thread";

TEST(Entry, AnswersEachFactoryIdExactlyAndCountsInits) {
    const auto& lib = library();
    EXPECT_EQ(lib.entry()->clap_version.major, 1u);
    // Kept so the test can check, after the extra init and deinit calls, that the same factory
    // pointer comes back.
    const void* plugin_factory = lib.get_factory("clap.plugin-factory");
    ASSERT_NE(plugin_factory, nullptr);
    // The info factories for the other plug-in formats are offered as well.
    for (const char* id :
         {"clap.plugin-factory-info-as-vst3/0", "clap.plugin-factory-info-as-auv2.draft0",
          "clap.plugin-factory-info-as-aax/1"}) {
        EXPECT_NE(lib.get_factory(id), nullptr) << id;
    }
    // Near misses all get nullptr: a trailing space, a different case, a truncated id, an empty
    // id, another suffix version. So matching is exact.
    for (const char* id : {"clap.plugin-factory ", "CLAP.plugin-factory", "clap.plugin-factor", "",
                           "org.ara-audio.ara.factory/2", "clap.plugin-factory-info-as-vst3/1"}) {
        EXPECT_EQ(lib.get_factory(id), nullptr) << "'" << id << "'";
    }
    // A null id also gets nullptr.
    EXPECT_EQ(lib.get_factory(nullptr), nullptr);

    // Extra inits (with a path, an empty one, none) count up; as many
    // deinits leave the entry of the test environment in place.
    EXPECT_TRUE(lib.init());
    EXPECT_TRUE(lib.entry()->init(""));
    EXPECT_TRUE(lib.entry()->init(nullptr));
    // The three deinits match lib.init, init("") and init(nullptr) above.
    for (int i = 0; i < 3; ++i) {
        lib.deinit();
    }
    EXPECT_EQ(lib.get_factory("clap.plugin-factory"), plugin_factory);
    Session s;
    EXPECT_TRUE(s.plugin.alive());
}

TEST(Entry, DescribesItsOnePlugin) {
    const auto* factory = library().plugin_factory();
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    // Index 1 is past the single plug-in and gets nullptr.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 2u);
    EXPECT_STREQ(d->id, kPluginId);
    EXPECT_STREQ(d->name, "Kestrane");
    // Each free-text field must be non-null.
    for (const char* text :
         {d->vendor, d->url, d->manual_url, d->support_url, d->version, d->description}) {
        ASSERT_NE(text, nullptr);
    }
    std::vector<std::string> features;
    // features is a null-terminated array, and a null array counts as no features.
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f) {
        features.emplace_back(*f);
    }
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "distortion", "limiter", "mono",
                                                  "stereo"}));
}

TEST(Factory, CreatesOnlyForItsExactId) {
    const auto* factory = library().plugin_factory();
    ASSERT_NE(factory, nullptr);
    test_host::TestHost host;
    for (const char* id :
         {"COM.MERRO-WIND.KESTRANE", "com.merro-wind.kestrane ", "com.merro-wind", ""}) {
        EXPECT_EQ(factory->create_plugin(factory, host.clap(), id), nullptr) << "'" << id << "'";
    }
    // A null id or a null host makes create_plugin return nullptr.
    EXPECT_EQ(factory->create_plugin(factory, host.clap(), nullptr), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, nullptr, kPluginId), nullptr);
    const clap_plugin_t* a = factory->create_plugin(factory, host.clap(), kPluginId);
    const clap_plugin_t* b = factory->create_plugin(factory, host.clap(), kPluginId);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Two creations with the same id give distinct instances.
    EXPECT_NE(a, b);
    // Creating asks the host for nothing.
    EXPECT_TRUE(host.calls().extension_queries.empty());
    // These came straight from the factory, not through PluginInstance, so they are destroyed by
    // hand.
    a->destroy(a);
    b->destroy(b);
}

TEST(Instance, InitFailsWhenTheHostSaysThisIsNotItsMainThread) {
    HostOptions liar;
    liar.thread_check = ThreadCheckAnswer::NeverMain;
    Session s(liar, /*init=*/false);
    // With NeverMain the plug-in refuses init and logs kInitRefused once, as its only error.
    EXPECT_FALSE(s.plugin.init());
    const auto calls = s.host->calls();
    EXPECT_EQ(calls.count_logs_containing(kInitRefused), 1u);
    EXPECT_EQ(calls.count_logs(CLAP_LOG_ERROR), 1u);
    // A failed instance cannot be initialised again, and destroys cleanly.
    s.host->set_thread_check(ThreadCheckAnswer::Honest);
    EXPECT_FALSE(s.plugin.init());
    s.plugin.destroy();

    // An honest host asked from a second thread.
    Session honest({}, false);
    WorkerThread other;
    // From a worker thread an honest host answers not-main, and the same refusal is logged.
    EXPECT_FALSE(other.run([&] { return honest.plugin.init(); }));
    EXPECT_EQ(honest.host->calls().count_logs_containing(kInitRefused), 1u);

    // A host without a thread check is trusted.
    HostOptions bare;
    // Besides thread-check, log, params, state and gui are withheld too, which shows init needs
    // none of them.
    bare.withheld_extensions = {"clap.thread-check", "clap.log", "clap.params", "clap.state",
                                "clap.gui"};
    Session trusted(bare, false);
    EXPECT_TRUE(trusted.plugin.init());
}

TEST(Instance, DestroysInEveryState) {
    Session s({}, false);
    auto uninitialised = s.make_instance(false);
    uninitialised.destroy();

    auto initialised = s.make_instance();
    // start_processing needs an active instance, and a second init is refused. At least one of
    // these is logged as host misbehaviour.
    EXPECT_FALSE(initialised.start_processing());  // not active
    EXPECT_FALSE(initialised.init());              // a second init
    EXPECT_GE(s.host->calls().count_logs(CLAP_LOG_HOST_MISBEHAVING), 1u);
    initialised.destroy();

    auto active = s.make_instance();
    ASSERT_TRUE(active.activate(48000, 1, 256));
    EXPECT_FALSE(active.activate(48000, 1, 256));  // already active
    active.destroy();

    auto processing = s.make_instance();
    ASSERT_TRUE(processing.activate(48000, 1, 256));
    WorkerThread audio;
    // Processing is started on a worker thread, and the instance is then destroyed from the main
    // thread while still processing.
    EXPECT_TRUE(audio.run([&] { return processing.start_processing(); }));
    processing.destroy();

    // After all that a new instance works as the first did.
    auto again = s.make_instance();
    EXPECT_EQ(again.param_infos().size(), 5u);
}

TEST(Instance, OffersItsExtensionsOnlyOnceInitialised) {
    const char* offered[] = {"clap.audio-ports",
                             "clap.configurable-audio-ports.draft1",
                             "clap.configurable-audio-ports/1",
                             "clap.note-ports",
                             "clap.params",
                             "clap.state"};
    Session s({}, false);
    for (const char* id : offered) {
        // Before init, extension returns nullptr for every one of these ids.
        EXPECT_EQ(s.plugin.extension(id), nullptr) << "before init: " << id;
    }
    ASSERT_TRUE(s.plugin.init());
    for (const char* id : offered) {
        EXPECT_NE(s.plugin.extension(id), nullptr) << id;
    }
    // Both ids of the configurable audio ports extension give the same table.
    EXPECT_EQ(s.plugin.extension("clap.configurable-audio-ports.draft1"),
              s.plugin.extension("clap.configurable-audio-ports/1"));
    // Matching is exact: a trailing space, another case, a truncated id, an id not offered and an
    // empty id all get nullptr.
    for (const char* id : {"clap.params ", "Clap.params", "clap.param", "clap.latency", ""}) {
        EXPECT_EQ(s.plugin.extension(id), nullptr) << "'" << id << "'";
    }
    // The host's extensions it uses were asked for during init.
    const auto queries = s.host->calls().extension_queries;
    // init queries each of these host extensions, clap.gui among them.
    for (const char* id : {"clap.thread-check", "clap.params", "clap.state", "clap.gui"}) {
        EXPECT_NE(std::find(queries.begin(), queries.end(), id), queries.end()) << id;
    }
}

TEST(Ports, OneStereoInputAndOutputAndNoNotePorts) {
    Session s;
    const auto ins = s.plugin.audio_port_infos(true);
    const auto outs = s.plugin.audio_port_infos(false);
    ASSERT_EQ(ins.size(), 1u);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].id, 1u);
    EXPECT_STREQ(outs[0].name, "Out");
    EXPECT_STREQ(ins[0].name, "In");
    EXPECT_EQ(outs[0].flags, CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_EQ(outs[0].channel_count, 2u);
    ASSERT_NE(outs[0].port_type, nullptr);
    EXPECT_STREQ(outs[0].port_type, "stereo");
    // The output has no in-place partner.
    EXPECT_EQ(outs[0].in_place_pair, CLAP_INVALID_ID);
    ASSERT_NE(s.plugin.audio_ports(), nullptr);
    clap_audio_port_info_t info{};
    // Only output index 0 exists, so asking for index 1 fails.
    EXPECT_FALSE(s.plugin.audio_ports()->get(s.plugin.clap(), 1, false, &info));
    const auto* notes = s.plugin.note_ports();
    ASSERT_NE(notes, nullptr);
    // The note-ports extension is present but reports no ports in either direction.
    EXPECT_EQ(notes->count(s.plugin.clap(), true), 0u);
    EXPECT_EQ(notes->count(s.plugin.clap(), false), 0u);
}

TEST(Ports, ConfigurationChecksAgreeWithWhatApplyAccepts) {
    using Request = clap_audio_port_configuration_request;
    struct Case {
        const char* what;
        std::vector<Request> requests;
        bool valid;
    };
    // Among these cases, only pairs made of one input and one output at port index 0, with equal
    // counts of 1 or 2 and any port type agreeing with the count, are valid.
    const Case cases[] = {
        {"mono both", {{true, 0, 1, "mono", nullptr}, {false, 0, 1, "mono", nullptr}}, true},
        {"stereo, no port types",
         {{true, 0, 2, nullptr, nullptr}, {false, 0, 2, nullptr, nullptr}},
         true},
        {"stereo in, typed out",
         {{true, 0, 2, nullptr, nullptr}, {false, 0, 2, "stereo", nullptr}},
         true},
        {"2 channels called mono",
         {{true, 0, 2, "mono", nullptr}, {false, 0, 2, nullptr, nullptr}},
         false},
        {"4 channels", {{true, 0, 4, nullptr, nullptr}, {false, 0, 4, nullptr, nullptr}}, false},
        {"one request", {{true, 0, 1, "mono", nullptr}}, false},
        {"no requests", {}, false},
        {"input named twice",
         {{true, 0, 2, nullptr, nullptr}, {true, 0, 1, nullptr, nullptr}},
         false},
        {"mono in, stereo out",
         {{true, 0, 1, "mono", nullptr}, {false, 0, 2, "stereo", nullptr}},
         false},
        {"port index 1", {{true, 1, 2, nullptr, nullptr}, {false, 0, 2, nullptr, nullptr}}, false},
    };
    for (const auto& c : cases) {
        Session s;
        const auto* ports = s.plugin.configurable_audio_ports();
        ASSERT_NE(ports, nullptr);
        const auto n = static_cast<uint32_t>(c.requests.size());
        // An empty request list is passed as nullptr with a count of 0.
        const Request* list = c.requests.empty() ? nullptr : c.requests.data();
        const bool can = ports->can_apply_configuration(s.plugin.clap(), list, n);
        // apply runs on the same instance after the check, so an invalid case must leave both
        // ports as they were.
        const bool applied = ports->apply_configuration(s.plugin.clap(), list, n);
        EXPECT_EQ(can, c.valid) << c.what;
        EXPECT_EQ(applied, c.valid) << c.what;
        // A refused configuration leaves both ports at 2 channels. An accepted one sets both to
        // the requested count.
        const uint32_t want = c.valid ? c.requests.front().channel_count : 2u;
        EXPECT_EQ(s.plugin.audio_port_infos(true).at(0).channel_count, want) << c.what;
        EXPECT_EQ(s.plugin.audio_port_infos(false).at(0).channel_count, want) << c.what;
        if (c.valid && want == 1) {
            EXPECT_STREQ(s.plugin.audio_port_infos(false).at(0).port_type, "mono");
            // The next activation processes mono.
            ASSERT_TRUE(s.plugin.activate(48000, 1, 128));
            test_host::RenderOptions options;
            options.max_frames = 128;
            // A 1-channel input of 2048 frames plus 128 silent frames goes through the mono
            // configuration and must render with no problem found.
            const auto result =
                test_host::render(s.plugin, test_input(1, 48000, 2048, 128), options);
            EXPECT_TRUE(result.clean()) << result.first_problem;
            s.plugin.deactivate();
        }
    }
}

TEST(Threads, WrongThreadCallsAreRefusedOrTolerated) {
    Session s;
    WorkerThread other;
    const clap_plugin_t* p = s.plugin.clap();
    ASSERT_NE(s.plugin.audio_ports(), nullptr);
    ASSERT_NE(s.plugin.note_ports(), nullptr);
    ASSERT_NE(s.plugin.params(), nullptr);
    ASSERT_NE(s.plugin.configurable_audio_ports(), nullptr);
    // Every call in this lambda runs on the worker thread.
    other.run([&] {
        // Tolerated: the audio-port queries and value-to-text go on.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.plugin.audio_ports()->count(p, false), 1u);
        }
        EXPECT_EQ(s.plugin.audio_port_infos(true).size(), 1u);
        // 0.25, the value parameter 1 still holds after this lambda, formats as 0.0 dB.
        EXPECT_EQ(s.plugin.value_to_text(1, 0.25), "0.0 dB");
        // Refused: every other main-thread call.
        EXPECT_EQ(s.plugin.note_ports()->count(p, true), 0u);
        // Refused queries answer 0 or false, as if nothing were there.
        EXPECT_EQ(s.plugin.params()->count(p), 0u);
        clap_param_info_t info{};
        EXPECT_FALSE(s.plugin.params()->get_info(p, 0, &info));
        EXPECT_FALSE(s.plugin.param_value(1));
        EXPECT_FALSE(s.plugin.text_to_value(1, "6 dB"));
        clap_audio_port_configuration_request mono[] = {{true, 0, 1, "mono", nullptr},
                                                        {false, 0, 1, "mono", nullptr}};
        EXPECT_FALSE(s.plugin.configurable_audio_ports()->can_apply_configuration(p, mono, 2));
        EXPECT_FALSE(s.plugin.configurable_audio_ports()->apply_configuration(p, mono, 2));
        // The flush to 1.0 is refused too; the main-thread check below still finds 0.25.
        flush_values(s.plugin, {{1, 1.0}});
        // Saving twice lets the log check show that every refusal is logged, not just the first.
        EXPECT_FALSE(s.plugin.save_state());
        EXPECT_FALSE(s.plugin.save_state());
        EXPECT_FALSE(s.plugin.load_state(std::vector<uint8_t>{'{', '}'}));
    });
    // Refused state calls tell the host why, every time.
    const auto calls = s.host->calls();
    EXPECT_EQ(calls.count_logs_containing(
                  "CLAP main-thread API 'state.save' was called from a non-main thread"),
              2u);
    EXPECT_EQ(calls.count_logs_containing(
                  "CLAP main-thread API 'state.load' was called from a non-main thread"),
              1u);
    // Nothing changed, and on the main thread everything works.
    EXPECT_EQ(s.plugin.param_value(1), 0.25);
    EXPECT_EQ(s.plugin.audio_port_infos(true).at(0).channel_count, 2u);
    // Five parameters on the main thread, where the same count gave 0 from the worker.
    EXPECT_EQ(s.plugin.params()->count(p), 5u);
    EXPECT_TRUE(s.plugin.save_state());
}

}  // namespace
}  // namespace kestrane::e2e

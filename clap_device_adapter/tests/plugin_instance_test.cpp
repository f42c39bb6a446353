/*
 * Exercises the adapter's CLAP entry points against an AdapterRig of fakes: the factory and its
 * descriptor, instance init and destroy, extension lookup, audio, note and configurable ports,
 * main-thread checks, and custom-event delivery. Each test builds its own rig, creates instances
 * through the factory, calls init before touching anything that needs main-thread state, and ends
 * with destroy. The rig's counters (loop references, attached reporter, live devices, sequence
 * numbers) then show what init built and whether destroy released it. Calls run on the test thread
 * unless on_other_thread moves them to a fresh thread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "adapter_fakes.hpp"
#include "clap_device_adapter/configurable_audio_ports.hpp"
#include "kelvra_log/log.hpp"
#include "recording_channel.hpp"

namespace kestrane {
namespace {

using testing::AdapterRig;

// Creates an instance through the factory's CLAP table with the rig's host. The default id is the
// factory's only published id, so callers pass another id only to test rejection.
const clap_plugin* create(AdapterRig& rig, const AdapterPluginFactory& factory,
                          const char* id = "com.merro-wind.kestrane") {
    return factory.clap()->create_plugin(factory.clap(), rig.host.clap(), id);
}

// Runs f on a new thread and joins before returning. Writes that f makes through references are
// visible to the caller afterwards, and the adapter sees the calls as coming from a non-main
// thread.
template <class F>
void on_other_thread(F&& f) {
    std::thread t(std::forward<F>(f));
    t.join();
}

TEST(PluginFactory, DescriptorAndCreation) {
    AdapterRig rig;
    auto factory = rig.factory();
    const clap_plugin_factory* f = factory->clap();
    EXPECT_EQ(f->get_plugin_count(f), 1u);
    // A null factory pointer counts as no plugins rather than being dereferenced.
    EXPECT_EQ(f->get_plugin_count(nullptr), 0u);
    // Index 1 is past the single descriptor, so the lookup yields null.
    EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
    const clap_plugin_descriptor* d = f->get_plugin_descriptor(f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 2u);
    EXPECT_STREQ(d->id, "com.merro-wind.kestrane");
    EXPECT_STREQ(d->name, "Kestrane");
    // The optional descriptor texts are empty strings, not null pointers, so a host can read them
    // without null checks.
    for (const char* text :
         {d->vendor, d->url, d->manual_url, d->support_url, d->version, d->description}) {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
    }
    // The feature list is null-terminated and is walked until that terminator.
    std::vector<std::string> features;
    for (auto p = d->features; *p != nullptr; ++p)
        features.emplace_back(*p);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "distortion", "limiter", "mono",
                                                  "stereo"}));

    // Captures adapter log lines from here on for the contains checks below.
    log::Capture capture;
    // Id matching is exact: a different case, a trailing space and a bare prefix are all refused,
    // and each refusal logs the list of available ids.
    for (const char* wrong :
         {"COM.MERRO-WIND.KESTRANE", "com.merro-wind.kestrane ", "com.merro-wind"}) {
        EXPECT_EQ(create(rig, *factory, wrong), nullptr);
        EXPECT_TRUE(capture.contains(log::Level::Error,
                                     std::string("Unknown CLAP plugin_id '") + wrong +
                                         "'. Available plugin IDs: [com.merro-wind.kestrane]"));
    }
    // Creation needs both a host and an id; a null for either one yields no instance.
    EXPECT_EQ(f->create_plugin(f, nullptr, "com.merro-wind.kestrane"), nullptr);
    EXPECT_EQ(f->create_plugin(f, rig.host.clap(), nullptr), nullptr);

    // A null host name is reported as "unknown", and the invalid 0xff byte in the vendor is
    // replaced by the UTF-8 encoding of U+FFFD in both the log line and the breadcrumb.
    rig.host.mutable_clap()->name = nullptr;
    rig.host.mutable_clap()->vendor = "bad \xff text";
    const clap_plugin* a = create(rig, *factory);
    // Two creations give distinct instances that share the factory's single descriptor.
    const clap_plugin* b = create(rig, *factory);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->desc, d);
    EXPECT_TRUE(capture.contains(
        log::Level::Info, "create_plugin: host_name=unknown, host_vendor=bad \xEF\xBF\xBD text"));
    // One breadcrumb is recorded per create_plugin call, hence two.
    ASSERT_EQ(rig.reporter->breadcrumbs.size(), 2u);
    const auto& crumb = rig.reporter->breadcrumbs[0];
    EXPECT_EQ(crumb.category, "clap.lifecycle");
    EXPECT_EQ(crumb.message, "create_plugin");
    EXPECT_EQ(crumb.data, (std::vector<std::pair<std::string, std::string>>{
                              {"plugin_id", "com.merro-wind.kestrane"},
                              {"host_name", "unknown"},
                              {"host_vendor", "bad \xEF\xBF\xBD text"},
                              {"host_version", "1.0"}}));
    // Creating asks nothing of the host and starts nothing.
    EXPECT_EQ(rig.loop->references, 0);
    EXPECT_TRUE(rig.script.sequence_numbers.empty());
    // Before init, get_extension refuses and reports the host as misbehaving through the host's
    // log.
    EXPECT_EQ(a->get_extension(a, CLAP_EXT_AUDIO_PORTS), nullptr);  // not initialised
    EXPECT_TRUE(rig.host.logged(CLAP_LOG_HOST_MISBEHAVING,
                                "plugin.get_extension called on an instance that is not "
                                "initialised"));
    a->destroy(a);
    b->destroy(b);
}

// A successful init takes one run-loop reference, attaches the reporter, registers one command
// handler and creates one device, which draws one sequence number.
TEST(PluginInstance, InitBuildsEverythingAndDestroyTearsDownInOrder) {
    AdapterRig rig;
    auto factory = rig.factory();
    const clap_plugin* p = create(rig, *factory);
    ASSERT_TRUE(p->init(p));
    EXPECT_EQ(rig.loop->references, 1);
    EXPECT_EQ(rig.reporter->attached, 1);
    EXPECT_EQ(rig.command_handlers, 1);
    ASSERT_EQ(rig.script.sequence_numbers.size(), 1u);
    EXPECT_GE(rig.script.sequence_numbers[0], 10000u);

    // instance_of recovers the PluginInstance behind the CLAP pointer; its main member holds the
    // state that init built.
    PluginInstance* instance = instance_of(p);
    AdapterMainThread& main = *instance->main;
    // The rig's specification gives two parameters and an initial GUI width of 960, and the host's
    // params extension is captured because the host offers it.
    EXPECT_EQ(main.param_table->ids().size(), 2u);
    EXPECT_EQ(main.shared_gui_size->lock().value()->width, 960.0);
    EXPECT_NE(main.host_params->extension, nullptr);

    // A repeated init returns false and takes no second loop reference.
    EXPECT_FALSE(p->init(p));  // a second init changes nothing
    EXPECT_TRUE(rig.host.logged(CLAP_LOG_HOST_MISBEHAVING, "already initialised"));
    EXPECT_EQ(rig.loop->references, 1);

    // Activation-only functions refuse before activation.
    EXPECT_FALSE(p->start_processing(p));
    EXPECT_TRUE(rig.host.logged(CLAP_LOG_HOST_MISBEHAVING,
                                "plugin.start_processing called while not active"));

    // The device reports a custom-property change: the host marks its project dirty.
    (*rig.script.notifier)(CustomPropertyChanged{"kestrane.oversampling"});
    EXPECT_EQ(rig.host.dirty_marks, 1);

    // Index where the second instance's sequence numbers begin. Its first number is one more than
    // the first instance's, so numbering continues across instances of one rig.
    const int second_seq_before = static_cast<int>(rig.script.sequence_numbers.size());
    const clap_plugin* q = create(rig, *factory);
    ASSERT_TRUE(q->init(q));
    EXPECT_EQ(rig.script.sequence_numbers[second_seq_before], rig.script.sequence_numbers[0] + 1);
    EXPECT_EQ(rig.loop->references, 2);

    // Destroying both instances returns every counter to zero.
    q->destroy(q);
    p->destroy(p);
    EXPECT_EQ(rig.loop->references, 0);
    EXPECT_EQ(rig.reporter->attached, 0);
    EXPECT_EQ(rig.script.live_devices, 0);
}

// The on_deinit hook records the rig's state at the moment the run loop shuts down. The device is
// still live and the reporter still attached then, so the run loop is torn down before the device.
TEST(PluginInstance, RunLoopGoesBeforeTheDevice) {
    AdapterRig rig;
    auto factory = rig.factory();
    const clap_plugin* p = create(rig, *factory);
    ASSERT_TRUE(p->init(p));
    int live_at_deinit = -1;
    int attached_at_deinit = -1;
    rig.loop->on_deinit = [&] {
        live_at_deinit = rig.script.live_devices;
        attached_at_deinit = rig.reporter->attached;
    };
    p->destroy(p);
    EXPECT_EQ(live_at_deinit, 1);
    EXPECT_EQ(attached_at_deinit, 1);
    EXPECT_EQ(rig.script.live_devices, 0);
}

// Each case makes init fail at a different stage. Every case must leave no loop reference, no
// attached reporter and no live device.
TEST(PluginInstance, FailedInitLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(AdapterRig&)> setup;
        const char* text;
        // True when the failure happens after device creation was attempted, which is the point at
        // which a sequence number is drawn.
        bool reaches_device;
    };
    const Case cases[] = {
        {"thread check false", [](AdapterRig& r) { r.host.main_thread_answer = false; },
         "Host is misbehaving: CLAP main-thread API 'plugin.init' was called from a non-main "
         "thread",
         false},
        {"run loop refuses", [](AdapterRig& r) { r.loop->fail_init = true; },
         "failed to initialize run loop on main thread: not the run loop's thread", false},
        {"device not created", [](AdapterRig& r) { r.script.fail_create = true; },
         "unknown device type", true},
        {"parameters fail", [](AdapterRig& r) { r.script.fail_parameters = true; },
         "parameters unavailable", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so the counters start at zero.
        AdapterRig rig;
        c.setup(rig);
        auto factory = rig.factory();
        const clap_plugin* p = create(rig, *factory);
        log::Capture capture;
        EXPECT_FALSE(p->init(p));
        EXPECT_TRUE(rig.host.logged(CLAP_LOG_ERROR, c.text));
        EXPECT_EQ(rig.loop->references, 0);
        EXPECT_EQ(rig.reporter->attached, 0);
        EXPECT_EQ(rig.script.live_devices, 0);
        // Sequence numbers appear only for the cases that got as far as the device.
        EXPECT_EQ(rig.script.sequence_numbers.empty(), !c.reaches_device);
        // Only the thread-check failure is also written to the adapter's own error log; the other
        // cases are checked through the host log alone.
        EXPECT_EQ(
            capture.contains(log::Level::Error, "'plugin.init' was called from a non-main thread"),
            std::string(c.name) == "thread check false");
        // Failure is final: init keeps returning false, and get_extension refuses with the
        // "initialisation failed" wording.
        EXPECT_FALSE(p->init(p));  // failed for good
        EXPECT_EQ(p->get_extension(p, CLAP_EXT_AUDIO_PORTS), nullptr);
        EXPECT_TRUE(rig.host.logged(
            CLAP_LOG_HOST_MISBEHAVING,
            "plugin.get_extension called on an instance that is initialisation failed"));
        // Destroy is still accepted after a failed init and leaves the reporter detached.
        p->destroy(p);
        EXPECT_EQ(rig.reporter->attached, 0);
    }
}

TEST(PluginInstance, HostWithoutExtensionsIsServed) {
    AdapterRig rig;
    // The host offers none of these extensions; init must still succeed, with each host extension
    // simply left absent.
    rig.host.offer_thread_check = rig.host.offer_log = rig.host.offer_params = false;
    rig.host.offer_state = rig.host.offer_gui = false;
    auto factory = rig.factory();
    const clap_plugin* p = create(rig, *factory);
    ASSERT_TRUE(p->init(p));
    EXPECT_EQ(instance_of(p)->main->host_params->extension, nullptr);
    (*rig.script.notifier)(
        CustomPropertyChanged{"kestrane.active-preset"});  // nothing to mark dirty
    EXPECT_EQ(rig.host.dirty_marks, 0);
    p->destroy(p);
}

TEST(PluginInstance, ExtensionsAndPorts) {
    AdapterRig rig;
    auto factory = rig.factory();
    const clap_plugin* p = create(rig, *factory);
    ASSERT_TRUE(p->init(p));
    // Extension ids match exactly. The draft and the final configurable-ports ids return the same
    // table.
    for (const char* id : {"clap.audio-ports", "clap.configurable-audio-ports.draft1",
                           "clap.configurable-audio-ports/1", "clap.note-ports", "clap.params",
                           "clap.state", "clap.gui"}) {
        EXPECT_NE(p->get_extension(p, id), nullptr) << id;
    }
    EXPECT_EQ(p->get_extension(p, "clap.configurable-audio-ports.draft1"),
              p->get_extension(p, "clap.configurable-audio-ports/1"));
    // A trailing space, a different case, a prefix and the empty string are all unknown ids, and a
    // null id is refused as well.
    for (const char* id : {"clap.gui ", "CLAP.PARAMS", "clap.param", "clap.params ", ""}) {
        EXPECT_EQ(p->get_extension(p, id), nullptr) << id;
    }
    EXPECT_EQ(p->get_extension(p, nullptr), nullptr);

    const auto* audio =
        static_cast<const clap_plugin_audio_ports*>(p->get_extension(p, CLAP_EXT_AUDIO_PORTS));
    // One main port each way. The output has id 1, is stereo, and is not paired in place with an
    // input.
    EXPECT_EQ(audio->count(p, true), 1u);
    EXPECT_EQ(audio->count(p, false), 1u);
    clap_audio_port_info info{};
    ASSERT_TRUE(audio->get(p, 0, false, &info));
    EXPECT_EQ(info.id, 1u);
    EXPECT_STREQ(info.name, "Out");
    EXPECT_EQ(info.flags, CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_EQ(info.channel_count, 2u);
    EXPECT_STREQ(info.port_type, "stereo");
    EXPECT_EQ(info.in_place_pair, CLAP_INVALID_ID);
    EXPECT_FALSE(audio->get(p, 1, false, &info));

    const auto* notes =
        static_cast<const clap_plugin_note_ports*>(p->get_extension(p, CLAP_EXT_NOTE_PORTS));
    // No input note ports, so get for index 0 fails.
    EXPECT_EQ(notes->count(p, true), 0u);
    clap_note_port_info note{};
    EXPECT_FALSE(notes->get(p, 0, true, &note));
    p->destroy(p);

    // Without supported channel counts the configurable ports are not offered.
    auto spec = AdapterRig::specification();
    // With no supported channel counts the configurable ports extension is withheld, while plain
    // audio ports remain.
    spec.supported_channel_counts.reset();
    auto plain = rig.factory({spec});
    const clap_plugin* r = create(rig, *plain);
    ASSERT_TRUE(r->init(r));
    EXPECT_EQ(r->get_extension(r, "clap.configurable-audio-ports/1"), nullptr);
    EXPECT_NE(r->get_extension(r, "clap.audio-ports"), nullptr);
    r->destroy(r);
}

using Request = clap_audio_port_configuration_request;

// validate_port_configuration takes the allowed channel counts, the current layout and the
// requests. It returns the new layout, or nothing when the requests are invalid.
TEST(ConfigurableAudioPorts, ValidationMatchesWhatTheDeviceAccepts) {
    const PortLayout stereo{{{"Input", "In", 2, 0}}, {{"Output", "Out", 2, 0}}};
    // The device accepts one or two channels per port.
    const std::optional<std::vector<std::uint64_t>> counts = std::vector<std::uint64_t>{1, 2};
    struct Case {
        const char* name;
        std::vector<Request> requests;
        std::optional<std::uint64_t> channels;  // result for both ports; nothing: invalid
    };
    const Case cases[] = {
        {"mono both", {{true, 0, 1, "mono", nullptr}, {false, 0, 1, "mono", nullptr}}, 1},
        {"stereo, null type",
         {{true, 0, 2, nullptr, nullptr}, {false, 0, 2, "stereo", nullptr}},
         2},
        {"type disagrees",
         {{true, 0, 2, "mono", nullptr}, {false, 0, 2, "stereo", nullptr}},
         std::nullopt},
        {"four channels",
         {{true, 0, 4, nullptr, nullptr}, {false, 0, 4, nullptr, nullptr}},
         std::nullopt},
        {"one request", {{true, 0, 1, "mono", nullptr}}, std::nullopt},
        {"port out of range",
         {{true, 1, 1, nullptr, nullptr}, {false, 0, 1, nullptr, nullptr}},
         std::nullopt},
        // Accepted by a count-only check, refused by the device: now invalid up front.
        {"input named twice",
         {{true, 0, 2, nullptr, nullptr}, {true, 0, 1, nullptr, nullptr}},
         std::nullopt},
        {"mono in, stereo out",
         {{true, 0, 1, "mono", nullptr}, {false, 0, 2, "stereo", nullptr}},
         std::nullopt},
        {"empty", {}, std::nullopt},
    };
    // A valid result sets both ports to the same count and keeps the current short name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = validate_port_configuration(counts, stereo, c.requests);
        ASSERT_EQ(layout.has_value(), c.channels.has_value());
        if (layout) {
            EXPECT_EQ(layout->inputs[0].channel_count, *c.channels);
            EXPECT_EQ(layout->outputs[0].channel_count, *c.channels);
            EXPECT_EQ(layout->inputs[0].short_name, "In");
        }
    }
    const std::vector<Request> mono{{true, 0, 1, "mono", nullptr}, {false, 0, 1, "mono", nullptr}};
    // Without any supported counts, even a well-formed mono request is invalid.
    EXPECT_FALSE(validate_port_configuration(std::nullopt, stereo, mono));
}

// can_apply_configuration and apply_configuration must reject the same invalid requests, and
// neither may pass them on to the device.
TEST(ConfigurableAudioPorts, CanApplyAndApplyAgree) {
    AdapterRig rig;
    auto factory = rig.factory();
    const clap_plugin* p = create(rig, *factory);
    ASSERT_TRUE(p->init(p));
    const auto* ports = static_cast<const clap_plugin_configurable_audio_ports*>(
        p->get_extension(p, "clap.configurable-audio-ports/1"));
    const auto* audio =
        static_cast<const clap_plugin_audio_ports*>(p->get_extension(p, CLAP_EXT_AUDIO_PORTS));
    const Request twice[] = {{true, 0, 2, nullptr, nullptr}, {true, 0, 1, nullptr, nullptr}};
    const Request mixed[] = {{true, 0, 1, "mono", nullptr}, {false, 0, 2, "stereo", nullptr}};
    for (const auto* requests : {twice, mixed}) {
        EXPECT_FALSE(ports->can_apply_configuration(p, requests, 2));
        EXPECT_FALSE(ports->apply_configuration(p, requests, 2));
    }
    // The device never saw the invalid requests.
    EXPECT_TRUE(rig.script.applied.empty());

    const Request mono[] = {{true, 0, 1, "mono", nullptr}, {false, 0, 1, "mono", nullptr}};
    // The device is made to refuse. can_apply_configuration only validates, so it still succeeds,
    // while apply_configuration fails, logs the device's error code, and leaves the port layout as
    // it was.
    rig.script.refuse_configuration = true;
    log::Capture capture;
    EXPECT_TRUE(ports->can_apply_configuration(p, mono, 2));
    EXPECT_FALSE(ports->apply_configuration(p, mono, 2));
    EXPECT_TRUE(
        capture.contains(log::Level::Error,
                         "audio port configuration の適用に失敗しました: Code: INVALID_ARGUMENT"));
    clap_audio_port_info info{};
    ASSERT_TRUE(audio->get(p, 0, true, &info));
    EXPECT_EQ(info.channel_count, 2u);  // unchanged

    rig.script.refuse_configuration = false;
    // Once the device accepts the request, the audio ports report the new mono layout.
    EXPECT_TRUE(ports->apply_configuration(p, mono, 2));
    ASSERT_TRUE(audio->get(p, 0, true, &info));
    EXPECT_EQ(info.channel_count, 1u);
    EXPECT_STREQ(info.port_type, "mono");

    // While the editor holds the device, applying is refused and logged.
    auto device = instance_of(p)->main->device_slot->take().value();
    EXPECT_FALSE(ports->apply_configuration(p, mono, 2));
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "audio port configuration の適用に失敗しました: device is busy"));
    EXPECT_TRUE(instance_of(p)->main->device_slot->restore(std::move(device)).has_value());
    p->destroy(p);
}

// note_ports.count is refused off the main thread and logs an error on every call. audio_ports
// calls are tolerated and answered, with one warning per API however often they are called.
TEST(ThreadDiscipline, RefusedCallsReportEveryTimeAndRaiseOneBackendError) {
    AdapterRig rig;
    auto factory = rig.factory();
    const clap_plugin* p = create(rig, *factory);
    ASSERT_TRUE(p->init(p));
    const auto* notes =
        static_cast<const clap_plugin_note_ports*>(p->get_extension(p, CLAP_EXT_NOTE_PORTS));
    const auto* audio =
        static_cast<const clap_plugin_audio_ports*>(p->get_extension(p, CLAP_EXT_AUDIO_PORTS));
    log::Capture capture;
    // A sentinel value, so the check shows that count really returned 0.
    uint32_t note_count = 99;
    uint32_t audio_count = 0;
    bool got = false;
    clap_audio_port_info info{};
    on_other_thread([&] {
        note_count = notes->count(p, true);
        notes->count(p, true);
        audio_count = audio->count(p, true);
        for (int i = 0; i < 5; ++i)
            got = audio->get(p, 0, false, &info);
    });
    EXPECT_EQ(note_count, 0u);
    EXPECT_EQ(audio_count, 1u);  // tolerated: the real answer
    EXPECT_TRUE(got);
    const auto lines = capture.lines();
    auto count_lines = [&](log::Level level, const std::string& text) {
        return std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.level == level && l.message.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(
        count_lines(log::Level::Error, "'note_ports.count' was called from a non-main thread"), 2);
    EXPECT_EQ(count_lines(log::Level::Warn, "'audio_ports.count' was called"), 1);
    EXPECT_EQ(count_lines(log::Level::Warn, "'audio_ports.get' was called"), 1);

    // One report per refused call and one per tolerated API: two for note_ports.count, then one
    // each for audio_ports.count and audio_ports.get.
    ASSERT_EQ(rig.reporter->reports.size(), 4u);
    const auto& refused = rig.reporter->reports[0];
    EXPECT_EQ(refused.api, "note_ports.count");
    EXPECT_EQ(refused.code, "clap.main_thread_violation");
    EXPECT_EQ(refused.severity, adapter::ViolationSeverity::Error);
    EXPECT_FALSE(refused.is_clap_main_thread);
    EXPECT_FALSE(refused.is_run_loop_thread);
    EXPECT_FALSE(refused.is_os_main_thread.has_value());
    // The rig's CLAP main thread and run-loop thread are the same thread, and the OS main thread
    // is left unknown.
    EXPECT_EQ(refused.clap_main_thread, refused.run_loop_thread);
    EXPECT_NE(refused.current_thread, refused.clap_main_thread);
    EXPECT_EQ(refused.current_thread.rfind("ThreadId(", 0), 0u);
    EXPECT_EQ(refused.current_system_thread.rfind("SystemThreadId(", 0), 0u);
    EXPECT_EQ(rig.reporter->reports[2].severity, adapter::ViolationSeverity::Warning);

    // One backend error, delivered to a page on the main thread.
    auto page = std::make_shared<testing::ChannelLog>();
    ASSERT_TRUE(
        instance_of(p)->main->backend_errors->attach_channel(testing::recording_channel(page)));
    rig.loop->main.run_pending();
    ASSERT_EQ(page->sent().size(), 1u);
    EXPECT_EQ(page->sent()[0]["message"],
              "Host is misbehaving: CLAP main-thread API 'note_ports.count' was called from a "
              "non-main thread");
    // Every send happens on the test thread, which acts as the main thread here.
    for (auto thread : page->send_threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
    p->destroy(p);
}

// The converter applies every event's effects whether or not a page is attached. The state keeps
// the latest event so the next page can receive it.
TEST(CustomEvents, ConsentEffectsApplyWithoutAPageAndEventsReachAPage) {
    AdapterRig rig;
    auto factory = rig.factory();
    const clap_plugin* p = create(rig, *factory);
    ASSERT_TRUE(p->init(p));
    auto& state = *instance_of(p)->main->custom_event_gui_state;
    // Reads the cached event under the state's lock.
    const auto cached = [&] { return state.contents().lock().value()->cached_event; };

    // No page: the event's effects apply, and it is kept for the next page.
    (*rig.script.notifier)(DeviceCustomEvent::make<int>(1));
    EXPECT_EQ(rig.converter->applied.size(), 1u);
    EXPECT_EQ(cached(), (nlohmann::json{{"n", 1}, {"type", "test.v1"}}));

    auto page = std::make_shared<testing::ChannelLog>();
    // Assigning a channel attaches a page. Later events are sent to it in order, and the cache
    // still follows the newest one.
    state.contents().lock().value()->channel = testing::recording_channel(page);
    (*rig.script.notifier)(DeviceCustomEvent::make<int>(2));
    (*rig.script.notifier)(DeviceCustomEvent::make<int>(3));
    EXPECT_EQ(page->sent(), (std::vector<nlohmann::json>{{{"n", 2}, {"type", "test.v1"}},
                                                         {{"n", 3}, {"type", "test.v1"}}}));
    EXPECT_EQ(cached(), (nlohmann::json{{"n", 3}, {"type", "test.v1"}}));

    // The page reloads: its channel goes, an event comes meanwhile, and that
    // one is what the new page gets first.
    state.contents().lock().value()->channel.reset();
    (*rig.script.notifier)(DeviceCustomEvent::make<int>(4));
    EXPECT_EQ(cached(), (nlohmann::json{{"n", 4}, {"type", "test.v1"}}));
    // With the channel gone nothing more is sent; the page still has only its two events.
    EXPECT_EQ(page->sent().size(), 2u);

    state.clear();  // the editor's teardown forgets it
    EXPECT_FALSE(cached().has_value());
    // All four events applied their effects, sent or not.
    EXPECT_EQ(rig.converter->applied.size(), 4u);
    p->destroy(p);
}

}  // namespace
}  // namespace kestrane

// The test host against its stand-in plug-in, under Wine: loading, the entry,
// the recording host extensions, the main thread and a second thread,
// processing through the renderer, parameters and state streams.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "clap_test_host/clap_library.hpp"
#include "clap_test_host/editor_window.hpp"
#include "clap_test_host/main_thread.hpp"
#include "clap_test_host/plugin_instance.hpp"
#include "clap_test_host/renderer.hpp"
#include "clap_test_host/test_host.hpp"

namespace kestrane::test_host {
namespace {

constexpr char kFakeId[] = "org.kestrane.fake-passthrough";

// Calls exit_on_crash during static initialisation, before any test runs. The bool only gives the
// call a place to happen.
const bool g_exit_on_crash = (exit_on_crash(), true);

// Loads fake_plugin.clap from the program's directory and calls its entry init before each test,
// then deinit after. TearDown skips deinit when loading failed, because library is still null
// then.
class TestHostFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        auto lib = ClapLibrary::load(program_directory() / "fake_plugin.clap");
        ASSERT_TRUE(lib) << lib.error();
        library = std::move(*lib);
        ASSERT_TRUE(library->init());
    }
    void TearDown() override {
        if (library) {
            library->deinit();
        }
    }

    // Records a non-fatal test failure with the factory's message when creation fails.
    PluginInstance make(TestHost& host) {
        auto plugin = PluginInstance::create(library->plugin_factory(), host.clap(), kFakeId);
        EXPECT_TRUE(plugin) << plugin.error();
        return std::move(*plugin);
    }

    std::unique_ptr<ClapLibrary> library;
};

TEST(ClapLibraryLoad, FailsClearlyForMissingFilesAndFilesWithoutEntry) {
    auto missing = ClapLibrary::load(program_directory() / "no_such_plugin.clap");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("cannot load"), std::string::npos) << missing.error();
    // kernel32 loads but exports no clap_entry.
    auto system = ClapLibrary::load(L"kernel32.dll");
    ASSERT_FALSE(system);
    EXPECT_NE(system.error().find("no clap_entry"), std::string::npos) << system.error();
}

// Forward slashes are replaced by native separators, and the relative path is made absolute.
TEST(PathFromArgument, AcceptsUnixStyleSeparators) {
    const auto p = path_from_argument(L"some/dir/file.wav");
    EXPECT_TRUE(p.is_absolute());
    EXPECT_EQ(p.wstring().find(L'/'), std::wstring::npos);
    EXPECT_EQ(p.filename(), L"file.wav");
}

TEST_F(TestHostFixture, EntryFactoryAndDescriptor) {
    EXPECT_NE(library->path_utf8().find("fake_plugin.clap"), std::string::npos);
    const auto* factory = library->plugin_factory();
    ASSERT_NE(factory, nullptr);
    // Lookup is by exact id, so an id that merely starts with clap.plugin-factory gets nullptr.
    EXPECT_EQ(library->get_factory("clap.plugin-factory-x"), nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    EXPECT_STREQ(factory->get_plugin_descriptor(factory, 0)->id, kFakeId);
    TestHost host;
    auto wrong = PluginInstance::create(factory, host.clap(), "org.kestrane.other");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("org.kestrane.other"), std::string::npos);
}

TEST_F(TestHostFixture, RecordsWhatThePluginAsksOfItsHost) {
    TestHost host;
    PluginInstance plugin = make(host);
    ASSERT_TRUE(plugin.init());
    // Copied into a local, so later checks call host.calls() again to see newer records.
    const HostCalls calls = host.calls();
    for (const char* id : {"clap.thread-check", "clap.log", "clap.state", "clap.params"}) {
        EXPECT_NE(std::find(calls.extension_queries.begin(), calls.extension_queries.end(), id),
                  calls.extension_queries.end())
            << id;
    }
    // During init the fake asked is_main_thread exactly once, and its log came from the main
    // thread.
    EXPECT_EQ(calls.is_main_thread, 1);
    ASSERT_EQ(calls.count_logs_containing("fake init"), 1u);
    EXPECT_TRUE(calls.logs.back().on_main_thread);

    // A flush on the main thread marks the project dirty there.
    InputEventList in;
    in.push(param_value_event(0, 1, 0.5).header);
    OutputEventList out;
    EXPECT_TRUE(plugin.flush_params(in, out));
    EXPECT_EQ(host.calls().state_mark_dirty, 1);
    // No host call made during this flush came from another thread.
    EXPECT_TRUE(host.calls().off_main_thread_calls.empty());
    EXPECT_EQ(plugin.param_value(1), 0.5);
}

TEST_F(TestHostFixture, ThreadCheckAnswersAndWithheldExtensions) {
    // NeverMain makes the host's thread check deny the main thread, so the fake refuses init and
    // logs one error.
    TestHost liar({.withheld_extensions = {}, .thread_check = ThreadCheckAnswer::NeverMain});
    PluginInstance refused = make(liar);
    EXPECT_FALSE(refused.init());
    EXPECT_EQ(liar.calls().count_logs(CLAP_LOG_ERROR), 1u);

    HostOptions options;
    // With log and thread-check withheld, init still succeeds: nothing can be logged and
    // is_main_thread is never asked.
    options.withheld_extensions = {"clap.log", "clap.thread-check"};
    TestHost bare(options);
    PluginInstance plugin = make(bare);
    EXPECT_TRUE(plugin.init());
    EXPECT_TRUE(bare.calls().logs.empty());
    EXPECT_EQ(bare.calls().is_main_thread, 0);

    // From a second thread the honest check says "not main".
    TestHost honest;
    WorkerThread other;
    PluginInstance off_main = make(honest);
    // run executes the lambda on the worker's own thread and returns the lambda's result to this
    // thread.
    EXPECT_FALSE(other.run([&] { return off_main.init(); }));
}

TEST_F(TestHostFixture, ActivationPostedToTheMainThreadCompletesWhileTheHostPumps) {
    TestHost host;
    PluginInstance plugin = make(host);
    ASSERT_TRUE(plugin.init());
    WorkerThread audio;
    // Activation is called from the worker. The fake's log shows that the work itself ran on the
    // main thread.
    EXPECT_TRUE(audio.run([&] { return plugin.activate(48000.0, 1, 256); }));
    EXPECT_EQ(host.calls().count_logs_containing("activated on the main thread"), 1u);
    // Deactivation goes through the same worker, so the instance is inactive again before the
    // fixture's deinit.
    audio.run([&] { plugin.deactivate(); });
}

TEST_F(TestHostFixture, RendersEveryLayoutWithEventsAtTheirOffsets) {
    TestHost host;
    PluginInstance plugin = make(host);
    ASSERT_TRUE(plugin.init());
    ASSERT_TRUE(plugin.activate(44100.0, 1, 128));
    WorkerThread audio;
    // Registers the worker's id with the host as the audio thread before any rendering runs on
    // that worker.
    host.set_audio_thread(audio.id());
    std::vector<std::vector<double>> input(2, std::vector<double>(3000));
    for (size_t i = 0; i < 3000; ++i) {
        input[0][i] = std::sin(0.01 * static_cast<double>(i));
        input[1][i] = 0.25;
    }
    for (auto width : {SampleWidth::F32, SampleWidth::F64}) {
        for (bool in_place : {false, true}) {
            for (uint64_t seed : {0ull, 99ull}) {
                RenderOptions options;
                options.max_frames = 128;
                options.width = width;
                options.in_place = in_place;
                options.random_blocks_seed = seed;
                const auto result = audio.run([&] {
                    return render(
                        plugin, input, options, [](uint64_t start, uint32_t n, InputEventList& ev) {
                            // The value of 1.0 at frame 0 is needed because the same instance
                            // renders every pass, and the previous pass ended at gain 0.5. The
                            // gain then halves from frame 2000.
                            if (start == 0) {
                                ev.push(param_value_event(0, 1, 1.0).header);
                            }
                            if (start <= 2000 && 2000 < start + n) {
                                ev.push(
                                    param_value_event(static_cast<uint32_t>(2000 - start), 1, 0.5)
                                        .header);
                            }
                        });
                });
                EXPECT_TRUE(result.clean()) << result.first_problem;
                EXPECT_EQ(result.error_blocks(), 0u);
                // Channel 1 is a constant 0.25, so frame 1999 shows gain 1 and frame 2000 shows
                // 0.25 times 0.5.
                EXPECT_NEAR(result.output[1][1999], 0.25, 1e-7);
                EXPECT_NEAR(result.output[1][2000], 0.125, 1e-7);
            }
        }
    }
    // A block longer than the activation's maximum is an error the renderer reports.
    RenderOptions too_long;
    // Activation allowed at most 128 frames per block.
    too_long.max_frames = 512;
    const auto result = audio.run([&] { return render(plugin, input, too_long); });
    EXPECT_GT(result.error_blocks(), 0u);
    EXPECT_FALSE(result.clean());
    plugin.deactivate();
}

TEST_F(TestHostFixture, StateThroughStreamsOfAnyChunkSize) {
    TestHost host;
    PluginInstance source = make(host);
    ASSERT_TRUE(source.init());
    InputEventList in;
    in.push(param_value_event(0, 1, 0.3125).header);
    OutputEventList out;
    source.flush_params(in, out);
    // Saved with default stream options. The loop then checks that chunk size changes neither the
    // saved bytes nor what loads back.
    const auto saved = source.save_state();
    ASSERT_TRUE(saved) << saved.error();
    // Chunk sizes run from one byte, where calls stop partway through values, to 1 MiB, where a
    // single call takes everything.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{1} << 20}) {
        StreamOptions options;
        options.max_chunk = chunk;
        const auto again = source.save_state(options);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, *saved) << chunk;
        PluginInstance fresh = make(host);
        ASSERT_TRUE(fresh.init());
        EXPECT_TRUE(fresh.load_state(*saved, options)) << chunk;
        EXPECT_EQ(fresh.param_value(1), 0.3125);
    }
    PluginInstance fresh = make(host);
    ASSERT_TRUE(fresh.init());
    // An empty state is rejected.
    EXPECT_FALSE(fresh.load_state({}));
    StreamOptions failing;
    failing.max_chunk = 4;
    failing.fail_at = 6;
    // With 4-byte chunks failing at offset 6, the second stream call fails in both directions. The
    // failed load leaves parameter 1 at 1.0, not at the saved 0.3125.
    EXPECT_FALSE(source.save_state(failing));
    EXPECT_FALSE(fresh.load_state(*saved, failing));
    EXPECT_EQ(fresh.param_value(1), 1.0);
}

TEST_F(TestHostFixture, ParamsHelpers) {
    TestHost host;
    PluginInstance plugin = make(host);
    ASSERT_TRUE(plugin.init());
    const auto infos = plugin.param_infos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].name, "Level");
    EXPECT_EQ(plugin.find_param("Level")->id, 1u);
    EXPECT_FALSE(plugin.find_param("Nothing"));
    EXPECT_EQ(plugin.value_to_text(1, 0.25), "0.250");
    EXPECT_EQ(plugin.value_to_text(1, 0.25, 3), "0.");  // cut to the capacity, no write beyond
    // A zero capacity leaves no room even for a terminator, so the call fails.
    EXPECT_FALSE(plugin.value_to_text(1, 0.25, 0));
    EXPECT_EQ(plugin.text_to_value(1, "0.75"), 0.75);
    // Text that does not parse as a number is refused.
    EXPECT_FALSE(plugin.text_to_value(1, "loud"));
    const auto outs = plugin.audio_port_infos(false);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].channel_count, 2u);
}

// A plug-in with nothing but a gui.set_size that records its calls.
struct SizedPlugin {
    // Records each requested size and answers with accept, so a test can make the editor refuse.
    static bool set_size(const clap_plugin_t*, uint32_t width, uint32_t height) {
        sizes.emplace_back(width, height);
        return accept;
    }
    // Fills in set_size on every call and returns the gui table only for CLAP_EXT_GUI. Every other
    // id gets nullptr.
    static const void* extension(const clap_plugin_t*, const char* id) {
        static clap_plugin_gui_t gui{};
        gui.set_size = &SizedPlugin::set_size;
        return std::string_view(id) == CLAP_EXT_GUI ? &gui : nullptr;
    }
    // Static so that the plain function pointers in the gui table can reach them. Tests clear
    // sizes before each check.
    static inline std::vector<std::pair<uint32_t, uint32_t>> sizes;
    static inline bool accept = true;
};

TEST(GuiRequestResize, AResizingHostSizesParentAndEditorBeforeItAnswers) {
    clap_plugin_t plugin{};
    plugin.get_extension = &SizedPlugin::extension;
    HostOptions options;
    // With gui_resize_applies set, request_resize resizes the parent through the callback and
    // calls the plug-in's set_size before it answers.
    options.gui_resize_applies = true;
    TestHost host(options);
    EditorWindow window(400, 300);
    ASSERT_NE(window.handle(), nullptr);
    // The callback resizes the editor window. The recording host below is given no callback.
    host.set_gui_plugin(&plugin, [&](uint32_t w, uint32_t h) { window.resize(w, h); });
    const auto* gui =
        static_cast<const clap_host_gui_t*>(host.clap()->get_extension(host.clap(), CLAP_EXT_GUI));
    ASSERT_NE(gui, nullptr);

    SizedPlugin::sizes.clear();
    EXPECT_TRUE(gui->request_resize(host.clap(), 640, 480));
    // The request reached set_size once with the requested size, and the window's client area now
    // matches it.
    EXPECT_EQ(SizedPlugin::sizes, (std::vector<std::pair<uint32_t, uint32_t>>{{640, 480}}));
    EXPECT_EQ(window.client_size(), (std::pair<uint32_t, uint32_t>{640, 480}));

    SizedPlugin::accept = false;  // the editor refuses: so does the request
    EXPECT_FALSE(gui->request_resize(host.clap(), 500, 400));
    SizedPlugin::accept = true;

    // A host that only records answers without touching the editor.
    TestHost recording;
    // Default options and no callback: request_resize answers true and is logged in
    // gui_request_resize, but set_size is never reached.
    recording.set_gui_plugin(&plugin);
    SizedPlugin::sizes.clear();
    const auto* plain = static_cast<const clap_host_gui_t*>(
        recording.clap()->get_extension(recording.clap(), CLAP_EXT_GUI));
    EXPECT_TRUE(plain->request_resize(recording.clap(), 640, 480));
    EXPECT_TRUE(SizedPlugin::sizes.empty());
    EXPECT_EQ(recording.calls().gui_request_resize.size(), 1u);
}

}  // namespace
}  // namespace kestrane::test_host

// kestrane.clap through the project's CLAP test host, from a process in which
// no entry exists yet: the entry built, counted, dropped and built again, the
// factory-information records as a format wrapper reads them, the run loop
// going with the last instance, and what the DLL writes to its own log about
// instances and host calls from the wrong thread.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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
// entry init and deinit calls, so no entry is present between tests. Its log
// goes to a folder of the program's own.
std::unique_ptr<test_host::ClapLibrary> g_library;
std::filesystem::path g_log_folder;

class DllEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        g_log_folder = std::filesystem::temp_directory_path() /
                       ("kestrane-e2e-log-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::remove_all(g_log_folder);
        SetEnvironmentVariableW(L"KELVRA_LOG_DIR", g_log_folder.c_str());
        SetEnvironmentVariableW(L"KESTRANE_LOG", nullptr);
        auto lib = test_host::ClapLibrary::load(test_host::program_directory() / "kestrane.clap");
        ASSERT_TRUE(lib) << lib.error();
        g_library = std::move(*lib);
    }
    void TearDown() override {
        g_library.reset();
        std::error_code ignored;
        std::filesystem::remove_all(g_log_folder, ignored);
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new DllEnvironment);

// The plug-in's current log file, whole.
std::string log_text() {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(g_log_folder, error)) {
        if (item.path().filename().u8string().ends_with(u8" Latest.log")) {
            std::ifstream in(item.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }
    }
    return {};
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// How often `part` was logged since the mark was made.
struct LogMark {
    std::string before = log_text();
    std::size_t since(const std::string& part) const {
        return occurrences(log_text(), part) - occurrences(before, part);
    }
};

std::string violation(const char* level, const char* api) {
    return std::string(level) + " clap_device_adapter::plugin] Host is misbehaving: CLAP " +
           "main-thread API '" + api + "' was called from a non-main thread\n";
}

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

// ---- the entry --------------------------------------------------------------

TEST(Entry, BuiltByGetFactoryOrInitCountedAndDroppedByTheLastDeinit) {
    ASSERT_GE(entry().clap_version.major, 1u);
    const std::string path = g_library->path_utf8();
    const LogMark mark;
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

    // Built again, counted twice, with an empty path standing for none.
    ASSERT_TRUE(entry().init(""));
    ASSERT_TRUE(entry().init(path.c_str()));
    entry().deinit();
    EXPECT_NE(entry().get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
    entry().deinit();
    // Each build starts the diagnostics again (the session header); counting
    // up and down does not.
    EXPECT_EQ(mark.since("Kestrane session_header product=kestrane"), 2u);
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

// ---- instances --------------------------------------------------------------

TEST(Instance, CreationAndFailedInitAreLogged) {
    EntryScope scope;
    const clap_plugin_factory* factory = scope.factory();
    ASSERT_NE(factory, nullptr);
    test_host::HostOptions options;
    options.thread_check = test_host::ThreadCheckAnswer::NeverMain;
    TestHost host(options);
    const LogMark mark;
    PluginInstance plugin = scope.create(host);
    EXPECT_EQ(factory->create_plugin(factory, host.clap(), "com.merro-wind"), nullptr);
    EXPECT_FALSE(plugin.init());
    EXPECT_EQ(mark.since("INFO  clap_device_adapter::plugin::factory] create_plugin: "
                         "host_name=Kestrane Test Host, host_vendor=Kestrane, host_version=1.0.0, "
                         "host_url=https://kestrane.invalid/test-host, plugin_id=" +
                         std::string(kPluginId) + "\n"),
              1u);
    EXPECT_EQ(mark.since("ERROR clap_device_adapter::plugin::factory] Unknown CLAP plugin_id "
                         "'com.merro-wind'. Available plugin IDs: [com.merro-wind.kestrane]\n"),
              1u);
    EXPECT_EQ(mark.since(violation("ERROR", "plugin.init")), 1u);
}

TEST(Instance, TheRunLoopGoesWithTheLastInstanceAndComesBack) {
    EntryScope scope;
    TestHost host;
    for (int round = 0; round < 3; ++round) {
        PluginInstance first = scope.create(host);
        PluginInstance second = scope.create(host);
        ASSERT_TRUE(first.init()) << round;
        ASSERT_TRUE(second.init()) << round;
        first.destroy();
        // The second instance still has its run loop: parameters, activation.
        EXPECT_EQ(second.param_infos().size(), 5u) << round;
        ASSERT_TRUE(second.activate(48000, 1, 256)) << round;
        EXPECT_NE(second.extension("clap.gui"), nullptr);  // the editor is offered
    }  // the active second instance is destroyed last
    const auto calls = host.calls();
    EXPECT_EQ(calls.count_logs(CLAP_LOG_ERROR), 0u);
    EXPECT_TRUE(calls.off_main_thread_calls.empty());
}

TEST(Threads, RefusalsAreLoggedEveryTimeToleratedCallsOncePerNameAndInstance) {
    EntryScope scope;
    TestHost host;
    PluginInstance plugin = scope.create(host);
    ASSERT_TRUE(plugin.init());
    const clap_plugin* p = plugin.clap();
    const auto mono = std::vector<clap_audio_port_configuration_request>{
        {true, 0, 1, CLAP_PORT_MONO, nullptr}, {false, 0, 1, CLAP_PORT_MONO, nullptr}};
    test_host::WorkerThread other;
    const LogMark mark;
    for (int round = 0; round < 3; ++round) {
        other.run([&] {
            EXPECT_EQ(plugin.audio_ports()->count(p, false), 1u);
            EXPECT_EQ(plugin.audio_port_infos(false).size(), 1u);
            EXPECT_EQ(plugin.note_ports()->count(p, true), 0u);
            EXPECT_EQ(plugin.params()->count(p), 0u);
            EXPECT_FALSE(plugin.configurable_audio_ports()->apply_configuration(p, mono.data(), 2));
        });
    }
    for (const char* api :
         {"note_ports.count", "params.count", "configurable_audio_ports.apply_configuration"}) {
        EXPECT_EQ(mark.since(violation("ERROR", api)), 3u) << api;
    }
    for (const char* api : {"audio_ports.count", "audio_ports.get"})
        EXPECT_EQ(mark.since(violation("WARN ", api)), 1u) << api;

    // A second instance keeps its own record of what it tolerated.
    PluginInstance second = scope.create(host);
    ASSERT_TRUE(second.init());
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(other.run([&] { return second.audio_ports()->count(second.clap(), true); }), 1u);
    EXPECT_EQ(mark.since(violation("WARN ", "audio_ports.count")), 2u);
}

// ---- the editor -------------------------------------------------------------

// A top-level window to host the editor in, destroyed with the scope.
struct HostWindow {
    HWND handle = CreateWindowExW(0, L"STATIC", L"Kestrane editor host", WS_OVERLAPPEDWINDOW, 0, 0,
                                  640, 480, nullptr, nullptr, nullptr, nullptr);
    ~HostWindow() {
        if (handle != nullptr)
            DestroyWindow(handle);
    }
};

// The product ships no WebView2 runtime: the editor fails to build its web
// view, says so once in the log and tells the host, and leaves no editor.
TEST(Editor, SetParentFailsCleanlyWithoutAWebViewRuntime) {
    EntryScope scope;
    TestHost host;
    PluginInstance plugin = scope.create(host);
    ASSERT_TRUE(plugin.init());
    const clap_plugin_gui_t* gui = plugin.gui();
    ASSERT_NE(gui, nullptr);
    const clap_plugin* p = plugin.clap();
    ASSERT_TRUE(gui->is_api_supported(p, CLAP_WINDOW_API_WIN32, false));
    ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_WIN32, false));
    HostWindow window;
    ASSERT_NE(window.handle, nullptr);
    const LogMark mark;
    for (int round = 0; round < 2; ++round) {
        clap_window clap_parent{CLAP_WINDOW_API_WIN32, {}};
        clap_parent.win32 = window.handle;
        EXPECT_FALSE(gui->set_parent(p, &clap_parent)) << round;
    }
    EXPECT_EQ(mark.since("ERROR kelvra_clap_device_adapter::plugin::gui] "
                         "Failed to build WebView for Kestrane GUI: WebView("),
              2u);
    EXPECT_EQ(mark.since("ERROR"), 2u);  // one line per failed call and nothing else
    EXPECT_EQ(mark.since("Failed to create data directory"), 0u);
    gui->destroy(p);
    const auto calls = host.calls();
    EXPECT_TRUE(calls.off_main_thread_calls.empty());
}

}  // namespace
}  // namespace kestrane

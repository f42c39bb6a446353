// The product's editor host: its folders and the process-wide web-view data
// folder, and an editor that cannot build its web view (no WebView2 runtime
// ships with the product) failing through the adapter's failure path.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "adapter_fakes.hpp"
#include "kestrane_plugin/ondel_editor_host.hpp"

namespace kestrane {
namespace {

// Copying the bytes into a std::u8string makes path read them as UTF-8 rather than in the narrow
// code page.
std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

TEST(OndelEditorHost, FoldersShareTheProjectDataFolder) {
    auto host = make_ondel_editor_host();
    const EditorFolders folders = host->folders();
    const auto user_data = utf8_path(folders.user_data);
    const auto web_context = utf8_path(folders.web_context);
    EXPECT_EQ(user_data.parent_path(), web_context.parent_path());
    // Two layouts are accepted: a "webview2" folder under a data folder, or prefixed names next to
    // each other; either way both folders share a parent.
    if (user_data.filename() == L"webview2") {
        EXPECT_EQ(web_context.filename(), L"clap-device-adapter");
        EXPECT_TRUE(user_data.parent_path().wstring().ends_with(L"merro-wind\\kelvra\\data"))
            << folders.user_data;
    } else {
        EXPECT_EQ(user_data.filename(), L"kelvra-webview2");
        EXPECT_EQ(web_context.filename(), L"kelvra-clap-device-adapter");
    }
}

TEST(OndelEditorHost, UserDataFolderIsSetForTheProcess) {
    auto host = make_ondel_editor_host();
    // The UTF-8 bytes for é must come out in the variable's UTF-16 value as the single character
    // U+00E9.
    host->set_user_data_folder("C:\\Users\\\xc3\xa9\\webview2");
    wchar_t value[256] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", value, 256), 0u);
    EXPECT_STREQ(value, L"C:\\Users\\\u00e9\\webview2");
}

TEST(OndelEditorHost, CreatesFoldersWithTheirParents) {
    auto host = make_ondel_editor_host();
    // The process id keeps concurrent runs apart, and remove_all starts the test from an empty
    // tree.
    const auto root = std::filesystem::temp_directory_path() /
                      ("kestrane-editor-host-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(root);
    const auto nested = root / "a" / "b";
    const std::u8string text = nested.u8string();
    EXPECT_TRUE(host->create_folder(std::string(text.begin(), text.end())));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    // Creating a folder that already exists still succeeds.
    EXPECT_TRUE(host->create_folder(std::string(text.begin(), text.end())));  // already there

    std::ofstream(root / "file") << "x";
    const std::u8string under_file = (root / "file" / "c").u8string();
    // A regular file stands where a parent folder would have to be, so creation fails.
    EXPECT_FALSE(host->create_folder(std::string(under_file.begin(), under_file.end())));
    std::filesystem::remove_all(root);
}

// With no WebView2 runtime, building the web view fails at set_parent, and the reporter must
// receive exactly one report of it.
TEST(OndelEditorHost, AWebViewThatCannotBeBuiltIsReportedOnce) {
    testing::AdapterRig rig;
    AdapterServices services{std::make_shared<testing::FakeDeviceFactory>(rig.script),
                             rig.converter,
                             rig.reporter,
                             rig.loop,
                             make_ondel_command_handler,
                             make_ondel_editor_host()};
    auto factory = std::move(*AdapterPluginFactory::create(
        std::vector<PluginSpecification>{testing::AdapterRig::specification()},
        std::move(services)));
    const clap_plugin* plugin =
        factory->clap()->create_plugin(factory->clap(), rig.host.clap(), "com.merro-wind.kestrane");
    ASSERT_NE(plugin, nullptr);
    rig.host.plugin = plugin;
    ASSERT_TRUE(plugin->init(plugin));
    const auto* gui =
        static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    ASSERT_NE(gui, nullptr);
    // create succeeds; the failure comes only when set_parent builds the web view.
    ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_WIN32, false));

    HWND window = CreateWindowExW(0, L"STATIC", L"editor host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    clap_window parent{CLAP_WINDOW_API_WIN32, {}};
    parent.win32 = window;
    EXPECT_FALSE(gui->set_parent(plugin, &parent));

    ASSERT_EQ(rig.reporter->gui_failures.size(), 1u);
    const adapter::GuiFailureReport& report = rig.reporter->gui_failures[0];
    EXPECT_EQ(report.message, "Failed to build WebView for Kestrane GUI");
    EXPECT_EQ(report.gui_phase, "gui.set_parent.build_as_child");
    EXPECT_EQ(report.plugin_display_name, "Kestrane");
    EXPECT_TRUE(report.error_debug.starts_with("WebView(\"")) << report.error_debug;
    // The reported size is the specification's initial 960x440 logical size.
    EXPECT_EQ(report.logical_width, 960.0);
    EXPECT_EQ(report.logical_height, 440.0);

    wchar_t value[512] = {};
    // The data-folder variable is set for the process even though the build failed.
    EXPECT_GT(GetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", value, 512), 0u);

    gui->destroy(plugin);
    plugin->destroy(plugin);
    DestroyWindow(window);
}

}  // namespace
}  // namespace kestrane

// Creation and set-up against the recording layer: the calls in order, each
// step failing, optional interfaces withheld, the first navigation.

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "web_view_test_support.hpp"

namespace kestrane::webview_host::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using webview2::Interface;

// The script expected first among the document-created scripts, compared character for character:
// it defines window.ipc as a frozen, non-writable object whose postMessage passes a string on to
// window.chrome.webview.postMessage.
const char* const kIpcScript =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s=> "
    "window.chrome.webview.postMessage(s) }) });";

// Every call the recording layer should see while editor_builder() is created, in order:
// environment, controller options and controller, settings with each optional settings interface
// queried before its setter, subscriptions and scripts, the scheme filter, the first navigation
// and finally visibility, focus and bounds. EachStepFailingEndsTheCreation walks it to fail each
// step.
std::vector<std::string> editor_sequence() {
    return {
        "CreateCoreWebView2EnvironmentWithOptions(null,)",
        "Environment.QueryInterface(ICoreWebView2Environment10)",
        "Environment.CreateCoreWebView2ControllerOptions()",
        "ControllerOptions.put_IsInPrivateModeEnabled(false)",
        "Environment.CreateCoreWebView2ControllerWithOptions(window,options)",
        "Controller.get_CoreWebView2()",
        "Controller.QueryInterface(ICoreWebView2Controller2)",
        "CoreWebView2.get_Settings()",
        "Settings.put_IsStatusBarEnabled(false)",
        "Settings.put_AreDefaultContextMenusEnabled(true)",
        "Settings.put_IsZoomControlEnabled(false)",
        "Settings.put_AreDevToolsEnabled(false)",
        "Settings.put_IsScriptEnabled(true)",
        "Settings.QueryInterface(ICoreWebView2Settings5)",
        "Settings.put_IsPinchZoomEnabled(false)",
        "Settings.QueryInterface(ICoreWebView2Settings6)",
        "Settings.put_IsSwipeNavigationEnabled(false)",
        "Settings.QueryInterface(ICoreWebView2Settings9)",
        "Settings.put_IsNonClientRegionSupportEnabled(true)",
        "CoreWebView2.add_WindowCloseRequested()",
        std::string("CoreWebView2.AddScriptToExecuteOnDocumentCreated(") + kIpcScript + ")",
        "CoreWebView2.add_WebMessageReceived()",
        "CoreWebView2.QueryInterface(ICoreWebView2_22)",
        "CoreWebView2.AddWebResourceRequestedFilterWithRequestSourceKinds(http://kestrane.*,0,"
        "4294967295)",
        "CoreWebView2.add_WebResourceRequested()",
        "CoreWebView2.AddScriptToExecuteOnDocumentCreated(boot())",
        "CoreWebView2.Navigate(http://kestrane.localhost/)",
        "Controller.put_IsVisible(true)",
        "Controller.MoveFocus(0)",
        "Controller.put_Bounds(0,0,200,200)",
    };
}

// The whole list must match, so any call added, dropped or moved breaks this test. The options
// below pin what the environment is created with when the builder leaves them alone.
TEST_F(WebViewTest, EditorBuilderMakesTheCallsInOrder) {
    auto made = create(editor_builder());
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(rec::Recorder::get().calls(), editor_sequence());

    const auto options = rec::Recorder::get().environment_options();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->additional_browser_arguments,
              "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
              "--autoplay-policy=no-user-gesture-required");
    EXPECT_FALSE(options->are_browser_extensions_enabled);
    EXPECT_FALSE(options->language.empty());
    EXPECT_EQ(options->scroll_bar_style, 0);
    EXPECT_EQ(options->target_compatible_browser_version, "143.0.3650.58");
    EXPECT_FALSE(options->allow_single_sign_on_using_os_primary_account);
    EXPECT_FALSE(options->exclusive_user_data_folder_access);
    EXPECT_FALSE(options->is_custom_crash_reporting_enabled);
    EXPECT_TRUE(options->enable_tracking_prevention);
    EXPECT_EQ(options->channel_search_kind, 0);
    EXPECT_EQ(options->release_channels, 15);
    EXPECT_EQ(rec::Recorder::get().browser_executable_folder(), std::nullopt);
    // With no data folder in the builder, the user data folder is passed as empty text.
    EXPECT_EQ(rec::Recorder::get().user_data_folder(), "");

    // Only the close request, page messages and scheme requests are subscribed.
    auto web_view = rec::Recorder::get().web_view();
    ASSERT_TRUE(web_view);
    EXPECT_THAT(web_view->subscriptions(),
                ElementsAre("add_WindowCloseRequested", "add_WebMessageReceived",
                            "add_WebResourceRequested"));
    // The ipc script is added before the builder's own "boot()" script, matching the order of the
    // calls.
    EXPECT_THAT(web_view->document_created_scripts(), ElementsAre(kIpcScript, "boot()"));
}

// Every setting moves away from its default and is checked at its call. UserAgent and the
// accelerator-key setter appear here but not in the editor's sequence, so they are called only
// when set. Each handler adds its subscription in the order shown, and with no url the html goes
// through NavigateToString. visible and focused false give put_IsVisible(false), no MoveFocus and
// a hidden container.
TEST_F(WebViewTest, BuilderSettingsReachTheirCalls) {
    WebViewBuilder builder(std::filesystem::path("C:\\data\\Kestrane"));
    builder.devtools = true;
    builder.zoom_hotkeys_enabled = true;
    builder.back_forward_gestures = true;
    builder.javascript_disabled = true;
    builder.default_context_menus = false;
    builder.browser_accelerator_keys = false;
    builder.user_agent = "Agent/1";
    builder.incognito = true;
    builder.theme = Theme::Dark;
    builder.clipboard = true;
    builder.focused = false;
    builder.visible = false;
    builder.html = "<p>hi</p>";
    builder.browser_args = "--only-this";
    builder.scroll_bar_style = 1;
    builder.document_title_handler = [](std::string) {};
    builder.page_load_handler = [](PageLoadEvent, std::string) {};
    builder.navigation_handler = [](std::string) { return true; };
    builder.new_window_handler = [](std::string) { return true; };
    builder.download_started_handler = [](std::string, std::filesystem::path&) { return true; };
    auto made = create(std::move(builder));
    ASSERT_TRUE(made) << made.error().message();
    auto& recorder = rec::Recorder::get();
    // The data folder given to the builder reaches the environment as given.
    EXPECT_EQ(recorder.user_data_folder(), "C:\\data\\Kestrane");
    EXPECT_EQ(recorder.environment_options()->additional_browser_arguments, "--only-this");
    EXPECT_EQ(recorder.environment_options()->scroll_bar_style, 1);
    EXPECT_THAT(
        recorder.calls_starting_with("Settings.put"),
        ElementsAre(
            "Settings.put_IsStatusBarEnabled(false)",
            "Settings.put_AreDefaultContextMenusEnabled(false)",
            "Settings.put_IsZoomControlEnabled(true)", "Settings.put_AreDevToolsEnabled(true)",
            "Settings.put_IsScriptEnabled(false)", "Settings.put_UserAgent(Agent/1)",
            "Settings.put_AreBrowserAcceleratorKeysEnabled(false)",
            "Settings.put_IsPinchZoomEnabled(true)", "Settings.put_IsSwipeNavigationEnabled(true)",
            "Settings.put_IsNonClientRegionSupportEnabled(true)"));
    EXPECT_THAT(recorder.calls_starting_with("ControllerOptions."),
                ElementsAre("ControllerOptions.put_IsInPrivateModeEnabled(true)"));
    EXPECT_THAT(recorder.calls_starting_with("Profile."),
                ElementsAre("Profile.put_PreferredColorScheme(2)"));
    EXPECT_THAT(
        recorder.web_view()->subscriptions(),
        ElementsAre("add_WindowCloseRequested", "add_DocumentTitleChanged", "add_ContentLoading",
                    "add_NavigationCompleted", "add_NavigationStarting", "add_NewWindowRequested",
                    "add_DownloadStarting", "add_WebMessageReceived", "add_PermissionRequested"));
    EXPECT_THAT(recorder.calls_starting_with("CoreWebView2.Navigate"),
                ElementsAre("CoreWebView2.NavigateToString(<p>hi</p>)"));
    EXPECT_THAT(recorder.calls_starting_with("Controller.put_IsVisible"),
                ElementsAre("Controller.put_IsVisible(false)"));
    EXPECT_TRUE(recorder.calls_starting_with("Controller.MoveFocus").empty());
    EXPECT_FALSE(::IsWindowVisible(static_cast<HWND>((*made)->window())));
}

// Read by fake_is_windows_7, which the background test installs as the is_windows_7 entry so each
// case can choose the system version.
bool g_windows_7 = false;
bool fake_is_windows_7() {
    return g_windows_7;
}

// The colour reaches both the controller options and the controller as alpha, red, green, blue;
// any nonzero alpha becomes 255, so Rgba{1,2,3,4} gives (255,1,2,3), while zero stays 0.
// Transparent sends all zeros whatever the colour. On Windows 7 a zero alpha stays 0 in the
// options but becomes 255 on the controller, and a transparent page gets no controller call at
// all.
TEST_F(WebViewTest, BackgroundColours) {
    win32::functions().is_windows_7 = &fake_is_windows_7;
    struct Case {
        const char* name;
        bool windows_7;
        bool transparent;
        std::optional<Rgba> colour;
        std::vector<std::string> option_calls;
        std::vector<std::string> controller_calls;
    };
    const std::vector<Case> cases = {
        {"none", false, false, std::nullopt, {}, {}},
        {"opaque colour",
         false,
         false,
         Rgba{1, 2, 3, 4},
         {"ControllerOptions.put_DefaultBackgroundColor(255,1,2,3)"},
         {"Controller.put_DefaultBackgroundColor(255,1,2,3)"}},
        {"colour with zero alpha",
         false,
         false,
         Rgba{1, 2, 3, 0},
         {"ControllerOptions.put_DefaultBackgroundColor(0,1,2,3)"},
         {"Controller.put_DefaultBackgroundColor(0,1,2,3)"}},
        {"transparent wins",
         false,
         true,
         Rgba{1, 2, 3, 4},
         {"ControllerOptions.put_DefaultBackgroundColor(0,0,0,0)"},
         {"Controller.put_DefaultBackgroundColor(0,0,0,0)"}},
        // Windows 7 cannot show a transparent page.
        {"zero alpha on Windows 7",
         true,
         false,
         Rgba{1, 2, 3, 0},
         {"ControllerOptions.put_DefaultBackgroundColor(0,1,2,3)"},
         {"Controller.put_DefaultBackgroundColor(255,1,2,3)"}},
        {"transparent on Windows 7",
         true,
         true,
         std::nullopt,
         {"ControllerOptions.put_DefaultBackgroundColor(0,0,0,0)"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_windows_7 = c.windows_7;
        // Reset per case, so each expectation sees only the calls of that case's creation.
        rec::Recorder::get().reset();
        WebViewBuilder builder;
        builder.transparent = c.transparent;
        builder.background_color = c.colour;
        auto made = create(std::move(builder));
        ASSERT_TRUE(made) << made.error().message();
        EXPECT_EQ(rec::Recorder::get().calls_starting_with(
                      "ControllerOptions.put_DefaultBackgroundColor"),
                  c.option_calls);
        EXPECT_EQ(rec::Recorder::get().calls_starting_with("Controller.put_DefaultBackgroundColor"),
                  c.controller_calls);
    }
}

// Every step of the editor's creation failing in turn: the creation fails
// with the step's code, leaves no container behind and keeps no browser object.
TEST_F(WebViewTest, EachStepFailingEndsTheCreation) {
    // kFail appears in the message as 0x80004005.
    const webview2::HResult code = webview2::kFail;
    for (const std::string& line : editor_sequence()) {
        // The member is the line up to its first bracket, so "Settings.put_IsScriptEnabled(true)"
        // fails "Settings.put_IsScriptEnabled" whatever its arguments.
        const std::string member = line.substr(0, line.find('('));
        if (member.ends_with("QueryInterface"))
            continue;  // a failing query is covered by the withheld interfaces
        SCOPED_TRACE(line);
        rec::Recorder::get().reset();
        rec::Recorder::get().fail(member, code);
        auto made = create(editor_builder());
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().kind(), HostError::Kind::WebView2Error);
        EXPECT_THAT(made.error().message(), HasSubstr("WebView2 error: 0x80004005"));
        // No child of the parent means the container was destroyed; no live objects means every
        // recorded browser object was released.
        EXPECT_EQ(child_count(parent_), 0);
        EXPECT_EQ(rec::live_objects(), 0);
        if (member == "Controller.put_Bounds") {
            // The final placement drops the whole web view, closing it first.
            EXPECT_FALSE(rec::Recorder::get().calls_starting_with("Controller.Close").empty());
        }
    }
}

// Here each call starts successfully but its completion delivers kAbort, shown as 0x80004004, so
// the failure is found only after the wait; the creation must still fail and leave no container or
// object behind.
TEST_F(WebViewTest, FailingCompletionsEndTheCreation) {
    for (const char* member : {"CreateCoreWebView2EnvironmentWithOptions",
                               "Environment.CreateCoreWebView2ControllerWithOptions",
                               "CoreWebView2.AddScriptToExecuteOnDocumentCreated"}) {
        SCOPED_TRACE(member);
        rec::Recorder::get().reset();
        rec::Recorder::get().fail_completion(member, webview2::kAbort);
        auto made = create(editor_builder());
        ASSERT_FALSE(made);
        EXPECT_THAT(made.error().message(), HasSubstr("WebView2 error: 0x80004004"));
        EXPECT_EQ(child_count(parent_), 0);
        EXPECT_EQ(rec::live_objects(), 0);
    }
}

// The replaced call sets a Win32 error before failing, and the creation reports it as an HRESULT:
// ERROR_NOT_ENOUGH_MEMORY (8) becomes 0x80070008. The window fails before any browser call, so
// nothing is recorded.
TEST_F(WebViewTest, FailingWindowCallsEndTheCreation) {
    win32::functions().create_window_ex = [](DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int,
                                             HWND, HMENU, HINSTANCE, LPVOID) -> HWND {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    };
    auto made = create(editor_builder());
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error().message(), HasSubstr("WebView2 error: 0x80070008"));
    EXPECT_TRUE(rec::Recorder::get().calls().empty());

    // The saved table is put back before each next replacement, so only one window call fails at a
    // time; these later failures must still leave no child window.
    win32::functions() = saved_functions_;
    win32::functions().set_window_pos = [](HWND, HWND, int, int, int, int, UINT) -> BOOL {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    made = create(editor_builder());
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error().message(), HasSubstr("WebView2 error: 0x80070005"));
    EXPECT_EQ(child_count(parent_), 0);

    win32::functions() = saved_functions_;
    win32::functions().set_window_subclass = [](HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR) -> BOOL {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    made = create(editor_builder());
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error().message(), HasSubstr("WebView2 error: 0x80070005"));
    EXPECT_EQ(child_count(parent_), 0);
    EXPECT_EQ(rec::live_objects(), 0);
}

// A withheld interface answers its query with E_NOINTERFACE, shown as 0x80004002. An optional one
// makes the creation fall back or skip that one call and go on, which "present" checks by a later
// call made exactly once; Controller2, and the newer web view or environment when downloads or
// headers are asked for, end the creation with no container left.
TEST_F(WebViewTest, WithheldInterfaces) {
    struct Case {
        const char* name;
        Interface withheld;
        std::function<void(WebViewBuilder&)> configure;
        bool succeeds;
        const char* absent;   // a call that must not happen
        const char* present;  // a call that must happen instead (or null)
    };
    const std::vector<Case> cases = {
        {"old environment", Interface::Environment10, nullptr, true,
         "Environment.CreateCoreWebView2ControllerWithOptions",
         "Environment.CreateCoreWebView2Controller(window)"},
        {"options without colour", Interface::ControllerOptions3,
         [](WebViewBuilder& b) {
             b.background_color = Rgba{1, 2, 3, 4};
         },
         true, "ControllerOptions.put_DefaultBackgroundColor",
         "Controller.put_DefaultBackgroundColor"},
        {"no profile for the theme", Interface::CoreWebView2_13,
         [](WebViewBuilder& b) { b.theme = Theme::Light; }, true, "Profile.", nullptr},
        {"no user agent setting", Interface::Settings2,
         [](WebViewBuilder& b) { b.user_agent = "x"; }, true, "Settings.put_UserAgent", nullptr},
        {"no accelerator key setting", Interface::Settings3,
         [](WebViewBuilder& b) { b.browser_accelerator_keys = false; }, true,
         "Settings.put_AreBrowserAcceleratorKeysEnabled", nullptr},
        {"no pinch zoom setting", Interface::Settings5, nullptr, true,
         "Settings.put_IsPinchZoomEnabled", "Settings.put_IsSwipeNavigationEnabled"},
        {"no swipe setting", Interface::Settings6, nullptr, true,
         "Settings.put_IsSwipeNavigationEnabled", "Settings.put_IsNonClientRegionSupportEnabled"},
        {"no non-client setting", Interface::Settings9, nullptr, true,
         "Settings.put_IsNonClientRegionSupportEnabled", "CoreWebView2.add_WindowCloseRequested"},
        {"filters without source kinds", Interface::CoreWebView2_22, nullptr, true,
         "CoreWebView2.AddWebResourceRequestedFilterWithRequestSourceKinds",
         "CoreWebView2.AddWebResourceRequestedFilter(http://kestrane.*,0)"},
        {"no controller background", Interface::Controller2, nullptr, false, "Settings.", nullptr},
        {"downloads need the newer web view", Interface::CoreWebView2_4,
         [](WebViewBuilder& b) {
             b.download_started_handler = [](std::string, std::filesystem::path&) { return true; };
         },
         false, "CoreWebView2.add_DownloadStarting", nullptr},
        {"headers need the newer environment", Interface::Environment2,
         [](WebViewBuilder& b) {
             b.headers = HeaderList{{"X-A", "1"}};
         },
         false, "CoreWebView2.NavigateWithWebResourceRequest", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec::Recorder::get().reset();
        rec::Recorder::get().withhold(c.withheld);
        WebViewBuilder builder = editor_builder();
        if (c.configure)
            c.configure(builder);
        auto made = create(std::move(builder));
        // A failing case must also name the refused interface in its message and leave no
        // container.
        EXPECT_EQ(made.has_value(), c.succeeds);
        if (!made) {
            EXPECT_THAT(made.error().message(), HasSubstr("0x80004002"));
            EXPECT_EQ(child_count(parent_), 0);
        }
        // An empty result for the prefix shows the call never happened, with any arguments.
        EXPECT_TRUE(rec::Recorder::get().calls_starting_with(c.absent).empty());
        if (c.present) {
            EXPECT_EQ(rec::Recorder::get().calls_starting_with(c.present).size(), 1u);
        }
    }
}

// The theme reaches the profile as a colour scheme value: Dark 2, Light 1, System 0; System is
// sent too rather than left out.
TEST_F(WebViewTest, ThemeValues) {
    for (auto [theme, value] : {std::pair{Theme::Dark, "2"}, std::pair{Theme::Light, "1"},
                                std::pair{Theme::System, "0"}}) {
        rec::Recorder::get().reset();
        WebViewBuilder builder;
        builder.theme = theme;
        ASSERT_TRUE(create(std::move(builder)));
        EXPECT_THAT(rec::Recorder::get().calls_starting_with("Profile."),
                    ElementsAre(std::string("Profile.put_PreferredColorScheme(") + value + ")"));
    }
    // A theme call answering E_NOINTERFACE skips the step; another failure ends the set-up.
    rec::Recorder::get().reset();
    rec::Recorder::get().fail("Profile.put_PreferredColorScheme", webview2::kNoInterface);
    WebViewBuilder skipped;
    skipped.theme = Theme::Dark;
    EXPECT_TRUE(create(std::move(skipped)));
    rec::Recorder::get().reset();
    // Failing to get the profile ends the creation, unlike E_NOINTERFACE on the put itself.
    rec::Recorder::get().fail("CoreWebView2.get_Profile", webview2::kFail);
    WebViewBuilder failing;
    failing.theme = Theme::Dark;
    EXPECT_FALSE(create(std::move(failing)));
}

// E_INVALIDARG from the first focus move is ignored and the creation goes on; any other failure,
// here E_UNEXPECTED shown as 0x8000FFFF, ends it.
TEST_F(WebViewTest, InitialFocusRefusedWithInvalidArgIsIgnored) {
    rec::Recorder::get().fail("Controller.MoveFocus", webview2::kInvalidArg);
    auto made = create(editor_builder());
    ASSERT_TRUE(made) << made.error().message();
    // The web view still works.
    EXPECT_TRUE((*made)->evaluate_script("1"));

    rec::Recorder::get().reset();
    rec::Recorder::get().fail("Controller.MoveFocus", webview2::kUnexpected);
    auto refused = create(editor_builder());
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("0x8000FFFF"));
}

TEST_F(WebViewTest, FirstNavigation) {
    struct Case {
        const char* name;
        std::function<void(WebViewBuilder&)> configure;
        std::vector<std::string> navigations;
    };
    const std::vector<Case> cases = {
        {"custom scheme over http", nullptr, {"CoreWebView2.Navigate(http://kestrane.localhost/)"}},
        {"custom scheme over https",
         [](WebViewBuilder& b) { b.https_scheme = true; },
         {"CoreWebView2.Navigate(https://kestrane.localhost/)"}},
        {"another scheme unchanged",
         [](WebViewBuilder& b) { b.url = "https://example.com/kestrane://x"; },
         {"CoreWebView2.Navigate(https://example.com/kestrane://x)"}},
        {"a scheme that is only a prefix of a registered one",
         [](WebViewBuilder& b) { b.url = "kestran://localhost/"; },
         {"CoreWebView2.Navigate(kestran://localhost/)"}},
        {"url wins over html",
         [](WebViewBuilder& b) { b.html = "<p>"; },
         {"CoreWebView2.Navigate(http://kestrane.localhost/)"}},
        {"html only",
         [](WebViewBuilder& b) {
             b.url.reset();
             b.html = "<p>x</p>";
         },
         {"CoreWebView2.NavigateToString(<p>x</p>)"}},
        {"nothing", [](WebViewBuilder& b) { b.url.reset(); }, {}},
        {"with headers",
         [](WebViewBuilder& b) {
             // Being the last case, this one's request is checked after the loop: the line with a
             // newline in its value is dropped, names are lower-cased ("X-One" becomes "x-one")
             // and each kept line ends with a newline.
             b.headers = HeaderList{{"X-One", "1"}, {"Bad", "a\nb"}, {"x-two", "2"}};
         },
         {"CoreWebView2.NavigateWithWebResourceRequest(http://kestrane.localhost/)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec::Recorder::get().reset();
        WebViewBuilder builder = editor_builder();
        if (c.configure)
            c.configure(builder);
        auto made = create(std::move(builder));
        ASSERT_TRUE(made) << made.error().message();
        EXPECT_EQ(rec::Recorder::get().calls_starting_with("CoreWebView2.Navigate"), c.navigations);
    }
    // The request carried the header lines that may be sent.
    EXPECT_THAT(rec::Recorder::get().calls_starting_with("Environment.CreateWebResourceRequest"),
                ElementsAre("Environment.CreateWebResourceRequest(http://kestrane.localhost/,GET,"
                            "null,x-one: 1\nx-two: 2\n)"));
}

// With no custom protocols the creation adds no filter and no resource subscription, navigates the
// url unmapped and installs no exec subclass; the editor's builder with its schemes installs the
// subclass under kExecSubclassId, checked through GetWindowSubclass.
TEST_F(WebViewTest, WithoutCustomSchemesNoFilterOrSubclass) {
    WebViewBuilder builder = editor_builder();
    builder.custom_protocols.clear();
    auto made = create(std::move(builder));
    ASSERT_TRUE(made);
    EXPECT_TRUE(rec::Recorder::get().calls_starting_with("CoreWebView2.AddWebResource").empty());
    EXPECT_TRUE(
        rec::Recorder::get().calls_starting_with("CoreWebView2.add_WebResourceRequested").empty());
    // Not navigated as a custom scheme either.
    EXPECT_THAT(rec::Recorder::get().calls_starting_with("CoreWebView2.Navigate"),
                ElementsAre("CoreWebView2.Navigate(kestrane://localhost/)"));
    // GetWindowSubclass is exported by ordinal only.
    using GetWindowSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR*);
    const auto get_window_subclass = reinterpret_cast<GetWindowSubclassFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::LoadLibraryW(L"comctl32.dll"), reinterpret_cast<LPCSTR>(411))));
    // The export must be found for the subclass checks below to mean anything.
    ASSERT_NE(get_window_subclass, nullptr);
    DWORD_PTR data = 0;
    EXPECT_FALSE(get_window_subclass(static_cast<HWND>((*made)->window()),
                                     win32::exec_message_subclass_proc, win32::kExecSubclassId,
                                     &data));
    auto with_schemes = create(editor_builder());
    ASSERT_TRUE(with_schemes);
    EXPECT_TRUE(get_window_subclass(static_cast<HWND>((*with_schemes)->window()),
                                    win32::exec_message_subclass_proc, win32::kExecSubclassId,
                                    &data));
}

// An error recorded on the builder, here a duplicate protocol, is reported before any window or
// browser call; an unsupported parent kind is refused likewise, with no child window made.
TEST_F(WebViewTest, EarlyFailuresCreateNothing) {
    WebViewBuilder builder = editor_builder();
    builder.pending_error = HostError::duplicate_custom_protocol("kestrane");
    auto made = create(std::move(builder));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(),
              "Duplicate custom protocol 'kestrane' registered on the WebViewBuilder");
    EXPECT_EQ(child_count(parent_), 0);
    EXPECT_TRUE(rec::Recorder::get().calls().empty());

    made = WebView::create_as_child(editor_builder(),
                                    ParentWindow{ParentWindow::Kind::Other, parent_});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "the window handle kind is not supported");
    EXPECT_EQ(child_count(parent_), 0);
}

// Without an id the web view's id is the container handle's value in decimal; a given id is used
// as is. Both containers share the one class name that container_window_class_name makes for the
// process.
TEST_F(WebViewTest, IdsAndASecondWebView) {
    auto first = create(editor_builder());
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)->id(), std::to_string(reinterpret_cast<std::intptr_t>((*first)->window())));
    WebViewBuilder named = editor_builder();
    named.id = "editor";
    auto second = create(std::move(named));
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ((*second)->id(), "editor");
    wchar_t first_class[256] = {};
    wchar_t second_class[256] = {};
    ::GetClassNameW(static_cast<HWND>((*first)->window()), first_class, 256);
    ::GetClassNameW(static_cast<HWND>((*second)->window()), second_class, 256);
    EXPECT_EQ(std::wstring(first_class), std::wstring(second_class));
    EXPECT_EQ(std::wstring(first_class), container_window_class_name());
    EXPECT_EQ(std::wstring(first_class).rfind(L"Kestrane WebView container ", 0), 0u);
}

// Each page message reaches the ipc handler as a request whose uri is the page's source and whose
// body is the message text. A message raised with the third argument false is answered
// E_INVALIDARG and never reaches the handler, so only one message is recorded.
TEST_F(WebViewTest, PageEventsReachTheBuilderHandlers) {
    std::vector<std::string> messages;
    WebViewBuilder builder = editor_builder();
    builder.ipc_handler = [&](ProtocolRequest request) {
        messages.push_back(request.uri().text() + " " +
                           std::string(request.body().begin(), request.body().end()));
    };
    auto made = create(std::move(builder));
    ASSERT_TRUE(made);
    auto page = rec::Recorder::get().web_view();
    EXPECT_EQ(page->raise_web_message("http://kestrane.localhost/", "{\"cmd\":1}"), webview2::kOk);
    EXPECT_EQ(page->raise_web_message("http://kestrane.localhost/", "{}", false),
              webview2::kInvalidArg);
    EXPECT_THAT(messages, ElementsAre("http://kestrane.localhost/ {\"cmd\":1}"));

    // The page closing itself removes the container, not the host's window.
    const HWND container = static_cast<HWND>((*made)->window());
    // The close request destroys the container only; the parent stays, so the host's window
    // outlives the page closing itself.
    EXPECT_EQ(page->raise_window_close_requested(), webview2::kOk);
    EXPECT_FALSE(::IsWindow(container));
    EXPECT_TRUE(::IsWindow(parent_));
}

}  // namespace
}  // namespace kestrane::webview_host::testing

// Operations on a built web view, its destruction, the container's window
// procedures, the exec message, and the waits of a creation.

#include <gmock/gmock.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "kelvra_log/log.hpp"

#include "web_view_test_support.hpp"

namespace kestrane::webview_host::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Returns the window's rectangle in its parent's client coordinates. MapWindowPoints converts the
// RECT as its two corner POINTs.
RECT rect_in_parent(HWND window) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Logical bounds are scaled by dpi/96 and rounded. At 120 DPI, x = 10 × 1.25 = 12.5, which becomes
// 13, and 300 × 1.25 gives 375. At 144 DPI every value is multiplied by 1.5.
TEST_F(WebViewTest, BoundsAtEachScale) {
    struct Case {
        UINT dpi;
        PixelRect expected;
    };
    const Case cases[] = {
        {96, {10, 20, 300, 200}}, {120, {13, 25, 375, 250}}, {144, {15, 30, 450, 300}}};
    const WebViewBounds logical{LogicalPosition{10, 20}, LogicalSize{300, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        rec::Recorder::get().reset();
        g_test_dpi = c.dpi;
        WebViewBuilder builder = editor_builder();
        builder.bounds = logical;
        auto made = create(std::move(builder));
        ASSERT_TRUE(made) << made.error().message();
        const HWND container = static_cast<HWND>((*made)->window());
        RECT rect = rect_in_parent(container);
        EXPECT_EQ(rect.left, c.expected.x);
        EXPECT_EQ(rect.top, c.expected.y);
        EXPECT_EQ(rect.right - rect.left, c.expected.width);
        EXPECT_EQ(rect.bottom - rect.top, c.expected.height);
        // The browser is placed at 0,0 in the container's own coordinates, sized to the container.
        EXPECT_EQ(rec::Recorder::get().controller()->bounds(),
                  (webview2::Rect{0, 0, c.expected.width, c.expected.height}));

        // A later resize scales the same way.
        ASSERT_TRUE((*made)->set_bounds({LogicalPosition{0, 0}, LogicalSize{100, 50}}));
        rect = rect_in_parent(container);
        // The expected size follows the same rule: 100 × 120 / 96 = 125 at 120 DPI. `std::lround`
        // rounds halves away from zero.
        EXPECT_EQ(rect.right - rect.left, static_cast<LONG>(std::lround(100 * c.dpi / 96.0)));
        EXPECT_EQ(rect.bottom - rect.top, static_cast<LONG>(std::lround(50 * c.dpi / 96.0)));
    }
}

TEST_F(WebViewTest, SetBoundsFailures) {
    auto made = create(editor_builder());
    ASSERT_TRUE(made);
    const HWND container = static_cast<HWND>((*made)->window());
    const RECT before = rect_in_parent(container);

    // A refused controller resize leaves the window where it is.
    rec::Recorder::get().fail("Controller.put_Bounds", webview2::kFail);
    auto moved = (*made)->set_bounds({PhysicalPosition{5, 5}, PhysicalSize{50, 50}});
    ASSERT_FALSE(moved);
    EXPECT_THAT(moved.error().message(), HasSubstr("WebView2 error: 0x80004005"));
    const RECT after = rect_in_parent(container);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.right, before.right);

    // The window move fails with ERROR_INVALID_WINDOW_HANDLE in the last error. The error text
    // must carry that Win32 code as an HRESULT.
    win32::functions().set_window_pos = [](HWND, HWND, int, int, int, int, UINT) -> BOOL {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    };
    moved = (*made)->set_bounds({PhysicalPosition{5, 5}, PhysicalSize{50, 50}});
    ASSERT_FALSE(moved);
    EXPECT_THAT(moved.error().message(), HasSubstr("0x80070578"));

    // Still usable.
    win32::functions() = saved_functions_;
    // A width of 4000000000 does not fit the controller's signed rectangle, so it is clamped to
    // INT_MAX, 2147483647, rather than wrapping.
    EXPECT_TRUE((*made)->set_bounds({PhysicalPosition{5, 5}, PhysicalSize{4000000000u, 50}}));
    EXPECT_EQ(rec::Recorder::get().controller()->bounds(), (webview2::Rect{0, 0, 2147483647, 50}));
}

UINT WINAPI zero_dpi(HWND) {
    return 0;
}
HRESULT WINAPI monitor_dpi_144(HMONITOR, int, UINT* x, UINT* y) {
    *x = 144;
    *y = 144;
    return S_OK;
}
HRESULT WINAPI monitor_dpi_fails(HMONITOR, int, UINT*, UINT*) {
    return E_FAIL;
}

// Steps through the DPI lookup. A window answer of 0 gives 96. With no window function, the
// monitor answer of 144 is used. A failing monitor lookup gives 96. With neither function, the
// value comes from another path and is at least 96.
TEST_F(WebViewTest, DpiChain) {
    auto& dpi = win32::dpi_functions();
    dpi.get_dpi_for_window = &zero_dpi;
    EXPECT_EQ(window_dpi(parent_), 96u);
    dpi.get_dpi_for_window = nullptr;
    dpi.get_dpi_for_monitor = &monitor_dpi_144;
    EXPECT_EQ(window_dpi(parent_), 144u);
    dpi.get_dpi_for_monitor = &monitor_dpi_fails;
    EXPECT_EQ(window_dpi(parent_), 96u);
    dpi.get_dpi_for_monitor = nullptr;
    const UINT from_device = window_dpi(parent_);
    EXPECT_GE(from_device, 96u);
    // The real lookups find the system's functions.
    win32::dpi_functions() = saved_dpi_;
    EXPECT_GE(window_dpi(parent_), 96u);
    // `load_system_function` returns null both for a missing export and for a library that cannot
    // be found.
    EXPECT_NE(win32::load_system_function(L"user32.dll", "GetWindowTextW"), nullptr);
    EXPECT_EQ(win32::load_system_function(L"user32.dll", "NoSuchFunction"), nullptr);
    EXPECT_EQ(win32::load_system_function(L"no-such-library.dll", "GetDpiForWindow"), nullptr);
}

// Setting focus on the container hands it on to the browser window, while `focus()` must leave the
// focus on the parent.
TEST_F(WebViewTest, FocusGoesToTheParentAndTheContainerPassesItOn) {
    ::SetForegroundWindow(parent_);
    ::SetActiveWindow(parent_);
    auto made = create(editor_builder());
    ASSERT_TRUE(made);
    const HWND container = static_cast<HWND>((*made)->window());
    const HWND browser = static_cast<HWND>(rec::Recorder::get().controller()->browser_window());
    ASSERT_NE(browser, nullptr);

    ::SetFocus(container);
    EXPECT_EQ(::GetFocus(), browser);
    ASSERT_TRUE((*made)->focus());
    EXPECT_EQ(::GetFocus(), parent_);

    // Before the browser has made its window, the container keeps the focus.
    rec::Recorder::get().reset();
    // When the recorded controller makes no browser window, the container has nobody to pass focus
    // to and keeps it.
    rec::Recorder::get().set_controller_makes_window(false);
    auto bare = create(editor_builder());
    ASSERT_TRUE(bare);
    const HWND bare_container = static_cast<HWND>((*bare)->window());
    ::SetFocus(bare_container);
    EXPECT_EQ(::GetFocus(), bare_container);

    // The focus call fails with ERROR_ACCESS_DENIED as the last error. `focus()` reports that code
    // as an HRESULT.
    win32::functions().set_focus = [](HWND) -> HWND {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    };
    auto refused = (*bare)->focus();
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("0x80070005"));
}

// `evaluate_script` succeeds once the call queues the script. A later failing completion, such as
// a script that threw, is not reported back. Scripts are recorded in call order, including
// non-ASCII text.
TEST_F(WebViewTest, EvaluateScriptQueuesWithoutWaiting) {
    auto made = create(editor_builder());
    ASSERT_TRUE(made);
    // A script whose completion reports a failure (it threw in the page) still succeeds.
    rec::Recorder::get().fail_completion("CoreWebView2.ExecuteScript", webview2::kFail);
    EXPECT_TRUE((*made)->evaluate_script("throw new Error('x')"));
    EXPECT_TRUE((*made)->evaluate_script("window.ü = 1"));
    EXPECT_THAT(rec::Recorder::get().web_view()->executed_scripts(),
                ElementsAre("throw new Error('x')", "window.ü = 1"));
    // A failure of the call itself is returned as an error with its HRESULT.
    rec::Recorder::get().fail("CoreWebView2.ExecuteScript", webview2::kUnexpected);
    auto refused = (*made)->evaluate_script("x");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("WebView2 error: 0x8000FFFF"));
    // Runs any completions still queued, so they do not carry over into `TearDown`.
    pump_pending();
}

// A failing Close does not stop teardown. Close is the only recorded controller call, the
// container is destroyed, the parent survives, and no recorded objects remain alive.
TEST_F(WebViewTest, DestructionClosesDestroysAndReleasesEvenWhenCloseFails) {
    auto made = create(editor_builder());
    ASSERT_TRUE(made);
    const HWND container = static_cast<HWND>((*made)->window());
    rec::Recorder::get().clear_calls();
    rec::Recorder::get().fail("Controller.Close", webview2::kFail);
    made->reset();
    EXPECT_THAT(rec::Recorder::get().calls(), ElementsAre("Controller.Close()"));
    EXPECT_FALSE(::IsWindow(container));
    EXPECT_TRUE(::IsWindow(parent_));
    EXPECT_EQ(rec::live_objects(), 0);
}

// Counts its own destruction, so a test can see exactly when the last shared copy held by a
// closure is freed. Copying is deleted so the count stays tied to the one object.
struct Counted {
    explicit Counted(std::atomic<int>* freed) : freed_(freed) {}
    Counted(const Counted&) = delete;
    ~Counted() { freed_->fetch_add(1); }
    std::atomic<int>* freed_;
};

// The message id must be non-zero and the same on every call, so poster and receiver agree on it.
TEST_F(WebViewTest, ExecMessagesRunOnceAndAreFreedOnce) {
    auto made = create(editor_builder());
    ASSERT_TRUE(made);
    const HWND container = static_cast<HWND>((*made)->window());
    EXPECT_NE(main_thread_exec_message(), 0u);
    EXPECT_EQ(main_thread_exec_message(), main_thread_exec_message());

    std::atomic<int> runs{0};
    std::atomic<int> freed{0};
    std::atomic<DWORD> ran_on{0};
    // The poster thread's own `counted` dies when the thread ends. After the join, the closure
    // holds the only reference, so `freed` reaching 1 means the closure itself was destroyed after
    // it ran.
    std::thread poster([&] {
        auto counted = std::make_shared<Counted>(&freed);
        EXPECT_TRUE(post_exec_message(container, [&runs, &ran_on, counted] {
            runs.fetch_add(1);
            ran_on = ::GetCurrentThreadId();
        }));
    });
    poster.join();
    ASSERT_TRUE(pump_until([&] { return freed.load() == 1; }));
    pump_pending();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(freed.load(), 1);
    // The closure must have run on the thread that owns the container, not on the poster.
    EXPECT_EQ(ran_on.load(), ::GetCurrentThreadId());

    // Messages of other ids pass through the subclass unchanged.
    EXPECT_EQ(::SendMessageW(container, WM_GETTEXTLENGTH, 0, 0), 0);

    // A post to a window that is gone fails and frees its closure unrun.
    made->reset();
    auto counted = std::make_shared<Counted>(&freed);
    EXPECT_FALSE(post_exec_message(container, [&runs, counted] { runs.fetch_add(1); }));
    counted.reset();
    EXPECT_EQ(freed.load(), 2);
    EXPECT_EQ(runs.load(), 1);
}

// A closure that throws is logged; the window procedure goes on and later
// closures still run.
TEST_F(WebViewTest, AThrowingExecClosureIsLoggedAndFreed) {
    // The throwing closure holds the only remaining reference to `counted` after the reset.
    // `freed` equal to 1 therefore shows it was freed even though it threw.
    auto made = create(editor_builder());
    ASSERT_TRUE(made);
    const HWND container = static_cast<HWND>((*made)->window());
    log::Capture capture;
    std::atomic<int> freed{0};
    bool after = false;
    auto counted = std::make_shared<Counted>(&freed);
    ASSERT_TRUE(post_exec_message(container, [counted] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(post_exec_message(container, [&after] { after = true; }));
    counted.reset();
    ASSERT_TRUE(pump_until([&] { return after; }));
    EXPECT_EQ(freed.load(), 1);
    EXPECT_TRUE(capture.contains(log::Level::Error, "exec message callback failed: boom"));
}

// A closure posted while the container is being destroyed, after it has
// looked at its queue for the last time, is refused and freed rather than
// left in a queue the system discards with the window.
LRESULT CALLBACK post_during_destruction(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                         UINT_PTR id, DWORD_PTR data) {
    // The post happens from another thread during WM_NCDESTROY and is joined. This forces it to
    // land after the exec subclass's final queue check. The hook then removes itself before
    // handing the message on.
    if (message == WM_NCDESTROY) {
        auto* freed = reinterpret_cast<std::atomic<int>*>(data);
        std::thread poster([window, freed] {
            auto counted = std::make_shared<Counted>(freed);
            (void)post_exec_message(window, [counted] { ADD_FAILURE() << "ran after the window"; });
        });
        poster.join();
        ::RemoveWindowSubclass(window, post_during_destruction, id);
    }
    return ::DefSubclassProc(window, message, wparam, lparam);
}

// The hook fires while the web view is being wired up. It finds the container through the
// controller's parent and subclasses it, passing the counter's address as the subclass data.
TEST_F(WebViewTest, AClosurePostedAfterTheContainersLastDrainIsFreed) {
    std::atomic<int> freed{0};
    // Installed before the exec subclass, so it sees WM_NCDESTROY after it.
    rec::Recorder::get().on_call("CoreWebView2.add_WebResourceRequested", [&freed] {
        const HWND container = static_cast<HWND>(rec::Recorder::get().controller()->parent());
        ::SetWindowSubclass(container, post_during_destruction, 77,
                            reinterpret_cast<DWORD_PTR>(&freed));
    });
    auto made = create(editor_builder());
    ASSERT_TRUE(made);
    made->reset();
    pump_pending();
    // The refused closure must have been freed, and it must not have run, which the closure's
    // ADD_FAILURE would report.
    EXPECT_EQ(freed.load(), 1);
}

std::vector<HWND> g_destroyed;
// Records each handle passed to the destroy hook before destroying it, so the test can tell
// whether the web view asked to destroy its container.
BOOL WINAPI recording_destroy_window(HWND window) {
    g_destroyed.push_back(window);
    return ::DestroyWindow(window);
}

// After the page's window.close() the container is gone: placing the web
// view does nothing and fails nothing, and its destruction leaves the dead
// handle (which may name another window by then) alone.
TEST_F(WebViewTest, AfterThePageClosesItsWindowBoundsDoNothingAndTheHandleIsNotDestroyedAgain) {
    g_destroyed.clear();
    win32::functions().destroy_window = &recording_destroy_window;
    auto closed = create(editor_builder());
    ASSERT_TRUE(closed);
    const HWND first = static_cast<HWND>((*closed)->window());
    EXPECT_TRUE((*closed)->container_alive());
    // The page's close request destroys the container at once, and `container_alive()` follows it.
    EXPECT_EQ(rec::Recorder::get().web_view()->raise_window_close_requested(), webview2::kOk);
    EXPECT_FALSE(::IsWindow(first));
    EXPECT_FALSE((*closed)->container_alive());
    rec::Recorder::get().clear_calls();
    // `set_bounds` is run twice on the dead container. Both succeed without any controller bounds
    // call, and `focus()` also succeeds.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE((*closed)->set_bounds({PhysicalPosition{0, 0}, PhysicalSize{300, 200}}));
    EXPECT_TRUE(rec::Recorder::get().calls_starting_with("Controller.put_Bounds").empty());
    EXPECT_TRUE((*closed)->focus());
    closed->reset();
    // The handle was never passed to the destroy hook again, and the recorded objects are still
    // released.
    EXPECT_TRUE(g_destroyed.empty());
    EXPECT_TRUE(::IsWindow(parent_));
    EXPECT_EQ(rec::live_objects(), 0);

    // Without the page closing it, destruction destroys the container once.
    auto open = create(editor_builder());
    ASSERT_TRUE(open);
    const HWND second = static_cast<HWND>((*open)->window());
    open->reset();
    // In the normal case, the destroy hook sees the container exactly once.
    EXPECT_THAT(g_destroyed, ElementsAre(second));
    EXPECT_FALSE(::IsWindow(second));
}

// The waits of a creation: the thread's quit message and thread messages
// are given back, and a destroyed parent or a set cancel token ends the wait.
TEST_F(WebViewTest, QuitDuringTheWaitIsPostedAgainWithThreadMessages) {
    // The environment completion is held back, so creation is still waiting when the hook posts a
    // thread message and a quit with code 7. The quit ends the wait with `kWaitCancelled`.
    constexpr UINT kHostMessage = WM_APP + 77;
    auto& recorder = rec::Recorder::get();
    recorder.hold_completions("CreateCoreWebView2EnvironmentWithOptions");
    recorder.on_call("CreateCoreWebView2EnvironmentWithOptions", [] {
        ::PostThreadMessageW(::GetCurrentThreadId(), kHostMessage, 1, 2);
        ::PostQuitMessage(7);
    });
    auto made = create(editor_builder());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), std::string("WebView2 error: ") + kWaitCancelled);
    EXPECT_EQ(child_count(parent_), 0);

    // Both messages are back in the queue in their original order: the thread message with its
    // parameters first, then WM_QUIT with its exit code.
    MSG msg;
    ASSERT_TRUE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.message, kHostMessage);
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.lParam, 2);
    ASSERT_TRUE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);

    // The late completion finds nobody waiting and is released harmlessly.
    recorder.deliver_held();
    pump_pending();
    EXPECT_EQ(rec::live_objects(), 0);
}

HWND g_destroy_on_message = nullptr;
constexpr UINT kDestroyParentMessage = WM_APP + 78;
LRESULT CALLBACK destroyer_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kDestroyParentMessage) {
        ::DestroyWindow(g_destroy_on_message);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// A message-only window destroys the parent when its message is dispatched. The message is posted
// during controller creation, whose completion is held back, so only the wait's own message loop
// can run it.
TEST_F(WebViewTest, DestroyedParentEndsTheWait) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = destroyer_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KestraneWebViewTestDestroyer";
    ::RegisterClassW(&wc);
    const HWND destroyer = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                             nullptr, wc.hInstance, nullptr);
    g_destroy_on_message = parent_;
    auto& recorder = rec::Recorder::get();
    recorder.hold_completions("Environment.CreateCoreWebView2ControllerWithOptions");
    recorder.on_call("Environment.CreateCoreWebView2ControllerWithOptions",
                     [destroyer] { ::PostMessageW(destroyer, kDestroyParentMessage, 0, 0); });
    auto made = create(editor_builder());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), std::string("WebView2 error: ") + kWaitCancelled);
    // The wait ends cancelled because the parent is gone, not through the completion.
    EXPECT_FALSE(::IsWindow(parent_));
    recorder.deliver_held();
    pump_pending();
    EXPECT_EQ(rec::live_objects(), 0);
    ::DestroyWindow(destroyer);
}

TEST_F(WebViewTest, CancelTokenEndsTheWait) {
    auto token = std::make_shared<std::atomic<bool>>(false);
    auto& recorder = rec::Recorder::get();
    // The token is set from another thread while the creation waits for a script.
    recorder.hold_completions("CoreWebView2.AddScriptToExecuteOnDocumentCreated");
    std::thread setter;
    // The `joinable` check starts the setter thread only on the first call, even if scripts are
    // added more than once. Creation must notice the token while it waits for the held completion.
    recorder.on_call("CoreWebView2.AddScriptToExecuteOnDocumentCreated", [&] {
        if (!setter.joinable())
            setter = std::thread([token] { token->store(true); });
    });
    WebViewBuilder builder = editor_builder();
    builder.cancel_token = token;
    auto made = create(std::move(builder));
    // The join comes after `create` returns, and `setter` is always started by then, so the join
    // never meets an empty thread.
    setter.join();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), std::string("WebView2 error: ") + kWaitCancelled);
    EXPECT_EQ(child_count(parent_), 0);
    recorder.deliver_held();
    pump_pending();
    EXPECT_EQ(rec::live_objects(), 0);
}

TEST_F(WebViewTest, ContainerClassBelongsToThisLibrary) {
    auto made = create(editor_builder());
    ASSERT_TRUE(made);
    const HWND container = static_cast<HWND>((*made)->window());
    HMODULE proc_module = nullptr;
    // Finds the module that contains `container_window_proc`. UNCHANGED_REFCOUNT means the handle
    // needs no matching free.
    ASSERT_TRUE(::GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&win32::container_window_proc), &proc_module));
    EXPECT_EQ(reinterpret_cast<HMODULE>(::GetClassLongPtrW(container, GCLP_HMODULE)), proc_module);
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    // Looking the class up by name under that module must find it, with that procedure as its
    // window procedure.
    EXPECT_TRUE(::GetClassInfoExW(proc_module, container_window_class_name().c_str(), &info));
    EXPECT_EQ(info.lpfnWndProc, &win32::container_window_proc);
}

// Returns the same wide text for every code. The text contains non-ASCII characters and ends in CR
// LF.
std::wstring german_message(DWORD) {
    return L"Zugriff verweigert \u00fc\u20ac\r\n";
}

// The failing `get_CoreWebView2` call makes the error text use the hooked system message. That
// text must come out as UTF-8, with the trailing CR LF left out.
TEST_F(WebViewTest, ErrorTextsAreUtf8FromTheWideSystemMessage) {
    win32::functions().system_message = &german_message;
    rec::Recorder::get().fail("Controller.get_CoreWebView2", webview2::kFail);
    auto made = create(editor_builder());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(),
              "WebView2 error: 0x80004005: Zugriff verweigert \xC3\xBC\xE2\x82\xAC");
    // The system's own text for a known code.
    win32::functions() = saved_functions_;
    // With the real functions restored, a known code gives its hex form followed by a non-empty
    // system text.
    EXPECT_THAT(hresult_text(webview2::kInvalidArg), HasSubstr("0x80070057: "));
    EXPECT_GT(hresult_text(webview2::kInvalidArg).size(), std::string("0x80070057: ").size());
}

}  // namespace
}  // namespace kestrane::webview_host::testing

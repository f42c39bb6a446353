// COM on the creating thread: each web view enters the thread's apartment and
// leaves it when it goes, so the thread ends as it began. A program of its
// own, so the main thread starts outside any apartment.

#include <gtest/gtest.h>
#include <objbase.h>

#include "kelvra_log/log.hpp"
#include "web_view_test_support.hpp"

namespace kestrane::webview_host::testing {
namespace {

// What COM says of the calling thread: S_OK when it is in no apartment (the
// probe is undone at once), RPC_E_CHANGED_MODE while it is apartment-threaded.
HRESULT com_state_of_this_thread() {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr))
        ::CoUninitialize();
    return hr;
}

int g_uninitialize_calls = 0;

TEST_F(WebViewTest, ComIsLeftOnTheCreatingThreadAsItWasFound) {
    ASSERT_EQ(com_state_of_this_thread(), S_OK);
    const auto held_before = com_initializations_held();

    auto first = create(editor_builder());
    ASSERT_TRUE(first) << first.error().message();
    auto second = create(editor_builder());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(com_initializations_held(), held_before + 2);
    first->reset();
    EXPECT_EQ(com_state_of_this_thread(), RPC_E_CHANGED_MODE) << "the second still needs it";
    second->reset();
    EXPECT_EQ(com_initializations_held(), held_before);
    EXPECT_EQ(com_state_of_this_thread(), S_OK);

    rec::Recorder::get().fail("CoreWebView2.Navigate", webview2::kFail);
    EXPECT_FALSE(create(editor_builder()));
    EXPECT_EQ(com_initializations_held(), held_before);
    EXPECT_EQ(com_state_of_this_thread(), S_OK) << "a failed creation leaves it too";
}

// A thread in another apartment is logged, used as it is and not balanced.
TEST_F(WebViewTest, AThreadInAnotherApartmentIsLeftAlone) {
    g_uninitialize_calls = 0;
    win32::functions().co_initialize_ex = [](LPVOID, DWORD) -> HRESULT {
        return RPC_E_CHANGED_MODE;
    };
    win32::functions().co_uninitialize = [] { ++g_uninitialize_calls; };
    const auto held_before = com_initializations_held();
    log::Capture capture;
    auto made = create(editor_builder());
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(capture.contains(log::Level::Warn, "another apartment type"));
    EXPECT_EQ(com_initializations_held(), held_before);
    made->reset();
    EXPECT_EQ(g_uninitialize_calls, 0);
}

}  // namespace
}  // namespace kestrane::webview_host::testing

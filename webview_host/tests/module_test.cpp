// The container class belongs to the module that holds its window procedure:
// inside a DLL that is the DLL, not the host's executable.

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Loads the separately built test library by the path the build passes in. The web view is then
// created inside that library, so the container window class is registered from code that lives in
// the library and not in the test executable.
TEST(ContainerClass, RegisteredWithTheLibrarysOwnModule) {
    const HMODULE library = ::LoadLibraryW(KESTRANE_MODULE_TEST_DLL);
    ASSERT_NE(library, nullptr);
    using Create = void* (*)(void*);
    using Destroy = void (*)();
    const auto create = reinterpret_cast<Create>(
        reinterpret_cast<void*>(::GetProcAddress(library, "create_web_view_in")));
    const auto destroy = reinterpret_cast<Destroy>(
        reinterpret_cast<void*>(::GetProcAddress(library, "destroy_web_view")));
    ASSERT_TRUE(create && destroy);

    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KestraneModuleTestParent";
    ::RegisterClassW(&wc);
    const HWND parent = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 640,
                                          480, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(parent, nullptr);

    // The library makes the web view as a child of the parent window and returns its container
    // window handle, or null if creation failed.
    const HWND container = static_cast<HWND>(create(parent));
    ASSERT_NE(container, nullptr);
    // The class's module handle must equal the library's own handle. It must also differ from the
    // executable's handle, which is what a class registered with the process module would report.
    const auto module = reinterpret_cast<HMODULE>(::GetClassLongPtrW(container, GCLP_HMODULE));
    EXPECT_EQ(module, library);
    EXPECT_NE(module, ::GetModuleHandleW(nullptr));

    // Destroying through the library drops its only web view, and that must take the container
    // window with it.
    destroy();
    EXPECT_FALSE(::IsWindow(container));
    ::DestroyWindow(parent);
}

}  // namespace

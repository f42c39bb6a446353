#pragma once
// For browser tests: a plain top-level window to parent a web view.

#include <windows.h>

namespace kestrane::browser_harness {

// Null when the window could not be made; the caller destroys it.
inline HWND create_test_window(int width, int height) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"KestraneBrowserTestParent";
    RegisterClassExW(&window_class);  // fails harmlessly once registered
    return CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, width,
                           height, nullptr, nullptr, window_class.hInstance, nullptr);
}

}  // namespace kestrane::browser_harness

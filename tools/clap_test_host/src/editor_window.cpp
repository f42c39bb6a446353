/*
 * A top-level window that hosts a plug-in editor, with its size given and reported as the client
 * area. The editor is attached through the clap_window_t handed out by clap, and resize and
 * client_size convert between the client size and the outer window size.
 */
#include "clap_test_host/editor_window.hpp"

namespace kestrane::test_host {
namespace {

// WS_CLIPCHILDREN keeps the frame's painting from drawing over the editor's child window. Without
// WS_VISIBLE, the window is created hidden.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// The outer size that gives the client area width x height.
SIZE outer_size(uint32_t width, uint32_t height) {
    RECT rect{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    // The frame and caption are added, so the outer rectangle is larger than width x height by the
    // border sizes.
    AdjustWindowRectEx(&rect, kStyle, FALSE, 0);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

EditorWindow::EditorWindow(uint32_t width, uint32_t height) {
    const SIZE outer = outer_size(width, height);
    // A plain system class: the editor draws itself in its child window.
    handle_ = CreateWindowExW(0, L"STATIC", L"Kestrane Test Host", kStyle, 0, 0, outer.cx, outer.cy,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

EditorWindow::~EditorWindow() {
    // handle_ is null if window creation failed.
    if (handle_ != nullptr)
        DestroyWindow(handle_);
}

clap_window_t EditorWindow::clap() const {
    clap_window_t window{CLAP_WINDOW_API_WIN32, {}};
    window.win32 = handle_;
    return window;
}

void EditorWindow::resize(uint32_t width, uint32_t height) {
    const SIZE outer = outer_size(width, height);
    SetWindowPos(handle_, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::pair<uint32_t, uint32_t> EditorWindow::client_size() const {
    RECT rect{};
    // The size is read back from the window, so a test can compare it with what was asked for.
    GetClientRect(handle_, &rect);
    return {static_cast<uint32_t>(rect.right - rect.left),
            static_cast<uint32_t>(rect.bottom - rect.top)};
}

}  // namespace kestrane::test_host

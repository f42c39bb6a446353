#pragma once
// A top-level window for a plug-in's editor, the window a host hands to
// gui.set_parent. Windows; the thread that makes it owns it.

#include <windows.h>

#include <cstdint>
#include <utility>

#include "clap_device_adapter/clap_abi.hpp"

namespace kestrane::test_host {

class EditorWindow {
  public:
    /// A window whose client area is width x height physical pixels.
    EditorWindow(uint32_t width, uint32_t height);
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    HWND handle() const { return handle_; }
    /// The record for gui.set_parent.
    clap_window_t clap() const;

    /// Gives the client area this size.
    void resize(uint32_t width, uint32_t height);
    std::pair<uint32_t, uint32_t> client_size() const;

  private:
    HWND handle_ = nullptr;
};

}  // namespace kestrane::test_host

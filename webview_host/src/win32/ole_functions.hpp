#pragma once
// The OLE calls of the drop-target registration, behind a seam so tests can
// see them (Wine registers drop targets even without OLE initialised).

#include <windows.h>

#include <ole2.h>

namespace kestrane::webview_host::win32 {

struct OleFunctions {
    HRESULT(WINAPI* ole_initialize)(LPVOID) = &::OleInitialize;
    void(WINAPI* ole_uninitialize)() = &::OleUninitialize;
    HRESULT(WINAPI* register_drag_drop)(HWND, IDropTarget*) = &::RegisterDragDrop;
    HRESULT(WINAPI* revoke_drag_drop)(HWND) = &::RevokeDragDrop;
};

// Tests replace entries and put the defaults back.
inline OleFunctions& ole_functions() {
    static OleFunctions table;
    return table;
}

}  // namespace kestrane::webview_host::win32

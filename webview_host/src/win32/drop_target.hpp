#pragma once
// The OLE drop target registered on a browser window: turns a drag that
// carries files into drag-drop events for the web view's handler.

#include <windows.h>

#include <ole2.h>

#include <atomic>
#include <memory>

#include "webview_host/drag_drop_event.hpp"

namespace kestrane::webview_host::win32 {

// COM interfaces have no virtual destructor; the object deletes itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class DropTarget final : public IDropTarget {
  public:
    // Starts with one reference, owned by the caller.
    DropTarget(std::shared_ptr<const DragDropHandler> handler, HWND window);
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // Each grants DROPEFFECT_COPY (when the source allows it) only while the
    // current drag carries files, DROPEFFECT_NONE otherwise.
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD key_state, POINTL point,
                                        DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD key_state, POINTL point, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD key_state, POINTL point,
                                   DWORD* effect) override;

  private:
    DragDropEvent event_at(DragDropEvent::Kind kind, POINTL screen_point) const;
    void notify(const DragDropEvent& event) const { (*handler_)(event); }

    std::atomic<ULONG> references_{1};
    std::shared_ptr<const DragDropHandler> handler_;
    HWND window_;
    // Whether the drag under way carried files at DragEnter; every drag
    // starts afresh, so one file drag does not open the window to the next.
    bool drag_carries_files_ = false;
};
#pragma GCC diagnostic pop

}  // namespace kestrane::webview_host::win32

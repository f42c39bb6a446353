#include "win32/drop_target.hpp"

#include <shellapi.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::webview_host::win32 {

namespace {

DWORD granted_effect(bool carries_files, DWORD allowed) {
    return carries_files && (allowed & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

// The dropped files' paths, in the order the source lists them; empty when
// the data holds no file list. The paths are copied and the medium handed
// back at once: its memory may belong to the source (a medium naming a
// releaser), so it is never freed here.
std::vector<std::filesystem::path> read_dropped_files(IDataObject* data) {
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&format, &medium)))
        return {};
    struct ReleaseMedium {
        STGMEDIUM& medium;
        ~ReleaseMedium() { ::ReleaseStgMedium(&medium); }
    } release{medium};
    if (medium.tymed != TYMED_HGLOBAL || medium.hGlobal == nullptr)
        return {};

    const auto drop = static_cast<HDROP>(medium.hGlobal);
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    std::vector<std::filesystem::path> paths;
    for (UINT index = 0; index < count; ++index) {
        const UINT length = ::DragQueryFileW(drop, index, nullptr, 0);
        std::wstring name(static_cast<std::size_t>(length) + 1, L'\0');
        const UINT copied = ::DragQueryFileW(drop, index, name.data(), length + 1);
        name.resize(std::min(copied, length));
        // Some systems count an empty list as one empty name: no file.
        if (!name.empty())
            paths.emplace_back(std::move(name));
    }
    return paths;
}

// Nothing may unwind into OLE: a failing handler ends the drag without a drop.
template <class Body>
HRESULT guarded(bool& drag_carries_files, DWORD* effect, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        drag_carries_files = false;
        if (effect)
            *effect = DROPEFFECT_NONE;
        return E_UNEXPECTED;
    }
}

}  // namespace

DropTarget::DropTarget(std::shared_ptr<const DragDropHandler> handler, HWND window)
    : handler_(std::move(handler)), window_(window) {}

HRESULT STDMETHODCALLTYPE DropTarget::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDropTarget)) {
        *out = static_cast<IDropTarget*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE DropTarget::AddRef() {
    return references_.fetch_add(1) + 1;
}

ULONG STDMETHODCALLTYPE DropTarget::Release() {
    const ULONG left = references_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

DragDropEvent DropTarget::event_at(DragDropEvent::Kind kind, POINTL screen_point) const {
    POINT point{screen_point.x, screen_point.y};
    (void)::ScreenToClient(window_, &point);  // on failure the screen point stands
    DragDropEvent event;
    event.kind = kind;
    event.x = point.x;
    event.y = point.y;
    return event;
}

HRESULT STDMETHODCALLTYPE DropTarget::DragEnter(IDataObject* data, DWORD, POINTL point,
                                                DWORD* effect) {
    drag_carries_files_ = false;
    if (effect == nullptr)
        return E_INVALIDARG;
    const DWORD allowed = std::exchange(*effect, DROPEFFECT_NONE);
    if (data == nullptr)
        return E_INVALIDARG;
    return guarded(drag_carries_files_, effect, [&] {
        DragDropEvent event = event_at(DragDropEvent::Kind::Enter, point);
        event.paths = read_dropped_files(data);
        if (event.paths.empty())
            return S_OK;
        drag_carries_files_ = true;
        notify(event);
        *effect = granted_effect(true, allowed);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE DropTarget::DragOver(DWORD, POINTL point, DWORD* effect) {
    if (effect == nullptr)
        return E_INVALIDARG;
    return guarded(drag_carries_files_, effect, [&] {
        const DWORD allowed = std::exchange(*effect, DROPEFFECT_NONE);
        if (drag_carries_files_)
            notify(event_at(DragDropEvent::Kind::Over, point));
        *effect = granted_effect(drag_carries_files_, allowed);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE DropTarget::DragLeave() {
    return guarded(drag_carries_files_, nullptr, [&] {
        if (std::exchange(drag_carries_files_, false)) {
            DragDropEvent event;
            event.kind = DragDropEvent::Kind::Leave;
            notify(event);
        }
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE DropTarget::Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
    const bool carried_files = std::exchange(drag_carries_files_, false);
    if (effect == nullptr)
        return E_INVALIDARG;
    const DWORD allowed = std::exchange(*effect, DROPEFFECT_NONE);
    if (data == nullptr)
        return E_INVALIDARG;
    return guarded(drag_carries_files_, effect, [&] {
        if (!carried_files)
            return S_OK;
        DragDropEvent event = event_at(DragDropEvent::Kind::Drop, point);
        event.paths = read_dropped_files(data);
        // Never the source's own offer, which may include a move and lead it
        // to delete its files: a copy, and only when files came.
        const DWORD granted = granted_effect(!event.paths.empty(), allowed);
        notify(event);
        *effect = granted;
        return S_OK;
    });
}

}  // namespace kestrane::webview_host::win32

// The drop target driven with a synthetic data object (CF_HDROP in global
// memory), and its registration over a web view's child windows through the
// OLE seam.

#include <gmock/gmock.h>
#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "web_view_test_support.hpp"
#include "win32/drop_target.hpp"
#include "win32/ole_functions.hpp"

namespace kestrane::webview_host::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// COM interfaces have no virtual destructor.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Counts what the target does with a medium that names it as releaser.
class CountedReleaser final : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++added); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(++released); }
    int added = 0;
    int released = 0;
};

// CF_HDROP as a drag source puts it in global memory: DROPFILES, then the
// wide names, each NUL-terminated, then one more NUL (two for no names).
HGLOBAL make_hdrop(const std::vector<std::wstring>& files) {
    // The count is in wchar_t units: each name plus its NUL, plus one closing NUL. For {L"ab"}
    // that is 1 + 3 = 4 units, and for no names it is 2 units, both of them NUL.
    std::size_t units = files.empty() ? 2 : 1;
    for (const auto& file : files)
        units += file.size() + 1;
    // GHND zero-fills the block, so every terminating NUL and the unset DROPFILES fields (pt, fNC)
    // are already zero; only the names are written below.
    const HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(wchar_t));
    auto* header = static_cast<DROPFILES*>(::GlobalLock(memory));
    // pFiles is a byte offset from the start of the block to the first name, here right after the
    // header.
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    // The offset is added as bytes through a char pointer before viewing the rest as wide
    // characters.
    auto* names = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES));
    for (const auto& file : files) {
        // Each copy includes the name's own NUL, and the pointer then steps past it to where the
        // next name starts. The final NUL after the last name is left from the zero fill.
        std::memcpy(names, file.c_str(), (file.size() + 1) * sizeof(wchar_t));
        names += file.size() + 1;
    }
    ::GlobalUnlock(memory);
    return memory;
}

// A data object with a file list, or only text (no file list). By default
// each GetData hands over a fresh copy; with a releaser the memory stays the
// source's and the medium names the releaser.
class FakeData final : public IDataObject {
  public:
    // nullopt means a text-only object that has no file list at all. An empty vector means a
    // CF_HDROP list that holds no names, which is a different case.
    explicit FakeData(std::optional<std::vector<std::wstring>> files, bool with_releaser = false)
        : files_(std::move(files)) {
        // Only a releaser-mode object with files builds one block up front and keeps it for its
        // whole life.
        if (with_releaser && files_)
            owned_ = make_hdrop(*files_);
    }
    // Only the kept block is freed here. Fresh copies are handed out with a null pUnkForRelease,
    // so by STGMEDIUM rules they are the receiver's to free.
    ~FakeData() {
        if (owned_)
            ::GlobalFree(owned_);
    }
    FakeData(const FakeData&) = delete;
    FakeData& operator=(const FakeData&) = delete;

    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        // The request is refused unless there is a file list, the format is CF_HDROP and HGLOBAL
        // is among the accepted media. handed_out counts only the successful hand-outs.
        if (!files_ || format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL))
            return DV_E_FORMATETC;
        ++handed_out;
        medium->tymed = TYMED_HGLOBAL;
        // In releaser mode the same handle goes out each time, with one AddRef per hand-out. A
        // receiver that releases each medium then leaves added equal to released.
        if (owned_) {
            medium->hGlobal = owned_;
            medium->pUnkForRelease = &releaser;
            releaser.AddRef();
        } else {
            medium->hGlobal = make_hdrop(*files_);
            medium->pUnkForRelease = nullptr;
        }
        return S_OK;
    }
    // Only the format is checked here, not tymed. The text-only object answers DV_E_FORMATETC,
    // just as GetData does.
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        return files_ && format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
    }
    // Only GetData and QueryGetData are exercised; the remaining methods are inert stubs.
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Reference counts are ignored and always report 1. Each object's life is the enclosing test
    // scope, not its count.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // Null when the object hands out fresh copies instead of its own block.
    HGLOBAL source_memory() const { return owned_; }
    CountedReleaser releaser;
    int handed_out = 0;

  private:
    std::optional<std::vector<std::wstring>> files_;
    HGLOBAL owned_ = nullptr;
};

// The last path contains a space, so the test sees whether a path survives unsplit.
const std::vector<std::wstring> kThreeFiles = {L"C:\\Audio\\kick.wav", L"C:\\Audio\\snare.wav",
                                               L"D:\\Takes\\vox 01.wav"};
// Besides accented and CJK characters, the second path holds a character beyond the BMP, which
// takes a surrogate pair in wchar_t on Windows.
const std::vector<std::wstring> kNonAsciiFiles = {L"C:\\Users\\Zo\u00eb\\Mixdown \u97f3\u58f0.wav",
                                                  L"C:\\\U0001F600\\clip.wav"};

// One event as text: kind, position and paths.
std::wstring describe(const DragDropEvent& event) {
    // Indexing by the enum's integer value relies on Kind's values running 0 to 3 in this order.
    static const wchar_t* const kinds[] = {L"Enter", L"Over", L"Drop", L"Leave"};
    std::wstring text = kinds[static_cast<int>(event.kind)];
    // A Leave carries no position or paths, so its text is the bare word.
    if (event.kind == DragDropEvent::Kind::Leave)
        return text;
    // An Enter at (7, 9) with one path C:\a reads "Enter 7,9 C:\a".
    text += L" " + std::to_wstring(event.x) + L"," + std::to_wstring(event.y);
    for (const auto& path : event.paths)
        text += L" " + path.wstring();
    return text;
}

// Builds an expected event string the same way describe does: the head, then a space and each file
// in order.
std::wstring with_paths(std::wstring head, const std::vector<std::wstring>& files) {
    for (const auto& file : files)
        head += L" " + file;
    return head;
}

// A child window away from its parent's origin, so client, container and
// screen positions all differ.
class DropTargetTest : public WebViewTest {
  protected:
    void SetUp() override {
        WebViewTest::SetUp();
        // The window sits at (30, 40) inside parent_, so a mix-up between client and container
        // coordinates shows up as a wrong position.
        window_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 30, 40, 200, 100,
                                    parent_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window_, nullptr);
        // The handler appends each event's text to events_. The target is dropped with Release in
        // TearDown rather than deleted.
        target_ = new win32::DropTarget(
            std::make_shared<const DragDropHandler>(
                [this](const DragDropEvent& event) { events_.push_back(describe(event)); }),
            window_);
    }
    void TearDown() override {
        target_->Release();
        WebViewTest::TearDown();
    }

    // The screen point over the window's client point (7, 9).
    POINTL screen_point() const {
        // Expected events say "7,9", so the target has to map this screen point back into
        // window_'s client coordinates.
        POINT point{7, 9};
        ::ClientToScreen(window_, &point);
        return {point.x, point.y};
    }

    HWND window_ = nullptr;
    win32::DropTarget* target_ = nullptr;
    std::vector<std::wstring> events_;
};

enum class Op { Enter, Over, Leave, Drop };
enum class Data { Null, ThreeFiles, NonAscii, NoFiles, Text };

struct Step {
    Op op;
    Data data = Data::Null;  // Enter and Drop
    // allowed is the effect passed in, granted is the effect expected after the call, and result
    // is the expected HRESULT.
    DWORD allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    DWORD granted = DROPEFFECT_NONE;
    HRESULT result = S_OK;
};

struct DragCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::wstring> events;
};

// kCopy is the only effect the cases ever expect to be granted; kNone marks a refusal.
constexpr DWORD kAll = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
constexpr DWORD kCopy = DROPEFFECT_COPY;
constexpr DWORD kNone = DROPEFFECT_NONE;

TEST_F(DropTargetTest, DragsOverTheTargetGiveEventsAndEffects) {
    const std::wstring enter3 = with_paths(L"Enter 7,9", kThreeFiles);
    const std::wstring drop3 = with_paths(L"Drop 7,9", kThreeFiles);
    // The cases share one target_ built in SetUp, so the later ones also check that nothing from
    // an earlier drag (a file list or a granted copy) carries into the next one.
    const std::vector<DragCase> cases = {
        {"three files: enter, over, drop; a copy, never the source's whole offer",
         {{Op::Enter, Data::ThreeFiles, kAll, kCopy},
          {Op::Over, Data::Null, kAll, kCopy},
          {Op::Over, Data::Null, kAll, kCopy},
          {Op::Drop, Data::ThreeFiles, kAll, kCopy}},
         {enter3, L"Over 7,9", L"Over 7,9", drop3}},
        {"non-ASCII paths arrive unchanged",
         {{Op::Enter, Data::NonAscii, kAll, kCopy}, {Op::Drop, Data::NonAscii, kAll, kCopy}},
         {with_paths(L"Enter 7,9", kNonAsciiFiles), with_paths(L"Drop 7,9", kNonAsciiFiles)}},
        {"text before any file drag",
         {{Op::Enter, Data::Text, kAll, kNone},
          {Op::Over, Data::Null, kAll, kNone},
          {Op::Drop, Data::Text, kAll, kNone}},
         {}},
        {"text after a dropped file drag is not offered a copy",
         {{Op::Enter, Data::ThreeFiles, kAll, kCopy},
          {Op::Drop, Data::ThreeFiles, kAll, kCopy},
          {Op::Enter, Data::Text, kAll, kNone},
          {Op::Over, Data::Null, kAll, kNone},
          {Op::Drop, Data::Text, kAll, kNone}},
         {enter3, drop3}},
        {"text after a file drag that left",
         {{Op::Enter, Data::ThreeFiles, kAll, kCopy},
          {Op::Leave},
          {Op::Enter, Data::Text, kAll, kNone},
          {Op::Over, Data::Null, kAll, kNone},
          {Op::Leave}},
         {enter3, L"Leave"}},
        {"an empty file list carries no files",
         {{Op::Enter, Data::NoFiles, kAll, kNone},
          {Op::Over, Data::Null, kAll, kNone},
          {Op::Drop, Data::NoFiles, kAll, kNone}},
         {}},
        {"files gone at the drop: a drop without paths and no effect",
         {{Op::Enter, Data::ThreeFiles, kAll, kCopy}, {Op::Drop, Data::Text, kAll, kNone}},
         {enter3, L"Drop 7,9"}},
        {"a source that does not allow a copy is granted nothing",
         {{Op::Enter, Data::ThreeFiles, DROPEFFECT_MOVE, kNone},
          {Op::Over, Data::Null, DROPEFFECT_MOVE, kNone},
          {Op::Leave}},
         {enter3, L"Over 7,9", L"Leave"}},
        {"a missing data object is refused",
         {{Op::Enter, Data::Null, kAll, kNone, E_INVALIDARG},
          {Op::Over, Data::Null, kAll, kNone},
          {Op::Drop, Data::Null, kAll, kNone, E_INVALIDARG}},
         {}},
    };

    // Each case clears the events and builds fresh data objects, but keeps the same target from
    // the earlier cases.
    for (const DragCase& drag : cases) {
        SCOPED_TRACE(drag.name);
        events_.clear();
        FakeData three(kThreeFiles), non_ascii(kNonAsciiFiles),
            no_files(std::vector<std::wstring>{}), text(std::nullopt);
        // Data::Null maps to a null pointer, which the last case passes to DragEnter and Drop.
        auto data_of = [&](Data data) -> IDataObject* {
            switch (data) {
                case Data::ThreeFiles:
                    return &three;
                case Data::NonAscii:
                    return &non_ascii;
                case Data::NoFiles:
                    return &no_files;
                case Data::Text:
                    return &text;
                case Data::Null:
                    return nullptr;
            }
            return nullptr;
        };
        for (std::size_t index = 0; index < drag.steps.size(); ++index) {
            const Step& step = drag.steps[index];
            SCOPED_TRACE("step " + std::to_string(index));
            // The effect is an in/out value: it starts as what the source allows and the target
            // overwrites it with what it grants.
            DWORD effect = step.allowed;
            HRESULT result = S_OK;
            switch (step.op) {
                case Op::Enter:
                    result =
                        target_->DragEnter(data_of(step.data), MK_LBUTTON, screen_point(), &effect);
                    break;
                case Op::Over:
                    result = target_->DragOver(MK_LBUTTON, screen_point(), &effect);
                    break;
                case Op::Leave:
                    result = target_->DragLeave();
                    break;
                case Op::Drop:
                    result = target_->Drop(data_of(step.data), 0, screen_point(), &effect);
                    break;
            }
            EXPECT_EQ(result, step.result);
            // DragLeave has no effect parameter, so a Leave step checks only the result.
            if (step.op != Op::Leave) {
                EXPECT_EQ(effect, step.granted);
            }
        }
        // The events are compared once per case, after all its steps, so an extra or missing event
        // anywhere fails the whole case.
        EXPECT_THAT(events_, ElementsAreArray(drag.events));
    }
}

// The source's memory stays the source's: the paths are copied and the
// medium handed back through its releaser at once, at DragEnter and at Drop.
TEST_F(DropTargetTest, AMediumWithAReleaserIsReleasedAndNotFreed) {
    FakeData source(kThreeFiles, /*with_releaser=*/true);
    DWORD effect = kAll;
    ASSERT_EQ(target_->DragEnter(&source, MK_LBUTTON, screen_point(), &effect), S_OK);
    // The release is already counted after DragEnter, before any Drop, so the medium is handed
    // back at once and not held across the drag.
    EXPECT_EQ(source.releaser.released, 1);
    effect = kAll;
    ASSERT_EQ(target_->Drop(&source, 0, screen_point(), &effect), S_OK);

    // Two GetData hand-outs, one at DragEnter and one at Drop, each balanced by exactly one
    // Release.
    EXPECT_EQ(source.handed_out, 2);
    EXPECT_EQ(source.releaser.added, 2);
    EXPECT_EQ(source.releaser.released, 2);
    // GlobalSize answers 0 for a handle that is no longer valid, so a nonzero size shows the block
    // was not freed.
    EXPECT_NE(::GlobalSize(source.source_memory()), 0u) << "the source's memory was freed";
    EXPECT_THAT(events_, ElementsAre(with_paths(L"Enter 7,9", kThreeFiles),
                                     with_paths(L"Drop 7,9", kThreeFiles)));
}

// The OLE calls as the seam saw them, passed on to the system.
struct OleCall {
    std::string name;
    HWND window = nullptr;
    // Records IsWindow at the moment of the call, so the test can check whether a window was
    // revoked before it was destroyed.
    bool window_alive = false;
};
std::vector<OleCall> g_ole_calls;
HWND g_invalid_window = nullptr;  // RevokeDragDrop answers DRAGDROP_E_INVALIDHWND for it
HRESULT g_ole_initialize_result = S_OK;
// Keeps each target pointer as passed, so a test can drive the registered target directly.
std::vector<std::pair<HWND, IDropTarget*>> g_registered;

HRESULT WINAPI seam_ole_initialize(LPVOID reserved) {
    g_ole_calls.push_back({"OleInitialize"});
    // A forced failure skips the real OleInitialize, leaving nothing that would need balancing.
    return FAILED(g_ole_initialize_result) ? g_ole_initialize_result : ::OleInitialize(reserved);
}
void WINAPI seam_ole_uninitialize() {
    g_ole_calls.push_back({"OleUninitialize"});
    ::OleUninitialize();
}
HRESULT WINAPI seam_register(HWND window, IDropTarget* target) {
    // The call is recorded before it is forwarded, so failed registrations are logged too.
    g_ole_calls.push_back({"RegisterDragDrop", window, ::IsWindow(window) != FALSE});
    g_registered.emplace_back(window, target);
    return ::RegisterDragDrop(window, target);
}
HRESULT WINAPI seam_revoke(HWND window) {
    g_ole_calls.push_back({"RevokeDragDrop", window, ::IsWindow(window) != FALSE});
    // The marked window gets the error without the real RevokeDragDrop ever seeing it.
    if (window == g_invalid_window)
        return DRAGDROP_E_INVALIDHWND;
    return ::RevokeDragDrop(window);
}

class DropRegistrationTest : public WebViewTest {
  protected:
    void SetUp() override {
        WebViewTest::SetUp();
        // The seam is swapped for the whole test and restored in TearDown. The aggregate's order
        // is initialize, uninitialize, register, revoke.
        saved_ole_ = win32::ole_functions();
        win32::ole_functions() = {&seam_ole_initialize, &seam_ole_uninitialize, &seam_register,
                                  &seam_revoke};
        // These globals live at namespace scope and outlive each test, so they are reset here.
        g_ole_calls.clear();
        g_registered.clear();
        g_invalid_window = nullptr;
        g_ole_initialize_result = S_OK;
    }
    void TearDown() override {
        win32::ole_functions() = saved_ole_;
        WebViewTest::TearDown();
    }

    static std::vector<std::string> names(const std::vector<OleCall>& calls) {
        std::vector<std::string> out;
        for (const auto& call : calls)
            out.push_back(call.name);
        return out;
    }
    // A set ignores the order and repeats of calls, which leaves only which windows were touched.
    static std::set<HWND> windows_of(const char* name) {
        std::set<HWND> out;
        for (const auto& call : g_ole_calls)
            if (call.name == name)
                out.insert(call.window);
        return out;
    }

    win32::OleFunctions saved_ole_;
};

// The browser's window and two more inside the container (one nested); the
// middle one is gone by the time it is revoked.
TEST_F(DropRegistrationTest, RegistersOnEveryChildWindowSkippingInvalidOnes) {
    HWND container = nullptr;
    HWND browser = nullptr;
    HWND nested = nullptr;
    // The hook runs when put_AllowExternalDrop is recorded, with the container and browser windows
    // already in place. The child windows are added at that moment.
    rec::Recorder::get().on_call("Controller.put_AllowExternalDrop", [&] {
        container = ::GetWindow(parent_, GW_CHILD);
        // The browser is read before the extra windows are made, because GW_CHILD returns the top
        // of the z-order, which a new sibling would take.
        browser = ::GetWindow(container, GW_CHILD);
        g_invalid_window = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 300,
                                             300, container, nullptr, nullptr, nullptr);
        nested = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 30, 40, 100, 100,
                                   g_invalid_window, nullptr, nullptr, nullptr);
    });
    std::vector<std::wstring> events;
    WebViewBuilder builder = editor_builder();
    builder.drag_drop_handler = [&](const DragDropEvent& event) {
        events.push_back(describe(event));
    };
    auto made = create(std::move(builder));
    ASSERT_TRUE(made) << made.error().message();
    ASSERT_NE(browser, nullptr);

    // Expected: external drops are switched off exactly once, with false, so the browser does not
    // take drops itself.
    EXPECT_THAT(rec::Recorder::get().calls_starting_with("Controller.put_AllowExternalDrop"),
                ElementsAre("Controller.put_AllowExternalDrop(false)"));
    ASSERT_FALSE(g_ole_calls.empty());
    EXPECT_EQ(g_ole_calls.front().name, "OleInitialize");
    // Every window under the container is revoked first, the invalid one included, but only the
    // windows whose revoke did not fail are registered.
    EXPECT_EQ(windows_of("RevokeDragDrop"), (std::set<HWND>{browser, g_invalid_window, nested}));
    EXPECT_EQ(windows_of("RegisterDragDrop"), (std::set<HWND>{browser, nested}));
    // windows() reports handles as void*, hence the casts in the expectation.
    ASSERT_TRUE((*made)->drop_targets());
    EXPECT_THAT(
        (*made)->drop_targets()->windows(),
        ::testing::UnorderedElementsAre(static_cast<void*>(browser), static_cast<void*>(nested)));

    // The registered target reports to the builder's handler, at positions of
    // the window under the cursor.
    IDropTarget* nested_target = nullptr;
    // The target registered for the nested window is picked out of the seam's record.
    for (const auto& [window, target] : g_registered)
        if (window == nested)
            nested_target = target;
    ASSERT_NE(nested_target, nullptr);
    FakeData files(kThreeFiles);
    // (5, 6) is a client point of the nested window. The expected "Enter 5,6" shows positions are
    // relative to that window, not the container.
    POINT point{5, 6};
    ::ClientToScreen(nested, &point);
    DWORD effect = kAll;
    EXPECT_EQ(nested_target->DragEnter(&files, MK_LBUTTON, {point.x, point.y}, &effect), S_OK);
    EXPECT_EQ(effect, kCopy);
    EXPECT_EQ(nested_target->DragLeave(), S_OK);
    EXPECT_THAT(events, ElementsAre(with_paths(L"Enter 5,6", kThreeFiles), L"Leave"));

    // Dropping the web view revokes every target while its window exists,
    // then balances OLE.
    g_ole_calls.clear();
    // Destroying the web view must revoke each registered window while it still exists, then call
    // OleUninitialize once to balance the earlier OleInitialize.
    made->reset();
    EXPECT_THAT(names(g_ole_calls),
                ElementsAre("RevokeDragDrop", "RevokeDragDrop", "OleUninitialize"));
    for (const auto& call : g_ole_calls) {
        if (call.name == "RevokeDragDrop") {
            EXPECT_TRUE(call.window_alive);
        }
    }
    // Only the two registered windows are revoked at teardown, not the invalid one.
    EXPECT_EQ(windows_of("RevokeDragDrop"), (std::set<HWND>{browser, nested}));
}

TEST_F(DropRegistrationTest, WithoutAHandlerOrOleTheBrowserKeepsItsOwnDrops) {
    struct Case {
        const char* name;
        bool handler;
        HRESULT ole_initialize;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"no handler", false, S_OK, {}},
        {"OLE unavailable on the thread", true, RPC_E_CHANGED_MODE, {"OleInitialize"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec::Recorder::get().clear_calls();
        g_ole_calls.clear();
        g_ole_initialize_result = c.ole_initialize;
        WebViewBuilder builder = editor_builder();
        if (c.handler)
            builder.drag_drop_handler = [](const DragDropEvent&) {};
        auto made = create(std::move(builder));
        ASSERT_TRUE(made) << made.error().message();
        // drop_targets follows whether a handler was given, even in the case where OLE failed to
        // start.
        EXPECT_EQ((*made)->drop_targets().has_value(), c.handler);
        made->reset();
        EXPECT_THAT(names(g_ole_calls), ElementsAreArray(c.calls));
        // In neither case is AllowExternalDrop touched, so the browser keeps its own drop
        // handling.
        EXPECT_THAT(rec::Recorder::get().calls_starting_with("Controller.put_AllowExternalDrop"),
                    IsEmpty());
    }
}

}  // namespace
}  // namespace kestrane::webview_host::testing

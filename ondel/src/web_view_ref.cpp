/*
 * Provides a shared handle to a web view that is bound to the thread that created it. Every copy
 * of a WebViewRef shares one Record holding the owner thread, a process-wide id, a document
 * generation counter and the view. Operations that touch the view check the calling thread and
 * panic on a mismatch. WeakWebViewRef and DocumentRef hold weak references; a DocumentRef also
 * records the generation when it is made, so it stops locking once a new document advances the
 * counter.
 */
#include "ondel/web_view_ref.hpp"

#include <fmt/format.h>

#include "kelvra_log/log.hpp"
#include "ondel/channel_data_store.hpp"
#include "ondel/ondel_panic.hpp"

namespace kestrane::ondel {

namespace {

constexpr const char* kTarget = "ondel::web_view_ref";
// Ids start at 1 and each Record takes the next one; fetch_add alone keeps them distinct, so
// relaxed order is enough.
std::atomic<std::uint64_t> g_next_web_view_id{1};

}  // namespace

struct WebViewRef::Record {
    explicit Record(std::unique_ptr<WebViewCore> v)
        : owner(std::this_thread::get_id()),
          id(g_next_web_view_id.fetch_add(1, std::memory_order_relaxed)),
          view(std::move(v)) {}
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Parked payloads go with their web view. The web view's objects may only
    // be destroyed on their own thread: released elsewhere, it is left alive
    // rather than torn down from the wrong thread.
    ~Record() {
        ChannelDataStore::global().remove_owner(id);
        // On another thread the view is leaked through release(), so its destructor never runs
        // there; the payload cleanup above still runs.
        if (std::this_thread::get_id() != owner) {
            KLOG_ERROR(kTarget,
                       "web view released on a thread other than the one it was created on; "
                       "leaving it undestroyed");
            (void)view.release();
        }
    }

    const std::thread::id owner;
    const std::uint64_t id;
    // Mutable so that the const advance_document_generation can bump it.
    mutable std::atomic<std::uint64_t> generation{0};
    std::unique_ptr<WebViewCore> view;
};

WebViewRef::WebViewRef(std::unique_ptr<WebViewCore> view)
    : record_(std::make_shared<Record>(std::move(view))) {}

const WebViewRef::Record& WebViewRef::checked(std::string_view operation) const {
    // The check comes before any use of the view, so a wrong-thread call throws without touching
    // it.
    if (std::this_thread::get_id() != record_->owner) {
        ondel_panic(fmt::format(
            "WebViewRef::{} called from a thread other than the one the web view was created on",
            operation));
    }
    return *record_;
}

namespace {

std::expected<void, OndelError> as_ondel(std::expected<void, std::string> result) {
    if (!result)
        return std::unexpected(OndelError::web_view(std::move(result.error())));
    return {};
}

}  // namespace

std::expected<void, OndelError> WebViewRef::set_bounds(const WebViewBounds& bounds) const {
    return as_ondel(checked("set_bounds").view->set_bounds(bounds));
}

std::expected<void, OndelError> WebViewRef::focus() const {
    return as_ondel(checked("focus").view->focus());
}

std::expected<void, OndelError> WebViewRef::evaluate_script(std::string_view script) const {
    return as_ondel(checked("evaluate_script").view->evaluate_script(script));
}

WebViewCore& WebViewRef::view() const {
    return *checked("view").view;
}

WeakWebViewRef WebViewRef::downgrade() const {
    return WeakWebViewRef(record_);
}

std::uint64_t WebViewRef::document_generation() const {
    return checked("document_generation").generation.load(std::memory_order_relaxed);
}

void WebViewRef::advance_document_generation() const {
    checked("advance_document_generation").generation.fetch_add(1, std::memory_order_relaxed);
}

// owner and id are const, so these two skip the thread check and work from any thread.
std::thread::id WebViewRef::owner_thread() const {
    return record_->owner;
}

std::uint64_t WebViewRef::id() const {
    return record_->id;
}

std::optional<WebViewRef> WeakWebViewRef::lock() const {
    if (auto record = record_.lock())
        return WebViewRef(std::move(record));
    return std::nullopt;
}

DocumentRef DocumentRef::current(const WebViewRef& webview) {
    return DocumentRef(webview.downgrade(), webview.owner_thread(), webview.document_generation());
}

// A web view that is already gone gives nullopt on any thread, without a panic.
std::optional<WebViewRef> DocumentRef::web_view() const {
    if (webview_.expired())
        return std::nullopt;
    // Checked before the reference is locked: a strong reference made here
    // could become the last one and destroy the web view on this thread.
    if (std::this_thread::get_id() != owner_)
        ondel_panic("DocumentRef used from a thread other than the one the web view was created on");
    return webview_.lock();
}

std::optional<WebViewRef> DocumentRef::lock() const {
    auto webview = web_view();
    // A reference captured at generation 3 fails to lock once a navigation has moved the counter
    // to 4.
    if (!webview || webview->document_generation() != generation_)
        return std::nullopt;
    return webview;
}

}  // namespace kestrane::ondel

#pragma once
// The shared handle through which the command handler, the commands, the
// channels and the editor reach a built web view. The web view may only be
// used on the thread that made the reference; every operation checks that and
// stops (OndelPanic) on any other thread.
//
// The record also keeps the document generation: a number the builder advances
// whenever the page becomes a new document, so replies and channel messages
// meant for an earlier document can be held back.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ondel/ondel_error.hpp"
#include "webview_host/web_view_bounds.hpp"

namespace kestrane::ondel {

using webview_host::WebViewBounds;

// The operations ondel needs of a built web view. The Windows host adapts its
// WebView2 web view to this; tests use a recording one. Errors are the host
// error's display text. Owner thread only.
class WebViewCore {
  public:
    virtual ~WebViewCore() = default;
    virtual std::expected<void, std::string> set_bounds(const WebViewBounds& bounds) = 0;
    virtual std::expected<void, std::string> focus() = 0;
    // Starts the script; does not wait for its result.
    virtual std::expected<void, std::string> evaluate_script(std::string_view script) = 0;
};

class WeakWebViewRef;

class WebViewRef {
  public:
    struct Record;

    // Takes the web view; the calling thread becomes its owner.
    explicit WebViewRef(std::unique_ptr<WebViewCore> view);

    std::expected<void, OndelError> set_bounds(const WebViewBounds& bounds) const;
    std::expected<void, OndelError> focus() const;
    std::expected<void, OndelError> evaluate_script(std::string_view script) const;

    // The web view itself, for the host's own operations. Owner thread only.
    WebViewCore& view() const;

    WeakWebViewRef downgrade() const;

    // Advanced when the page becomes a new document. Owner thread only.
    std::uint64_t document_generation() const;
    void advance_document_generation() const;

    std::thread::id owner_thread() const;
    // A process-unique number of this web view (never reused).
    std::uint64_t id() const;

    bool same_web_view(const WebViewRef& other) const { return record_ == other.record_; }

  private:
    friend class WeakWebViewRef;
    explicit WebViewRef(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    const Record& checked(std::string_view operation) const;

    std::shared_ptr<Record> record_;
};

// Does not keep the web view alive; yields a strong reference while one exists.
class WeakWebViewRef {
  public:
    WeakWebViewRef() = default;

    std::optional<WebViewRef> lock() const;
    bool expired() const { return record_.expired(); }

  private:
    friend class WebViewRef;
    explicit WeakWebViewRef(std::weak_ptr<WebViewRef::Record> record)
        : record_(std::move(record)) {}

    std::weak_ptr<WebViewRef::Record> record_;
};

// One document of a web view, held weakly: what a page's call and the
// channels it opens belong to. It does not keep the web view alive.
class DocumentRef {
  public:
    DocumentRef() = default;

    // The document `webview` shows now. Owner thread only.
    static DocumentRef current(const WebViewRef& webview);

    // The web view while it lives and still shows this document. Owner thread
    // only (elsewhere it stops with OndelPanic).
    std::optional<WebViewRef> lock() const;
    // The web view while it lives, whatever document it shows now. Owner
    // thread only.
    std::optional<WebViewRef> web_view() const;

    std::uint64_t generation() const { return generation_; }
    std::thread::id owner_thread() const { return owner_; }

  private:
    DocumentRef(WeakWebViewRef webview, std::thread::id owner, std::uint64_t generation)
        : webview_(std::move(webview)), owner_(owner), generation_(generation) {}

    WeakWebViewRef webview_;
    std::thread::id owner_;
    std::uint64_t generation_ = 0;
};

}  // namespace kestrane::ondel

#pragma once
// The error of building a web view and of the WebViewRef operations.

#include <string>
#include <utility>

namespace kestrane::ondel {

class OndelError {
  public:
    enum class Kind { WebView, Io };

    // A failure of the web-view host; `text` is the host error's display text.
    static OndelError web_view(std::string text) {
        return OndelError(Kind::WebView, std::move(text), {});
    }
    // An input/output failure: its display text and its debug text.
    static OndelError io(std::string text, std::string debug) {
        return OndelError(Kind::Io, std::move(text), std::move(debug));
    }

    Kind kind() const { return kind_; }
    // The carried text without the variant's prefix.
    const std::string& text() const { return text_; }

    // "WebView error: <text>" or "IO error: <text>".
    std::string display() const;
    // WebView("<text, escaped>") or Io(<the error's debug text>); the editor
    // logs build failures in this form.
    std::string debug() const;

    bool operator==(const OndelError&) const = default;

  private:
    OndelError(Kind kind, std::string text, std::string debug)
        : kind_(kind), text_(std::move(text)), io_debug_(std::move(debug)) {}

    Kind kind_;
    std::string text_;
    std::string io_debug_;
};

// `text` in double quotes with backslash escapes for quotes, backslashes and
// control characters.
std::string quoted_debug_text(std::string_view text);

}  // namespace kestrane::ondel

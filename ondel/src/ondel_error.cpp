/*
 * Renders an OndelError for users, as the kind prefix plus the text, and for debugging, as the
 * kind name around the quoted text or the stored io debug text. quoted_debug_text quotes and
 * escapes a string for that debug form.
 */
#include "ondel/ondel_error.hpp"

#include <fmt/format.h>

namespace kestrane::ondel {

std::string OndelError::display() const {
    return kind_ == Kind::WebView ? "WebView error: " + text_ : "IO error: " + text_;
}

std::string OndelError::debug() const {
    return kind_ == Kind::WebView ? "WebView(" + quoted_debug_text(text_) + ")"
                                  : "Io(" + io_debug_ + ")";
}

std::string quoted_debug_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace kestrane::ondel

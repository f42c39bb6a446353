#include "ondel/json_text.hpp"

#include <exception>
#include <optional>

namespace kestrane::ondel {

std::expected<std::string, std::string> compact_json(const nlohmann::json& value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at `at`, when there is one.
std::optional<unsigned> unicode_escape(const std::string& text, std::size_t at) {
    // An escape needs six characters: the backslash, u and four hex digits.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0)
            return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::size_t replace_lone_surrogate_escapes(std::string& text) {
    std::size_t replaced = 0;
    bool in_string = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Outside strings only a quote matters, since escapes occur only inside them.
        if (!in_string) {
            in_string = c == '"';
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
            ++i;
            continue;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        const auto unit = unicode_escape(text, i);
        if (!unit) {
            // Skipping two characters passes over the escaped character, so \" does not end the
            // string.
            i += 2;  // a two-character escape; a malformed one is the reader's to refuse
            continue;
        }
        if (is_high_surrogate(*unit)) {
            if (const auto next = unicode_escape(text, i + 6); next && is_low_surrogate(*next)) {
                i += 12;
                continue;
            }
        } else if (!is_low_surrogate(*unit)) {
            i += 6;
            continue;
        }
        text.replace(i + 2, 4, "fffd");
        ++replaced;
        i += 6;
    }
    return replaced;
}

}  // namespace kestrane::ondel

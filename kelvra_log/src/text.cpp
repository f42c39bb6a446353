/*
 * Converts between UTF-8, UTF-16 and UTF-32, and between paths and UTF-8 text. Every UTF-8 input
 * is read through decode_utf8, which rejects overlong forms, surrogate code points and values
 * above 0x10FFFF, and every UTF-8 output is written through append_utf8. Strict variants return
 * nullopt at the first invalid sequence; lossy variants put U+FFFD in place of each invalid byte
 * or unpaired surrogate. The path functions use the conversion that matches the build's native
 * path encoding.
 */
#include "kelvra_log/text.hpp"

#include <cstdint>

namespace kestrane::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `pos`; advances `pos` and returns nullopt on an
// invalid one (consuming one byte).
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
    // Precondition: pos < s.size(); every caller's loop keeps it.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte fixes the length and the payload bits; min is the smallest code point that
    // needs this length.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte (10xxxxxx) or a lead byte of 0xF8 or above is invalid.
        ++pos;
        return std::nullopt;
    }
    // A sequence cut off by the end of input is invalid; only the lead byte is consumed, so the
    // bytes after it are decoded afresh.
    if (pos + static_cast<std::size_t>(len) > s.size()) {
        ++pos;
        return std::nullopt;
    }
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        // Example: E2 9C 93 builds 0x2, then 0x9C, then 0x2713.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Example: C0 80 decodes to 0, below min 0x80, so this overlong form of NUL is rejected.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += static_cast<std::size_t>(len);
    return cp;
}

// Precondition: cp <= 0x10FFFF; the length uses the same thresholds as min in decode_utf8.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::string> utf16_to_utf8_impl(std::u16string_view units, bool lossy) {
    std::string out;
    // One byte per unit is a lower bound on the output size.
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // A high surrogate pairs only with a low one right after it; example: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (!lossy)
                return std::nullopt;
            cp = kReplacement;
        }
        append_utf8(out, cp);
    }
    return out;
}

template <class Char>
std::u16string_view as_u16(std::basic_string_view<Char> s) {
    static_assert(sizeof(Char) == sizeof(char16_t));
    return {reinterpret_cast<const char16_t*>(s.data()), s.size()};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (!decode_utf8(bytes, pos))
            return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        if (auto cp = decode_utf8(bytes, pos)) {
            // Valid sequences are copied byte for byte rather than re-encoded.
            out.append(bytes.substr(start, pos - start));
        } else {
            // Each invalid byte becomes one U+FFFD, so "\xff\xfe" turns into two replacement
            // characters.
            append_utf8(out, kReplacement);
        }
    }
    return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
    return utf16_to_utf8_impl(units, false);
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
    // Lossy mode has no nullopt path, so the dereference always finds a value.
    return *utf16_to_utf8_impl(units, true);
}

std::optional<std::u16string> utf8_to_utf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        auto cp = decode_utf8(bytes, pos);
        if (!cp)
            return std::nullopt;
        // Example: 0x1F600 gives v = 0xF600, high unit 0xD800 + 0x3D = 0xD83D and low unit 0xDC00
        // + 0x200 = 0xDE00.
        if (*cp >= 0x10000) {
            const char32_t v = *cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(*cp);
        }
    }
    return out;
}

std::u32string utf8_to_utf32_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size())
        out += decode_utf8(bytes, pos).value_or(kReplacement);
    return out;
}

std::string utf32_to_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t cp : code_points) {
        // Out-of-range and surrogate values become U+FFFD, so the output is always valid UTF-8.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = kReplacement;
        append_utf8(out, cp);
    }
    return out;
}

// Paths hold bytes on POSIX and UTF-16 on Windows.
#ifdef _WIN32
std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    return utf16_to_utf8(as_u16(std::wstring_view(path.native())));
}

std::string path_utf8_lossy(const std::filesystem::path& path) {
    return utf16_to_utf8_lossy(as_u16(std::wstring_view(path.native())));
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // utf8_lossy makes the text valid first, so utf8_to_utf16 always has a value to dereference.
    const auto wide = utf8_to_utf16(utf8_lossy(text));
    return std::filesystem::path(std::wstring(wide->begin(), wide->end()));
}
#else
std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    // Valid UTF-8 bytes are returned unchanged.
    if (!is_valid_utf8(path.native()))
        return std::nullopt;
    return path.native();
}

std::string path_utf8_lossy(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // The bytes are kept as given, invalid UTF-8 included.
    return std::filesystem::path(std::string(text));
}
#endif

}  // namespace kestrane::text

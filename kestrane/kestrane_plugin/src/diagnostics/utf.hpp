/*
 * Checks UTF-8 byte strings for well-formedness and converts strings of 16-bit code units to
 * UTF-8, substituting U+FFFD for unpaired surrogates and flagging them.
 */
#pragma once
// UTF checks and conversion for environment values, without platform calls.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrane::diagnostics::utf {

// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
inline bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t value;
        // The lead byte sets the sequence length and its payload bits; a stray continuation byte
        // (0x80 to 0xBF) or 0xF8 to 0xFF falls to the else and fails.
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            value = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        // Smallest value each length may encode, indexed by length: C0 80 decodes to 0, below
        // 0x80, and is rejected as overlong; ED A0 80 decodes to 0xD800 and is rejected as a
        // surrogate.
        static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

struct Utf16Conversion {
    std::string utf8;  // unpaired surrogates become U+FFFD
    bool valid;        // false when an unpaired surrogate was found
};

// CodeUnit may be any character type; each unit is read as its low 16 bits.
template <class CodeUnit>
Utf16Conversion utf16_to_utf8(std::basic_string_view<CodeUnit> text) {
    Utf16Conversion out{{}, true};
    // Encodes one scalar value in one to four bytes, chosen by its range.
    auto put = [&](std::uint32_t v) {
        if (v < 0x80) {
            out.utf8 += static_cast<char>(v);
        } else if (v < 0x800) {
            out.utf8 += static_cast<char>(0xC0 | (v >> 6));
            out.utf8 += static_cast<char>(0x80 | (v & 0x3F));
        } else if (v < 0x10000) {
            out.utf8 += static_cast<char>(0xE0 | (v >> 12));
            out.utf8 += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            out.utf8 += static_cast<char>(0x80 | (v & 0x3F));
        } else {
            out.utf8 += static_cast<char>(0xF0 | (v >> 18));
            out.utf8 += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
            out.utf8 += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            out.utf8 += static_cast<char>(0x80 | (v & 0x3F));
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<std::uint32_t>(static_cast<std::uint16_t>(text[i]));
        // A high surrogate followed by a low one forms one value: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<std::uint32_t>(static_cast<std::uint16_t>(text[i + 1]));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A high surrogate at the end or not followed by a low one, or a lone low surrogate.
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.valid = false;
            put(0xFFFD);
            continue;
        }
        put(unit);
    }
    return out;
}

}  // namespace kestrane::diagnostics::utf

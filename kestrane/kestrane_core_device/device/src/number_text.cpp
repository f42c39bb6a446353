/*
 * Text helpers for parameter values: white-space trimming at both ends of UTF-8 text,
 * fixed-decimal formatting, and strict number parsing. Trimming decodes one UTF-8 sequence at each
 * end at a time and stops at the first one that is not white space or is malformed. It returns a
 * view into the caller's text. Parsing checks the grammar itself and lets from_chars convert. A
 * value beyond the double range becomes a signed zero or infinity, chosen by the position of the
 * first significant digit.
 */
#include "kestrane_device/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace kestrane {
namespace {

// Every code point in this set is at most 0x3000 and fits in three UTF-8 bytes, which is why
// decode refuses four-byte sequences.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes the UTF-8 sequence at `text[pos]` of exactly `length` bytes; nothing
// for a malformed one (trimming then stops there).
std::optional<char32_t> decode(std::string_view text, std::size_t pos, std::size_t length) {
    if (pos + length > text.size()) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(text[pos]);
    char32_t c = 0;
    switch (length) {
        case 1:
            return lead < 0x80 ? std::optional<char32_t>(lead) : std::nullopt;
        case 2:
            if ((lead & 0xE0) != 0xC0) {
                return std::nullopt;
            }
            c = lead & 0x1F;
            break;
        case 3:
            if ((lead & 0xF0) != 0xE0) {
                return std::nullopt;
            }
            c = lead & 0x0F;
            break;
        default:
            return std::nullopt;  // no white space needs four bytes
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(byte)) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E3 80 80 gives 0x3, then 0xC0, then 0x3000.
        c = (c << 6) | (byte & 0x3F);
    }
    return c;
}

// A lead of 0xF0 or above, or a stray continuation byte, yields 4, which decode rejects, so
// trimming stops there.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    return 4;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
        const auto c = decode(text, 0, length);
        if (!c || !is_white_space(*c)) {
            break;
        }
        text.remove_prefix(length);
    }
    // From the back, the start of the last sequence is found by stepping over at most two
    // continuation bytes. Example: text ending E2 80 A8 steps from A8 to 80 to E2, decodes 0x2028,
    // which is in the set, and drops three bytes. If the byte found there is not a valid lead,
    // decode fails and trimming stops.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 3 &&
               is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const std::size_t length = text.size() - start;
        const auto c = decode(text, start, length);
        if (!c || !is_white_space(*c)) {
            break;
        }
        text.remove_suffix(length);
    }
    return text;
}

std::string format_fixed(double value, int decimals) {
    // to_chars with a precision rounds the exact binary value, halfway cases to
    // even, like printf in the C locale, and keeps the sign of "-0.0".
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) {
        return {};  // cannot happen: 400 bytes hold any double with one decimal
    }
    return std::string(buffer.data(), result.ptr);
}

// Accepts an optional sign, then inf, infinity or nan in any ASCII case, or a decimal with at
// least one mantissa digit and an optional exponent of at least one digit. Nothing may follow, and
// no white space is skipped. So .5, 5. and 1e3 parse, while ., e5, 1e and 0x10 do not. A sign
// before nan is dropped.
std::optional<double> parse_number_text(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    // The sign is removed before from_chars, which does not accept a leading plus, and applied to
    // the result afterwards.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_ascii_case(body, "nan")) {
        return std::numeric_limits<double>::quiet_NaN();
    }

    // Check the grammar ourselves; from_chars then only converts.
    std::size_t pos = 0;
    std::size_t int_digits = 0;
    std::size_t frac_digits = 0;
    while (pos < body.size() && is_digit(body[pos])) {
        ++pos;
        ++int_digits;
    }
    if (pos < body.size() && body[pos] == '.') {
        ++pos;
        while (pos < body.size() && is_digit(body[pos])) {
            ++pos;
            ++frac_digits;
        }
    }
    if (int_digits + frac_digits == 0) {
        return std::nullopt;
    }
    const std::size_t mantissa_end = pos;
    if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
        ++pos;
        if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) {
            ++pos;
        }
        std::size_t exp_digits = 0;
        while (pos < body.size() && is_digit(body[pos])) {
            ++pos;
            ++exp_digits;
        }
        if (exp_digits == 0) {
            return std::nullopt;
        }
    }
    if (pos != body.size()) {
        return std::nullopt;
    }

    double value = 0.0;
    const auto result =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (result.ec == std::errc() && result.ptr == body.data() + body.size()) {
        return negative ? -value : value;
    }
    if (result.ec != std::errc::result_out_of_range) {
        return std::nullopt;
    }
    // Beyond the doubles: the nearest double is infinity (too large) or zero
    // (too small). The decimal position of the first non-zero digit tells them
    // apart; a zero mantissa never overflows.
    long long first_digit_exponent = 0;
    bool found = false;
    // place counts the mantissa digits before the first non-zero one. Example: 0.00123e-400 has
    // int_digits 1 and its 1 at place 3, so 1 - 1 - 3 = -3; adding -400 stays below 0, giving
    // zero. 123e400 gives 2 + 400 >= 0, giving infinity.
    for (std::size_t i = 0, place = 0; i < mantissa_end; ++i) {
        if (body[i] == '.') {
            continue;
        }
        if (body[i] != '0') {
            first_digit_exponent =
                static_cast<long long>(int_digits) - 1 - static_cast<long long>(place);
            found = true;
            break;
        }
        ++place;
    }
    long long exponent = 0;
    if (mantissa_end < body.size()) {
        std::size_t e = mantissa_end + 1;
        bool exp_negative = false;
        if (body[e] == '+' || body[e] == '-') {
            exp_negative = body[e] == '-';
            ++e;
        }
        for (; e < body.size(); ++e) {
            // The cap keeps the running value from overflowing on very long exponent strings while
            // staying far beyond any double's range.
            exponent = std::min<long long>(exponent * 10 + (body[e] - '0'), 1'000'000'000LL);
        }
        if (exp_negative) {
            exponent = -exponent;
        }
    }
    if (!found || first_digit_exponent + exponent < 0) {
        // The zero keeps the sign, so -1e-999 gives -0.0.
        return sign * 0.0;
    }
    return sign * std::numeric_limits<double>::infinity();
}

}  // namespace kestrane

#pragma once
// Number texts of the parameter display: fixed-point output with exact
// rounding and a strict number reader. `std::from_chars` alone is both too
// lenient ("nan(...)", hexadecimal floats with some formats) and too strict (a
// leading "+", out-of-range values), so it is wrapped here.

#include <optional>
#include <string>
#include <string_view>

namespace kestrane {

// `text` without leading and trailing characters of the Unicode White_Space
// property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000), decoded as UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

// `value` in fixed-point notation with `decimals` digits after the point,
// rounded to the nearest representable text from the exact binary value, an
// exact halfway case to the even digit. The sign of a negative value is kept
// even when every digit is zero ("-0.0").
std::string format_fixed(double value, int decimals);

// Reads the whole of `text` as a number:
//   [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits]
// or [+-] "inf" | "infinity" | "nan" in any letter case. The result is the
// double nearest to the number (beyond the range of doubles: infinity or
// zero with the number's sign). Anything else, inner blanks included, gives
// nothing.
std::optional<double> parse_number_text(std::string_view text);

}  // namespace kestrane

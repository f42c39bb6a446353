/*
 * Tests the pure text and value rules behind the device's parameters: trimming, the number
 * grammar, fixed-point output, conversion between normalised values and display text for each id,
 * and the clamping and quantising applied before a value is stored. Results are compared by bit
 * pattern, so the sign of zero and exact rounding both count. The parameter table is reached
 * through find_parameter and listed_parameter_ids, using ids 1 to 8.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "kestrane_device/number_text.hpp"
#include "kestrane_device/parameters.hpp"

namespace kestrane {
namespace {

// Builds a double from its raw IEEE 754 bits, for expected values that must match exactly.
double from_bits(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}
// Raw bits of a double. Unlike ==, comparing these tells -0.0 apart from 0.0.
std::uint64_t bits(double v) {
    return std::bit_cast<std::uint64_t>(v);
}
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumberText, TrimsUnicodeWhiteSpaceOnly) {
    // ASCII spaces, tabs, and line and page breaks are trimmed from both ends, while the space
    // inside the text stays.
    EXPECT_EQ(trim_unicode_white_space(" \t\n\v\f\r6 dB\r\n"), "6 dB");
    // U+00A0, U+1680, U+2003, U+2028, U+202F, U+205F, U+3000, U+0085.
    EXPECT_EQ(trim_unicode_white_space("\xC2\xA0\xE1\x9A\x80\xE2\x80\x83x\xE2\x80\xA8"
                                       "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80\xC2\x85"),
              "x");
    // U+200B (zero width space) and U+FEFF are not White_Space.
    EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
    // Text made only of white space trims to empty.
    EXPECT_EQ(trim_unicode_white_space("\xC2\xA0 \xC2\xA0"), "");
    // Malformed UTF-8 stops the trim and is never split.
    EXPECT_EQ(trim_unicode_white_space("\xA0x\xC2"), "\xA0x\xC2");
}

// The grammar allows an optional sign, then digits with an optional point and fraction (at least
// one digit on either side of the point), then an optional exponent with digits. The words inf and
// infinity are accepted in any case. The whole text must match, so surrounding spaces, grouping,
// commas, hex and doubled signs all fail. Overflow gives infinity and underflow gives zero.
TEST(NumberText, ReadsTheWholeTextByTheGrammar) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"5", true, 5.0},
        {"+6", true, 6.0},
        {"-3", true, -3.0},
        {"5.", true, 5.0},
        {".5", true, 0.5},
        {"12.5", true, 12.5},
        {"1e3", true, 1000.0},
        {"1E+3", true, 1000.0},
        {"-2.5e-1", true, -0.25},
        {"0.1", true, 0.1},
        {"1e400", true, kInf},
        {"-1e400", true, -kInf},
        {"1e-400", true, 0.0},
        {"0e999999", true, 0.0},
        {"0.000e400", true, 0.0},
        {"inf", true, kInf},
        {"-Infinity", true, -kInf},
        {"+INF", true, kInf},
        {"", false, 0},
        {"+", false, 0},
        {".", false, 0},
        {"-.", false, 0},
        {"e5", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"1 000", false, 0},
        {"1,5", false, 0},
        {"0x10", false, 0},
        {"nan(1)", false, 0},
        {"nan()", false, 0},
        {"infin", false, 0},
        {"++1", false, 0},
        {"+-1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1.2.3", false, 0},
        {"1d", false, 0},
        {"١", false, 0},
    };
    for (const auto& c : cases) {
        const auto v = parse_number_text(c.text);
        ASSERT_EQ(v.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bits(*v), bits(c.value)) << c.text;
        }
    }
    // NaN is accepted as a bare word with an optional sign, but not with a payload, as the failing
    // "nan(1)" shows. A negative zero survives both "-0" and the underflowing "-1e-400".
    EXPECT_TRUE(std::isnan(parse_number_text("NaN").value()));
    EXPECT_TRUE(std::isnan(parse_number_text("-nan").value()));
    EXPECT_TRUE(std::signbit(parse_number_text("-0").value()));
    EXPECT_TRUE(std::signbit(parse_number_text("-1e-400").value()));
}

TEST(NumberText, FixedOutputRoundsTheExactValueHalfToEven) {
    // The exact binary value is what gets rounded. 0.25 is exact and a tie, so half-to-even gives
    // 0.2, and the same rule sends 12.5 to 12 and 13.5 to 14. -0.04 keeps its sign as "-0.0".
    EXPECT_EQ(format_fixed(0.25, 1), "0.2");
    EXPECT_EQ(format_fixed(0.35, 1), "0.3");  // 0.34999999999999997...
    EXPECT_EQ(format_fixed(-0.04, 1), "-0.0");
    EXPECT_EQ(format_fixed(12.5, 0), "12");
    EXPECT_EQ(format_fixed(13.5, 0), "14");
    EXPECT_EQ(format_fixed(36.0, 1), "36.0");
}

// One id, a normalised value and the display text expected for it.
struct TextCase {
    std::uint32_t id;
    double value;
    const char* text;
};

// Numeric ids map linearly onto their range and then clamp. Id 1 covers -12 to 36 dB, so 0.3 gives
// -12 + 0.3 × 48 = 2.4 dB, and 1.7 or infinity gives 36.0 dB. Dry/Wet rounds its percent
// half-to-even, so 0.125 becomes 12.5, shown as "12". Type splits at sixths: just below 1/6 is
// Hard Clip and 1/6 is Soft Knee, while NaN and negative values give Hard Clip. Ceiling Enabled
// reads On from 0.5 upward.
TEST(ParameterTexts, ValueToTextToTheByte) {
    const TextCase cases[] = {
        {1, 0.25, "0.0 dB"},
        {1, 0.3, "2.4 dB"},
        {1, 0.2552083333333333, "0.2 dB"},
        {2, 0.7499, "-0.0 dB"},
        {5, 0.875, "-3.0 dB"},
        {6, from_bits(0x3FEFBBBBBBBBBBBC), "-0.1 dB"},
        {1, 1.7, "36.0 dB"},
        {1, -3.0, "-12.0 dB"},
        {1, kInf, "36.0 dB"},
        {4, -0.0, "0.0 dB"},
        {4, 1.0, "12.0 dB"},
        {7, 1.0, "100 %"},
        {7, 1.0 / 3.0, "33 %"},
        {7, 2.0 / 3.0, "67 %"},
        {7, 0.125, "12 %"},
        {7, 0.135, "14 %"},
        {7, 0.005, "0 %"},
        {3, std::nextafter(1.0 / 6.0, 0.0), "Hard Clip"},
        {3, 1.0 / 6.0, "Soft Knee"},
        {3, 0.5, "Curve"},
        {3, 5.0 / 6.0, "Linear Slope"},
        {3, kNaN, "Hard Clip"},
        {3, -5.0, "Hard Clip"},
        {8, 0.5, "On"},
        {8, std::nextafter(0.5, 0.0), "Off"},
        {8, 7.0, "On"},
    };
    for (const auto& c : cases) {
        auto text = parameter_value_to_text(c.id, c.value);
        ASSERT_TRUE(text.has_value()) << c.id << " " << c.value;
        EXPECT_EQ(*text, c.text) << c.id << " " << c.value;
    }
    // 0 and the largest uint32 are as unknown as 9, and the error repeats the id.
    for (std::uint32_t id : {0u, 9u, 4294967295u}) {
        auto e = parameter_value_to_text(id, 0.5);
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error().message(), "Unknown parameter id: " + std::to_string(id));
        EXPECT_EQ(e.error().code(), DeviceStatusCode::InvalidArgument);
    }
    // A numeric id refuses NaN, where the choice id 3 above maps it to Hard Clip.
    EXPECT_EQ(parameter_value_to_text(1, kNaN).error().code(), DeviceStatusCode::InvalidArgument);
}

// For dB ids the text is first trimmed of Unicode white space. The unit "dB" is optional,
// case-sensitive, and may follow the number with no space. The number is then clamped: "6 dB" on
// id 1 gives (6 + 12) / 48 = 0.375, "100" and "1e400" give 1, and "-inf" gives 0. After trimming,
// choice names and the words On/True/1 and Off/False/0 are matched ignoring case.
TEST(ParameterTexts, TextToValue) {
    struct Case {
        std::uint32_t id;
        const char* text;
        double value;
    };
    const Case ok[] = {
        {1, " 6 dB ", 0.375},
        {1, "6dB", 0.375},
        {1, "+6", 0.375},
        {1, "100", 1.0},
        {1, "-inf", 0.0},
        {1,
         "\xC2\xA0"
         "6\xE3\x80\x80"
         "dB\xE2\x80\x83",
         0.375},
        {4, "-3 dB", 0.0},
        {6, "-0.1 dB", from_bits(0x3FEFBBBBBBBBBBBC)},
        {5, "-3.0 dB", 0.875},
        {2, "1e400", 1.0},
        {7, "50%", 0.5},
        {7, " 50 % ", 0.5},
        {7, "150", 1.0},
        {7, "100 %", 1.0},
        {3, " SOFT KNEE ", from_bits(0x3FD5555555555555)},
        {3, "curve", from_bits(0x3FE5555555555555)},
        {3, "Linear Slope", 1.0},
        {3, "hArD cLiP", 0.0},
        {8, " On ", 1.0},
        {8, "TRUE", 1.0},
        {8, "1", 1.0},
        {8, "off", 0.0},
        {8, "False", 0.0},
        {8, "0", 0.0},
    };
    for (const auto& c : ok) {
        auto v = parameter_text_to_value(c.id, c.text);
        ASSERT_TRUE(v.has_value()) << c.id << " '" << c.text << "': " << v.error().message();
        EXPECT_EQ(bits(*v), bits(c.value)) << c.id << " '" << c.text << "'";
    }

    struct Bad {
        std::uint32_t id;
        std::string text;
        const char* message;
    };
    // Numeric messages name the parameter and its unit but never repeat the text, and NaN is
    // refused here even though the grammar reads it. A Type name must match its inner spacing
    // exactly, and its message repeats the trimmed text. The Ceiling Enabled message repeats the
    // text untrimmed.
    const Bad bad[] = {
        {1, "6 db", "Invalid Input Gain dB value"},
        {1, "6 DB", "Invalid Input Gain dB value"},
        {1, "", "Invalid Input Gain dB value"},
        {1, "dB", "Invalid Input Gain dB value"},
        {1, "nan", "Invalid Input Gain dB value"},
        {1, "nan(0x1)", "Invalid Input Gain dB value"},
        {1, "6 dB dB", "Invalid Input Gain dB value"},
        {1, "6\xE2\x80\x8B", "Invalid Input Gain dB value"},
        {2, "x", "Invalid Output Gain dB value"},
        {4, "1,5", "Invalid Saturation dB value"},
        {5, "0x1", "Invalid Threshold dB value"},
        {6, "- 1", "Invalid Ceiling dB value"},
        {7, "%", "Invalid Dry/Wet percent value"},
        {7, "50 %%", "Invalid Dry/Wet percent value"},
        {3, "Soft  Knee", "Unknown Type value: Soft  Knee"},
        {3, " Hard\tClip ", "Unknown Type value: Hard\tClip"},
        {8, " yes ", "Invalid Ceiling Enabled choice:  yes "},
        {8, "ON\xC2\xA0x", "Invalid Ceiling Enabled choice: ON\xC2\xA0x"},
        {0, "1", "Unknown parameter id: 0"},
        {9, "1", "Unknown parameter id: 9"},
    };
    for (const auto& c : bad) {
        auto v = parameter_text_to_value(c.id, c.text);
        ASSERT_FALSE(v.has_value()) << c.id << " '" << c.text << "'";
        EXPECT_EQ(v.error().message(), c.message);
        EXPECT_EQ(v.error().code(), DeviceStatusCode::InvalidArgument);
    }
}

// Each default turns into its default text, and that text turns back into the identical bits, so
// writing a default as text and reading it back does not drift.
TEST(ParameterTexts, DefaultsRoundTripBitForBit) {
    for (std::uint32_t id = 1; id <= 8; ++id) {
        const ParameterSpec* spec = find_parameter(id);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(parameter_value_to_text(id, spec->default_value).value(), spec->default_text);
        EXPECT_EQ(bits(parameter_text_to_value(id, spec->default_text).value()),
                  bits(spec->default_value))
            << spec->name;
    }
    // The Ceiling and Type defaults are pinned to exact bit patterns, so any change in how they
    // are computed shows up here.
    EXPECT_EQ(bits(find_parameter(param_ids::kCeiling)->default_value), 0x3FEFBBBBBBBBBBBCull);
    EXPECT_EQ(bits(find_parameter(param_ids::kType)->default_value), 0x3FD5555555555555ull);
}

// Numeric values clamp to 0 to 1. Type rounds to the nearest third (0.2 gives 1/3, 0.5 gives 2/3,
// just below 1/6 gives 0), and Ceiling Enabled becomes 0 or 1, switching at 0.5. For these two
// choice ids NaN becomes 0. On the standard variant, Type stays at 1/3 and Ceiling Enabled at 0 in
// the cases shown, while Ceiling (id 6) is stored as given.
TEST(ParameterStore, ClampsQuantisesAndRefusesNonFiniteValues) {
    struct Case {
        std::uint32_t id;
        double in;
        bool pro;
        double stored;
    };
    const Case cases[] = {
        {1, 1.5, true, 1.0},
        {1, -0.2, false, 0.0},
        {3, 0.2, true, 1.0 / 3.0},
        {3, 0.9, true, 1.0},
        {3, std::nextafter(1.0 / 6.0, 0.0), true, 0.0},
        {3, 0.5, true, 2.0 / 3.0},
        {3, kNaN, true, 0.0},
        {3, 0.9, false, 1.0 / 3.0},
        {8, 0.5, true, 1.0},
        {8, 0.49, true, 0.0},
        {8, 1.0, false, 0.0},
        {8, kNaN, true, 0.0},
        {6, 0.5, false, 0.5},
    };
    for (const auto& c : cases) {
        auto v = parameter_value_to_store(c.id, c.in, c.pro);
        ASSERT_TRUE(v.has_value()) << c.id << " " << c.in;
        EXPECT_EQ(bits(*v), bits(c.stored)) << c.id << " " << c.in << " pro=" << c.pro;
    }
    // For numeric ids NaN is refused with a message that names the parameter and the value, while
    // infinities clamp to the ends of the range.
    for (std::uint32_t id : {1u, 2u, 4u, 5u, 6u, 7u}) {
        auto r = parameter_value_to_store(id, kNaN, true);
        ASSERT_FALSE(r.has_value()) << id;
        EXPECT_EQ(r.error().code(), DeviceStatusCode::InvalidArgument);
        // Infinities clamp like any other value.
        EXPECT_EQ(parameter_value_to_store(id, kInf, true), 1.0) << id;
        EXPECT_EQ(parameter_value_to_store(id, -kInf, true), 0.0) << id;
    }
    EXPECT_EQ(parameter_value_to_store(1, kNaN, true).error().message(),
              "Invalid Input Gain value: nan (must be a number)");
    EXPECT_EQ(parameter_value_to_store(9, 0.5, true).error().message(), "Unknown parameter id: 9");
}

// The pro list puts Ceiling, Dry/Wet and Ceiling Enabled ahead of Type, Saturation and Threshold.
// The standard list leaves out ids 3, 6 and 8.
TEST(ParameterList, OrderPerVariant) {
    const auto pro = listed_parameter_ids(true);
    const auto standard = listed_parameter_ids(false);
    EXPECT_EQ(std::vector<std::uint32_t>(pro.begin(), pro.end()),
              (std::vector<std::uint32_t>{1, 2, 6, 7, 8, 3, 4, 5}));
    EXPECT_EQ(std::vector<std::uint32_t>(standard.begin(), standard.end()),
              (std::vector<std::uint32_t>{1, 2, 7, 4, 5}));
}

}  // namespace
}  // namespace kestrane

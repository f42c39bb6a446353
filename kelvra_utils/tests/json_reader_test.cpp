/*
 * Tests read_json against valid texts, the inputs the default nlohmann parser lets through, its
 * error texts and its nesting limit. They then test record_members and the typed readers read_u32,
 * read_bool and read_string. Expected values are compared with nlohmann equality, and failures are
 * checked either by exact message or by being non-empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelvra_utils/json_reader.hpp"

namespace kestrane::json {
namespace {

using nlohmann::json;

struct AcceptCase {
    std::string text;
    json expected;
};

// Covers JSON white space around the value, raw UTF-8 inside a string, "-0" equal to 0 and the
// largest unsigned 64-bit integer. They also show that 1.5e3 equals 1500.0 and that a name
// repeated in different objects is not a duplicate.
TEST(ReadJson, AcceptsOneValueWithJsonWhiteSpace) {
    const AcceptCase cases[] = {
        {"{}", json::object()},
        {" \t\r\n[1, 2]\n", json::array({1, 2})},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
        {"-0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"1.5e3", 1500.0},
        {"{\"a\": {\"a\": 1}, \"b\": [{\"a\": 2}, {\"a\": 3}]}",
         json::parse(R"({"a": {"a": 1}, "b": [{"a": 2}, {"a": 3}]})")},
        {"null", nullptr},
    };
    for (const auto& c : cases) {
        auto v = read_json(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.expected) << c.text;
    }
}

// A non-negative integer is stored unsigned, a negative one signed, and any fraction or exponent
// makes a float, even when the value is whole.
TEST(ReadJson, KeepsIntegerAndFractionKindsApart) {
    EXPECT_TRUE(read_json("5")->is_number_unsigned());
    EXPECT_TRUE(read_json("-5")->is_number_integer());
    EXPECT_TRUE(read_json("5.0")->is_number_float());
    EXPECT_TRUE(read_json("5e0")->is_number_float());
    // Beyond 64 bits an integer text becomes a double.
    EXPECT_TRUE(read_json("36893488147419103232")->is_number_float());
}

TEST(ReadJson, RefusesWhatTheDefaultParserLetsThrough) {
    // Each text must be refused. The non-empty check also covers the fallback message read_json
    // gives when the parser supplies none.
    const std::string cases[] = {
        "",
        "   ",
        "\xEF\xBB\xBF{}",                 // byte-order mark
        "{\"a\": 1, \"a\": 2}",           // duplicate member
        "{\"x\": {\"a\": 1, \"a\": 1}}",  // duplicate deeper down
        "[{\"k\": 1, \"k\": 1}]",         // duplicate inside an array
        "{} // comment",                  // comments
        "/* c */ {}",
        "{} x",  // trailing text
        "{}{}",
        "{}\f",        // form feed is not JSON white space
        "\xC2\xA0{}",  // nor is a no-break space
        "[1,]",
        "{\"a\":1,}",
        "01",
        "1e400",  // no double holds it
        "-1e400",
        "NaN",
        "'a'",
        "\"\xC3\x28\"",          // invalid UTF-8 in a string
        "\"\\ud800\"",           // lone surrogate escape
        std::string("{}\0", 3),  // nlohmann stops at a NUL byte
        std::string("{}\0garbage", 10),
        std::string("\"a\0b\"", 5),
    };
    for (const auto& text : cases) {
        auto v = read_json(text);
        EXPECT_FALSE(v.has_value()) << "accepted: " << text;
        // error() is read only on failure, so an accepted text does not also touch an empty
        // expected.
        if (!v) {
            EXPECT_FALSE(v.error().empty());
        }
    }
}

// The two pre-parse refusals are checked word for word; the parse error is only required to give a
// byte position, since the rest is nlohmann's wording.
TEST(ReadJson, DescribesTheFault) {
    EXPECT_EQ(read_json("{\"a\": 1, \"a\": 2}").error(), "duplicate member \"a\"");
    EXPECT_EQ(read_json("\xEF\xBB\xBF{}").error(), "byte-order mark before the value");
    EXPECT_NE(read_json("{} x").error().find("byte"), std::string::npos);
}

// nested(n) is n opening brackets then n closing ones, so exactly the limit passes and one more
// fails with the depth message. The two huge inputs never close and only have to be refused
// without crashing.
TEST(ReadJson, LimitsNestingWithoutRecursing) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(read_json(nested(kMaxJsonDepth)).has_value());
    EXPECT_EQ(read_json(nested(kMaxJsonDepth + 1)).error(), "nesting deeper than 128 levels");
    // Far deeper input is refused the same way, never by a stack overflow.
    EXPECT_FALSE(read_json(std::string(1'000'000, '[')).has_value());
    std::string objects;
    for (int i = 0; i < 200'000; ++i)
        objects += "{\"a\":";
    EXPECT_FALSE(read_json(objects).has_value());
}

TEST(RecordMembers, ReadsObjectsByNameAndArraysByPosition) {
    // Fields in order are members, reject_unknown, accept_array and min_array_length, as the
    // results below bear out.
    const RecordShape shape{{"a", "b", "c"}, false, true, 2};
    // "x" is not declared and is skipped, and "b" is absent, so its slot stays null.
    auto object = read_json(R"({"c": 3, "x": [], "a": 1})").value();
    auto m = record_members(object, shape).value();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(*m[0], 1);
    EXPECT_EQ(m[1], nullptr);
    EXPECT_EQ(*m[2], 3);

    auto array = read_json("[1, 2]").value();
    m = record_members(array, shape).value();
    EXPECT_EQ(*m[0], 1);
    EXPECT_EQ(*m[1], 2);
    EXPECT_EQ(m[2], nullptr);

    // [1] is below the minimum of 2, four values exceed the three members, and a string is not an
    // object.
    EXPECT_FALSE(record_members(read_json("[1]").value(), shape).has_value());
    EXPECT_FALSE(record_members(read_json("[1, 2, 3, 4]").value(), shape).has_value());
    EXPECT_FALSE(record_members(read_json("\"a\"").value(), shape).has_value());

    const RecordShape strict{{"a"}, true, false, 0};
    // nlohmann keeps object members in sorted name order, so "a" matches first and "c" is the
    // first unknown name reached.
    EXPECT_EQ(record_members(object, strict).error(), "unknown member \"c\"");
    EXPECT_EQ(record_members(array, strict).error(), "expected an object, found an array");
}

TEST(RecordMembers, TypedReadsKeepRangesExact) {
    struct Case {
        std::string text;
        bool ok;
        std::uint32_t value;
    };
    // The u32 boundaries, negative zero, integral floats and non-numbers; only the first three
    // rows succeed.
    const Case cases[] = {
        {"0", true, 0},     {"4294967295", true, 4294967295u},
        {"-0", true, 0},    {"4294967296", false, 0},
        {"-1", false, 0},   {"1.0", false, 0},
        {"1e0", false, 0},  {"\"1\"", false, 0},
        {"true", false, 0}, {"null", false, 0},
    };
    for (const auto& c : cases) {
        auto v = read_json(c.text).value();
        auto r = read_u32(&v, "n");
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (r && c.ok) {
            EXPECT_EQ(*r, c.value) << c.text;
        }
    }
    EXPECT_EQ(read_u32(nullptr, "n").error(), "missing member \"n\"");

    // The empty string is a string to read_string but not a boolean to read_bool.
    auto t = read_json("true").value();
    auto s = read_json("\"\"").value();
    EXPECT_EQ(read_bool(&t, "b"), true);
    EXPECT_FALSE(read_bool(&s, "b").has_value());
    EXPECT_EQ(read_string(&s, "s"), "");
    EXPECT_EQ(read_string(&t, "s").error(), "\"s\" must be a string, found a boolean");
}

}  // namespace
}  // namespace kestrane::json

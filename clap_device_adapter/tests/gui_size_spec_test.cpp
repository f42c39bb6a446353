/*
 * Checks validate_gui_size_spec against a table of initial, min and max GUI sizes. A valid spec
 * gives no message; an invalid one gives exactly one message naming the plugin id and the first
 * rule broken. The cases fix the order of checks: finiteness and positivity per size, then min
 * against max, then whether initial lies between them.
 */
#include <gtest/gtest.h>

#include <limits>

#include "clap_device_adapter/gui_size_spec.hpp"

namespace kestrane {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The fourth case breaks two rules, a NaN initial width and a zero min height, and only the NaN is
// named. The min-over-max case also has initial 960 below min 961 yet reports the min/max
// conflict. Bounds are inclusive: 1x1 for all three is valid, while 959.5 against min 960 and 1261
// against max 1260 fail.
TEST(GuiSizeSpec, ChecksInOrderAndNamesTheFirstFailure) {
    struct Case {
        GuiSizeSpec size;
        const char* expected;  // nullptr: valid
    };
    const Case cases[] = {
        {{{960, 440}, {960, 400}, {2760, 1260}}, nullptr},
        {kDefaultGuiSizeSpec, nullptr},
        {{{1, 1}, {1, 1}, {1, 1}}, nullptr},
        {{{kNan, 440}, {960, 0}, {2760, 1260}},
         "plugin 'a.b' の GUI initial size に finite ではない値が含まれています: nanx440"},
        {{{960, 440}, {960, 0}, {2760, 1260}},
         "plugin 'a.b' の GUI min size は正の値である必要があります: 960x0"},
        {{{960, 440}, {960, 400}, {-1.5, 1260}},
         "plugin 'a.b' の GUI max size は正の値である必要があります: -1.5x1260"},
        {{{960, 440}, {960, 400}, {2760, std::numeric_limits<double>::infinity()}},
         "plugin 'a.b' の GUI max size に finite ではない値が含まれています: 2760xinf"},
        {{{960, 440}, {961, 400}, {960, 1260}},
         "plugin 'a.b' の GUI min size が max size を超えています: min=961x400, max=960x1260"},
        {{{959.5, 440}, {960, 400}, {2760, 1260}},
         "plugin 'a.b' の GUI initial size が min/max の範囲外です: initial=959.5x440, "
         "min=960x400, "
         "max=2760x1260"},
        {{{960, 1261}, {960, 400}, {2760, 1260}},
         "plugin 'a.b' の GUI initial size が min/max の範囲外です: initial=960x1261, min=960x400, "
         "max=2760x1260"},
    };
    for (const Case& c : cases) {
        const auto message = validate_gui_size_spec(c.size, "a.b");
        if (c.expected == nullptr) {
            // The streamed *message is evaluated only when the expectation fails, which is exactly
            // when message holds a value.
            EXPECT_FALSE(message.has_value()) << *message;
        } else {
            // ASSERT ends the test on a missing message so the next line never dereferences an
            // empty optional.
            ASSERT_TRUE(message.has_value()) << c.expected;
            EXPECT_EQ(*message, c.expected);
        }
    }
}

}  // namespace
}  // namespace kestrane

/*
 * Checks that a Capture object sees each record's level, target and formatted message, and that a
 * disabled level makes the macro skip its format arguments entirely.
 */
#include <gtest/gtest.h>

#include "kelvra_log/log.hpp"

namespace kestrane::log {
namespace {

TEST(LogFacade, CaptureSeesRecordsWithTheirTargetAndLevel) {
    Capture capture;
    KLOG_WARN("merrowind_run_loop::run_loop", "value {} of {}", 1, "two");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Level::Warn);
    EXPECT_EQ(lines[0].target, "merrowind_run_loop::run_loop");
    EXPECT_EQ(lines[0].message, "value 1 of two");
    EXPECT_TRUE(capture.contains(Level::Warn, "of two"));
}

TEST(LogFacade, OffLevelSkipsFormatting) {
    // No capture, and no logger in this program lets Trace through.
    ASSERT_FALSE(level_enabled(Level::Trace));
    int formatted = 0;
    auto count = [&] { return ++formatted; };
    // count() runs only if the macro formats, so formatted staying 0 shows that arguments are not
    // evaluated.
    KLOG_TRACE("t", "{}", count());
    EXPECT_EQ(formatted, 0);
}

}  // namespace
}  // namespace kestrane::log

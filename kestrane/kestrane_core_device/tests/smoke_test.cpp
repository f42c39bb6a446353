/*
 * Checks only that a test program using std::expected builds and runs.
 */
#include <gtest/gtest.h>
#include <expected>
TEST(Smoke, Runs) { std::expected<int, int> e = 1; EXPECT_EQ(*e, 1); }

// The page linked into the library is the repository's file, byte for byte.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "clap_device_adapter/developer_page.hpp"

namespace {

TEST(DeveloperPage, IsTheRepositoryFileUnchanged) {
    std::ifstream file(KESTRANE_DEVELOPER_PAGE_FILE, std::ios::binary);
    ASSERT_TRUE(file) << KESTRANE_DEVELOPER_PAGE_FILE;
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_EQ(kestrane::developer_page_html(), text.str());
    EXPECT_TRUE(kestrane::developer_page_html().starts_with("<!doctype html>"));
}

}  // namespace

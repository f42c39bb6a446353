/*
 * Checks that each embedded script matches its file under ONDEL_SCRIPTS_DIR byte for byte.
 * build_init_script must join internals, channel and, only when given true, invoke with single
 * line feeds.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ondel/init_script.hpp"

namespace kestrane::ondel {
namespace {

std::string script_file(const char* name) {
    // The file is read in binary mode so line endings are compared unchanged. A missing file reads
    // as empty, which the check on internals catches.
    std::ifstream in(std::string(ONDEL_SCRIPTS_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(InitScript, TheFilesJoinedByLineFeedsInvokeOnlyWithACommandHandler) {
    const auto internals = script_file("internals.js");
    const auto channel = script_file("channel.js");
    const auto invoke = script_file("invoke.js");
    ASSERT_FALSE(internals.empty());
    EXPECT_EQ(internals_script(), internals);
    EXPECT_EQ(channel_script(), channel);
    EXPECT_EQ(invoke_script(), invoke);
    EXPECT_EQ(build_init_script(true), internals + "\n" + channel + "\n" + invoke);
    EXPECT_EQ(build_init_script(false), internals + "\n" + channel);
}

}  // namespace
}  // namespace kestrane::ondel

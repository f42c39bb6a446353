/*
 * Checks the in-memory CLAP streams. Each write or read call moves at most max_chunk bytes, so
 * callers have to loop until the data is done. A call that would reach the fail_at offset returns
 * -1.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "clap_test_host/memory_streams.hpp"

namespace kestrane::test_host {
namespace {

TEST(MemoryStreams, HandOverAtMostOneChunkPerCall) {
    std::vector<uint8_t> data(10);
    std::iota(data.begin(), data.end(), uint8_t{1});
    MemoryOutStream out({.max_chunk = 3, .fail_at = {}});
    const clap_ostream_t* o = out.clap();
    EXPECT_EQ(o->write(o, data.data(), 10), 3);
    EXPECT_EQ(o->write(o, data.data() + 3, 7), 3);
    EXPECT_EQ(o->write(o, data.data() + 6, 4), 3);
    EXPECT_EQ(o->write(o, data.data() + 9, 1), 1);
    EXPECT_EQ(out.bytes(), data);

    MemoryInStream in(data, {.max_chunk = 4, .fail_at = {}});
    const clap_istream_t* i = in.clap();
    std::vector<uint8_t> back(16);
    EXPECT_EQ(i->read(i, back.data(), 16), 4);
    EXPECT_EQ(i->read(i, back.data() + 4, 16), 4);
    // Only 2 of the 10 bytes remain after 8 have been read, so this read comes back short even
    // though 4 are allowed.
    EXPECT_EQ(i->read(i, back.data() + 8, 16), 2);
    EXPECT_EQ(i->read(i, back.data() + 10, 16), 0);  // end of stream
    back.resize(10);
    EXPECT_EQ(back, data);
}

TEST(MemoryStreams, FailAtTheConfiguredOffset) {
    std::vector<uint8_t> data(10, 7);
    MemoryOutStream out({.max_chunk = 4, .fail_at = 6});
    const clap_ostream_t* o = out.clap();
    EXPECT_EQ(o->write(o, data.data(), 10), 4);
    // The first write left the stream at offset 4. Taking up to 4 more bytes would cover offset 6,
    // so this whole call fails.
    EXPECT_EQ(o->write(o, data.data(), 10), -1);
    MemoryInStream in(data, {.max_chunk = 64, .fail_at = 0});
    const clap_istream_t* i = in.clap();
    uint8_t b[4];
    EXPECT_EQ(i->read(i, b, 4), -1);
    EXPECT_EQ(i->read(i, nullptr, 4), -1);
}

}  // namespace
}  // namespace kestrane::test_host

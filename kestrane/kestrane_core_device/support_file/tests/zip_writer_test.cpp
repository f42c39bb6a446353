/*
 * Tests ZipWriter by writing into an in-memory sink and reading the bytes back with read_zip. The
 * cases cover content split over writes, empty entries, fixed timestamps and the UTF-8 name flag.
 * They also cover directory order set by list_first, abandoned entries, and completion when the
 * writer is destroyed without finish. Further cases check the refusal of sizes and offsets beyond
 * a lowered limit, and sink errors passed to the caller. In every case the archive keeps only the
 * entries that completed.
 */
#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "kestrane_support_file/zip_writer.hpp"
#include "zip_test_reader.hpp"

namespace kestrane::zip {
namespace {

using testing::read_zip;

// Collects everything written in data. With fail_after set, a write that would take data beyond
// that many bytes is refused whole and none of it is kept: with fail_after 40 and 30 bytes held, a
// 20-byte write fails.
class MemorySink final : public ByteSink {
  public:
    std::error_code write(std::string_view bytes) override {
        if (fail_after && data.size() + bytes.size() > *fail_after) {
            return std::make_error_code(std::errc::no_space_on_device);
        }
        data += bytes;
        return {};
    }
    std::string data;
    std::optional<std::size_t> fail_after;
};

// The same bytes for the same seed; deflate cannot shrink them, so its output is a little larger
// than its input.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

TEST(ZipWriter, EntriesRoundTripWithFixedTimeDeflateAndUtf8Names) {
    MemorySink sink;
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += fmt::format("line {}\n", i);
    big += noise(200'000, 1);  // spans many output buffers
    {
        ZipWriter writer(sink);
        ASSERT_TRUE(writer.start_entry("a.txt"));
        // Two writes to one entry join into "hello".
        ASSERT_TRUE(writer.write("hel"));
        ASSERT_TRUE(writer.write("lo"));
        // Starting an entry ends the previous one, so "empty" ends with no data.
        ASSERT_TRUE(writer.start_entry("empty"));
        ASSERT_TRUE(writer.start_entry("logs/ケストレーン Latest.log"));
        ASSERT_TRUE(writer.write(big));
        ASSERT_TRUE(writer.finish());
    }
    const auto members = read_zip(sink.data);
    ASSERT_TRUE(members.has_value()) << members.error();
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].name, "a.txt");
    EXPECT_EQ((*members)[0].data, "hello");
    EXPECT_EQ((*members)[1].name, "empty");
    EXPECT_EQ((*members)[1].data, "");
    EXPECT_EQ((*members)[2].name, "logs/ケストレーン Latest.log");
    EXPECT_EQ((*members)[2].data, big);
    // Every member must be deflated, with a DOS date of 0x0021, a time of zero and no attributes.
    // Flag bit 11, the UTF-8 name flag, must be set only on the name with non-ASCII characters.
    for (const auto& m : *members) {
        EXPECT_EQ(m.method, 8);
        EXPECT_EQ(m.dos_date, 0x0021);
        EXPECT_EQ(m.dos_time, 0x0000);
        EXPECT_EQ(m.external_attributes, 0u);
        EXPECT_EQ((m.flags & (1 << 11)) != 0, m.name.starts_with("logs/")) << m.name;
    }
}

TEST(ZipWriter, DirectoryOrderAbandonedEntriesAndDroppedWriters) {
    MemorySink sink;
    {
        ZipWriter writer(sink);
        // Puts "manifest.txt" first in the central directory, although it is the last entry
        // written.
        writer.list_first("manifest.txt");
        ASSERT_TRUE(writer.start_entry("one"));
        ASSERT_TRUE(writer.write("1"));
        ASSERT_TRUE(writer.start_entry("half"));
        ASSERT_TRUE(writer.write("partial"));
        // The abandoned "half" leaves no member behind.
        writer.abandon_entry();
        ASSERT_TRUE(writer.start_entry("manifest.txt"));
        ASSERT_TRUE(writer.write("m"));
        // Dropped without finish: the archive is completed with its entries.
    }
    const auto members = read_zip(sink.data);
    ASSERT_TRUE(members.has_value()) << members.error();
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ((*members)[0].name, "manifest.txt");
    EXPECT_EQ((*members)[0].data, "m");
    EXPECT_EQ((*members)[1].name, "one");
}

// Without ZIP64 sizes and offsets are 32-bit: whatever goes beyond is refused
// and the archive keeps its earlier entries. A lower limit stands in for 4 GiB.
TEST(ZipWriter, RefusesWhatWouldNeedZip64) {
    MemorySink sink;
    {
        // The second argument lowers the size limit to 1000 bytes.
        ZipWriter writer(sink, 1000);
        ASSERT_TRUE(writer.start_entry("small"));
        ASSERT_TRUE(writer.write("ok"));
        ASSERT_TRUE(writer.start_entry("logs/Kestrane Latest.log"));
        ASSERT_TRUE(writer.write(std::string(600, 'a')));
        // With 600 bytes already accepted, another 401 would make 1001, one more than the limit.
        const auto refused = writer.write(std::string(401, 'a'));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message,
                  "ZIP entry 'logs/Kestrane Latest.log' is larger than 1000 bytes (ZIP64 is not "
                  "supported)");
        // Once refused, the entry stays failed, but a new entry can still start.
        EXPECT_FALSE(writer.write("more").has_value());

        // Incompressible data grows a little under deflate.
        ASSERT_TRUE(writer.start_entry("noise"));
        ASSERT_TRUE(writer.write(noise(1000, 2)));
        // 1000 incompressible bytes pass the uncompressed-size check, but their deflated form goes
        // past 1000, which finish reports.
        const auto grown = writer.finish();
        ASSERT_FALSE(grown.has_value());
        EXPECT_NE(grown.error().message.find("compresses to more than 1000 bytes"),
                  std::string::npos);
    }
    const auto members = read_zip(sink.data);
    ASSERT_TRUE(members.has_value()) << members.error();
    // Only "small" remains; the oversized log and the grown noise entry are both left out.
    ASSERT_EQ(members->size(), 1u);
    EXPECT_EQ((*members)[0].name, "small");

    MemorySink full;
    ZipWriter writer(full, 1000);
    // Three entries of 300 noise bytes each, plus their headers, bring the next local header
    // offset beyond 1000.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(writer.start_entry(fmt::format("n{}", i)));
        ASSERT_TRUE(writer.write(noise(300, static_cast<unsigned>(i))));
    }
    const auto late = writer.start_entry("late");  // would start beyond the 32-bit offsets
    ASSERT_FALSE(late.has_value());
    EXPECT_NE(late.error().message.find("ZIP64 is not supported"), std::string::npos);
}

TEST(ZipWriter, SinkFailuresReachTheCaller) {
    MemorySink sink;
    // The entry can still start, then the compressed data of the 10 MB write goes past the 40-byte
    // limit.
    sink.fail_after = 40;
    ZipWriter writer(sink);
    ASSERT_TRUE(writer.start_entry("a"));
    const auto failed = writer.write(noise(10'000'000, 3));
    ASSERT_FALSE(failed.has_value());
    // The sink's error_code message reaches the caller unchanged.
    EXPECT_EQ(failed.error().message,
              std::make_error_code(std::errc::no_space_on_device).message());
    // After a sink error, starting another entry fails, and so does finishing.
    EXPECT_FALSE(writer.start_entry("b").has_value());
    EXPECT_FALSE(writer.finish().has_value());
}

}  // namespace
}  // namespace kestrane::zip

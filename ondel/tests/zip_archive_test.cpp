/*
 * Tests the ZIP reader against archives built in memory by the test writer, checking member names,
 * contents and the exact error text for each kind of damage. `exact_copy` puts the input in a heap
 * buffer of exactly its size, and `read_member` opens a member and reads it into a buffer of its
 * declared size. The damage cases patch bytes at offsets measured from the end record and header
 * positions that the writer reports. The last test opens every prefix and every one-byte
 * corruption of an archive, so any read past the input shows up under AddressSanitizer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ondel/zip_archive.hpp"
#include "test_zip_writer.hpp"

namespace kestrane::ondel {
namespace {

using testing::make_archive;
using testing::set32;
using testing::TestArchive;
using testing::TestMember;

// A heap copy of exactly the archive's size: any read past its end is caught
// by AddressSanitizer in the native build.
std::unique_ptr<std::uint8_t[]> exact_copy(const std::vector<std::uint8_t>& bytes,
                                           std::size_t size) {
    // Callers pass a size no larger than the vector; a zero size gives a zero-length allocation,
    // so the empty case still gets its own buffer.
    auto copy = std::make_unique<std::uint8_t[]>(size);
    std::copy_n(bytes.begin(), size, copy.get());
    return copy;
}

// Both failure kinds become a string: an open failure gives its `message` and a read failure gives
// its error text directly.
std::expected<std::string, std::string> read_member(const ZipArchive& archive, std::size_t index) {
    auto member = archive.open_member(index);
    if (!member)
        return std::unexpected(member.error().message);
    // The buffer must be exactly the declared size, because `read_into` refuses any other length.
    std::string data(member->size(), '\0');
    auto read = member->read_into({reinterpret_cast<std::uint8_t*>(data.data()), data.size()});
    if (!read)
        return std::unexpected(read.error());
    return data;
}

std::string sample_text(std::size_t size, unsigned seed) {
    std::string s;
    while (s.size() < size)
        s += "member " + std::to_string(seed) + " line " + std::to_string(s.size() * 7919 % 1013) +
             "\n";
    s.resize(size);
    return s;
}

// Built once and shared. It covers deflated and stored members, an empty member of each kind,
// backslash folder names, and one member of 70000 bytes, which is larger than 65535.
const std::vector<TestMember>& sample_members() {
    static const std::vector<TestMember> members = {
        {"index.html", "<!doctype html><title>t</title>", true},
        {"assets\\app.js", sample_text(70000, 1), true},
        {"stored.txt", "kept as it is", false},
        {"empty-deflated", "", true},
        {"empty-stored", "", false},
        {"help\\en.html", sample_text(3000, 2), false},
    };
    return members;
}

TEST(ZipArchive, ReadsStoredAndDeflatedMembersByNumber) {
    const auto& members = sample_members();
    // Each archive is built with and without a trailing comment, so the end record is also found
    // when the comment follows it.
    for (std::string comment : {"", "an archive comment"}) {
        const TestArchive built = make_archive(members, comment);
        auto archive = ZipArchive::open(built.bytes);
        ASSERT_TRUE(archive) << archive.error();
        ASSERT_EQ(archive->member_count(), members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(archive->member_name(i), members[i].name);
            auto data = read_member(*archive, i);
            ASSERT_TRUE(data) << members[i].name << ": " << data.error();
            EXPECT_EQ(*data, members[i].data) << members[i].name;
        }
        // An index equal to the member count is out of range and must be flagged `no_such_member`
        // rather than as damage.
        auto missing = archive->open_member(members.size());
        ASSERT_FALSE(missing);
        EXPECT_TRUE(missing.error().no_such_member);
    }
}

TEST(ZipArchive, RefusesWhatIsNotAUsableArchive) {
    const TestArchive good = make_archive(sample_members());
    // Each damaged case works on its own copy, so `good` stays intact for the later cases.
    const auto damaged = [&good](auto change) {
        auto bytes = good.bytes;
        change(bytes);
        return bytes;
    };
    // Offset of the end-of-central-directory record. In the ZIP layout, +4 is the disk number, +8
    // and +10 are the entry counts on this disk and in total, +12 is the directory size and +16 is
    // the directory offset.
    const std::size_t end = good.end_record;
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    // "21 bytes" is one short of the 22-byte end record. A trailing byte breaks the match between
    // the comment length and the file end. `central_headers.back() + 29` is the high byte of the
    // name length, so the name runs past the directory. Setting both counts to 7 when there are 6
    // entries fails at index 6.
    const Case cases[] = {
        {"empty", {}, "not a ZIP archive: too short"},
        {"21 bytes", std::vector<std::uint8_t>(21, 0), "not a ZIP archive: too short"},
        {"no end record", std::vector<std::uint8_t>(100, 'x'),
         "not a ZIP archive: no end of central directory"},
        {"trailing bytes after the comment", damaged([](auto& b) { b.push_back(0); }),
         "not a ZIP archive: no end of central directory"},
        {"second disk", damaged([&](auto& b) { b[end + 4] = 1; }),
         "multi-part ZIP archives are not supported"},
        {"count differs per disk", damaged([&](auto& b) { b[end + 8] = 1; }),
         "multi-part ZIP archives are not supported"},
        {"zip64 marker", damaged([&](auto& b) { set32(b, end + 16, 0xFFFFFFFF); }),
         "ZIP64 archives are not supported"},
        {"directory past the end record", damaged([&](auto& b) { set32(b, end + 12, 0x7FFFFFFF); }),
         "damaged ZIP archive: central directory outside the archive"},
        {"directory offset past the end record",
         damaged([&](auto& b) { set32(b, end + 16, 0x7FFFFFF0); }),
         "damaged ZIP archive: central directory outside the archive"},
        {"bad directory signature", damaged([&](auto& b) { b[good.central_headers[2]] = 'X'; }),
         "damaged ZIP archive: bad directory entry 2"},
        {"name running past the directory",
         damaged([&](auto& b) { b[good.central_headers.back() + 29] = 0xFF; }),
         "damaged ZIP archive: bad directory entry 5"},
        {"more entries than the directory holds",
         damaged([&](auto& b) { b[end + 8] = b[end + 10] = 7; }),
         "damaged ZIP archive: bad directory entry 6"},
    };
    // Every case is opened from an exact-size copy, so a read past the input is an
    // AddressSanitizer error rather than a silent pass.
    for (const auto& c : cases) {
        auto copy = exact_copy(c.bytes, c.bytes.size());
        auto archive = ZipArchive::open({copy.get(), c.bytes.size()});
        ASSERT_FALSE(archive) << c.what;
        EXPECT_EQ(archive.error(), c.error) << c.what;
    }
}

// Each case damages one of two members and expects only that member to fail: either at open (with
// a member-named message) or at read.
TEST(ZipArchive, DamagedMembersFailAloneWithTheirOwnError) {
    const std::vector<TestMember> members = {
        {"a.txt", sample_text(5000, 3), true},
        {"b.txt", "stored bytes", false},
    };
    const TestArchive good = make_archive(members);
    struct Case {
        std::string what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        std::size_t member;
        std::string error;
        bool on_read;  // the member opens, its data fails
    };
    // In the central header, +8 holds the flags (bit 0 is encryption), +10 the method, +16 the
    // CRC, +20 and +24 the compressed and uncompressed sizes, and +42 the local header offset. In
    // the local header, +29 is the high byte of the extra length.
    const std::size_t a_central = good.central_headers[0];
    const std::size_t b_central = good.central_headers[1];
    const std::size_t a_local = good.local_headers[0];
    // A stored member whose declared sizes differ, or a deflated one whose declared size is
    // 0xFFFFFFFF, is refused at open. A declared size of 4999 or 5001 against the real 5000 only
    // fails while inflating. The offset `a_local + 30 + 5 + 3` skips the 30-byte local header and
    // the 5-byte name "a.txt".
    const Case cases[] = {
        {"encrypted", [&](auto& b) { b[a_central + 8] |= 1; }, 0,
         "a.txt: encrypted members are not supported", false},
        {"method 12", [&](auto& b) { b[a_central + 10] = 12; }, 0,
         "a.txt: compression method 12 is not supported", false},
        {"local header inside the directory",
         [&](auto& b) { set32(b, a_central + 42, good.central_headers[0]); }, 0,
         "a.txt: damaged local header", false},
        {"local header past the end", [&](auto& b) { set32(b, a_central + 42, 0xFFFFFFF0); }, 0,
         "a.txt: damaged local header", false},
        {"bad local signature", [&](auto& b) { b[a_local] = 'Q'; }, 0,
         "a.txt: damaged local header", false},
        {"local extra length past the data", [&](auto& b) { b[a_local + 29] = 0xFF; }, 0,
         "a.txt: member data outside the archive", false},
        {"compressed size past the directory",
         [&](auto& b) { set32(b, a_central + 20, 0x00FFFFFF); }, 0,
         "a.txt: member data outside the archive", false},
        {"stored sizes differ", [&](auto& b) { set32(b, b_central + 24, 13); }, 1,
         "b.txt: sizes do not agree", false},
        {"deflate size beyond any ratio", [&](auto& b) { set32(b, a_central + 24, 0xFFFFFFFF); }, 0,
         "a.txt: sizes do not agree", false},
        {"deflated data damaged", [&](auto& b) { b[a_local + 30 + 5 + 3] ^= 0xFF; }, 0,
         "damaged deflate data", true},
        {"unpacks to more than its size", [&](auto& b) { set32(b, a_central + 24, 4999); }, 0,
         "damaged deflate data", true},
        {"unpacks to less than its size", [&](auto& b) { set32(b, a_central + 24, 5001); }, 0,
         "damaged deflate data", true},
        {"checksum differs", [&](auto& b) { b[b_central + 16] ^= 1; }, 1, "checksum mismatch",
         true},
    };
    for (const auto& c : cases) {
        auto bytes = good.bytes;
        c.damage(bytes);
        auto copy = exact_copy(bytes, bytes.size());
        auto archive = ZipArchive::open({copy.get(), bytes.size()});
        ASSERT_TRUE(archive) << c.what << ": " << archive.error();
        auto member = archive->open_member(c.member);
        if (c.on_read) {
            ASSERT_TRUE(member) << c.what << ": " << member.error().message;
            auto data = read_member(*archive, c.member);
            ASSERT_FALSE(data) << c.what;
            EXPECT_EQ(data.error(), c.error) << c.what;
        } else {
            ASSERT_FALSE(member) << c.what;
            EXPECT_FALSE(member.error().no_such_member) << c.what;
            EXPECT_EQ(member.error().message, c.error) << c.what;
        }
        // The other member is untouched by the damage.
        const std::size_t other = 1 - c.member;
        // The damage must leave the other member readable with its original contents.
        EXPECT_EQ(read_member(*archive, other), members[other].data) << c.what;
    }
}

// For a 3-byte member, both a 2-byte and a 4-byte buffer are refused; only an exact size is read.
TEST(ZipArchive, ReadOnlyIntoABufferOfTheMembersSize) {
    const TestArchive built = make_archive({{"a", "abc", false}});
    auto archive = ZipArchive::open(built.bytes);
    ASSERT_TRUE(archive);
    auto member = archive->open_member(0);
    ASSERT_TRUE(member);
    std::vector<std::uint8_t> small(2), large(4);
    EXPECT_FALSE(member->read_into(small));
    EXPECT_FALSE(member->read_into(large));
}

// Every prefix of an archive and every single damaged byte: opening and
// reading never go outside the buffer, and what reads at all reads right.
TEST(ZipArchive, TruncatedOrCorruptArchivesNeverReadOutsideTheBuffer) {
    const std::vector<TestMember> members = {
        {"x.html", sample_text(600, 4), true},
        {"dir\\y.js", sample_text(150, 5), false},
        {"z.css", sample_text(300, 6), true},
    };
    // The trailing comment "c" means prefixes that cut into the comment are exercised too.
    const TestArchive built = make_archive(members, "c");
    // An archive that fails to open is acceptable. If it opens, every index is read, including one
    // past the count, and any data that does read must match what was written.
    const auto exercise = [&](const std::vector<std::uint8_t>& bytes, std::size_t size) {
        auto copy = exact_copy(bytes, size);
        auto archive = ZipArchive::open({copy.get(), size});
        if (!archive)
            return;
        for (std::size_t i = 0; i <= archive->member_count(); ++i) {
            auto data = read_member(*archive, i);
            // Corruption can change the member count, so data is compared only for indexes that
            // exist in the original member list.
            if (data && i < members.size()) {
                EXPECT_EQ(*data, members[i].data) << "member " << i << " of " << size << " bytes";
            }
        }
    };
    // Covers every strict prefix, from empty up to one byte short of the whole archive.
    for (std::size_t size = 0; size < built.bytes.size(); ++size)
        exercise(built.bytes, size);
    for (std::size_t at = 0; at < built.bytes.size(); ++at) {
        for (std::uint8_t value : {0x00, 0xFF, 0x80}) {
            auto bytes = built.bytes;
            // If the byte already holds the value, its low bit is flipped instead, so every pass
            // really changes the archive: a 0x00 byte becomes 0x01.
            bytes[at] = bytes[at] == value ? static_cast<std::uint8_t>(value ^ 1) : value;
            exercise(bytes, bytes.size());
        }
    }
}

}  // namespace
}  // namespace kestrane::ondel

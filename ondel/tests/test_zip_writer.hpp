/*
 * make_archive lays out every member's local header and data, then a central directory entry per
 * member, then the end record, writing each field little-endian through put16 and put32. Each
 * member's CRC, sizes and local offset are worked out once in the first pass and reused in the
 * second, so both headers agree unless a test changes one. TestArchive keeps where each part
 * starts, so a test can overwrite a field with set32 and give the reader a damaged archive.
 */
#pragma once
// Builds small ZIP archives for the reader's tests: stored or deflated
// members, and the offsets of each part so a test can damage one.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::ondel::testing {

// With deflate false the data is stored as it is and the headers say method 0; otherwise it goes
// through raw_deflate and method 8.
struct TestMember {
    std::string name;
    std::string data;
    bool deflate = true;
};

// Byte offsets into bytes: one local and one central header per member in member order, and the
// start of the end record.
struct TestArchive {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> local_headers;
    std::vector<std::size_t> central_headers;
    std::size_t end_record = 0;
};

// Writes the low byte first, as ZIP fields are little-endian; bits above the low 16 are dropped.
inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// Overwrites four bytes in place, little-endian, so at + 3 must lie inside out.
inline void set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::string raw_deflate(std::string_view data) {
    z_stream z{};
    // Negative window bits give a raw deflate stream with no zlib header or trailer, which is the
    // form ZIP method 8 stores.
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so the single Z_FINISH call can write the whole stream; the
    // string is then cut to total_out.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline TestArchive make_archive(const std::vector<TestMember>& members,
                                std::string_view comment = {}) {
    TestArchive archive;
    auto& out = archive.bytes;
    struct Written {
        std::uint32_t crc, csize, usize, offset;
    };
    std::vector<Written> written;
    for (const auto& m : members) {
        const std::string packed = m.deflate ? raw_deflate(m.data) : m.data;
        // The CRC is taken over the uncompressed data, and the uncompressed size is kept alongside
        // the packed one.
        const auto crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
        // The offset is out.size() before the local header is written, which is the position the
        // central entry points back to.
        written.push_back({crc, static_cast<std::uint32_t>(packed.size()),
                           static_cast<std::uint32_t>(m.data.size()),
                           static_cast<std::uint32_t>(out.size())});
        archive.local_headers.push_back(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, m.deflate ? 8 : 0);
        put16(out, 0);
        // Modification time and date are fixed values, so the same members always give the same
        // bytes.
        put16(out, 0x21);
        put32(out, crc);
        put32(out, written.back().csize);
        put32(out, written.back().usize);
        put16(out, static_cast<std::uint32_t>(m.name.size()));
        put16(out, 0);
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.insert(out.end(), packed.begin(), packed.end());
    }
    // Where the central directory starts; the end record stores it and the directory size derived
    // from it.
    const std::size_t directory = out.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
        archive.central_headers.push_back(out.size());
        put32(out, 0x02014b50);
        put16(out, 20);
        put16(out, 20);
        put16(out, 0);
        put16(out, members[i].deflate ? 8 : 0);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, written[i].crc);
        put32(out, written[i].csize);
        put32(out, written[i].usize);
        put16(out, static_cast<std::uint32_t>(members[i].name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, written[i].offset);
        out.insert(out.end(), members[i].name.begin(), members[i].name.end());
    }
    archive.end_record = out.size();
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(members.size()));
    put16(out, static_cast<std::uint32_t>(members.size()));
    // Directory size is end_record minus directory, since the central headers fill exactly that
    // span.
    put32(out, static_cast<std::uint32_t>(archive.end_record - directory));
    put32(out, static_cast<std::uint32_t>(directory));
    // The comment's length goes in the last field and its bytes follow, so the comment ends the
    // archive.
    put16(out, static_cast<std::uint32_t>(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    return archive;
}

}  // namespace kestrane::ondel::testing

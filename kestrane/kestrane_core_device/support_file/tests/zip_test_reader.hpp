/*
 * Parses a whole ZIP archive held in memory into its members, giving either the list or a message
 * for the first problem found. read_zip looks for the end record only in the last 22 bytes, so an
 * archive with an archive comment is refused. It walks the central directory entries in order and
 * follows each one's offset to its local header. It then inflates the raw deflate data into a
 * buffer sized by the recorded uncompressed size, and compares the CRC-32 and, when flag bit 3 is
 * set, the data descriptor.
 */
#pragma once
// A small ZIP reader for the tests: goes by the central directory, as
// archive tools do, and checks every member's local header, data and CRC.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::zip::testing {

// One archive member as its central directory entry records it; data holds the inflated bytes.
struct Member {
    std::string name;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint16_t dos_time;
    std::uint16_t dos_date;
    std::uint32_t external_attributes;
    std::string data;
};

// Reads `bytes` bytes (1 to 4) starting at `at` as a little-endian value by going from the highest
// byte down: for the bytes 0x34 0x12 with bytes = 2 the loop gives 0x12, then 0x1234.
inline std::uint32_t le(std::string_view s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

inline std::expected<std::vector<Member>, std::string> read_zip(std::string_view zip) {
    // The end record is looked for only where it sits when the archive has no comment, exactly 22
    // bytes before the end.
    if (zip.size() < 22 || le(zip, zip.size() - 22, 4) != 0x06054b50) {
        return std::unexpected("no end of central directory");
    }
    const std::size_t end = zip.size() - 22;
    const std::uint32_t count = le(zip, end + 10, 2);
    const std::uint32_t dir_size = le(zip, end + 12, 4);
    std::size_t at = le(zip, end + 16, 4);
    // The directory must exactly fill the space between its start offset and the end record:
    // offset 100 with size 46 needs the end record at 146.
    if (at + dir_size != end)
        return std::unexpected("directory does not end at its end record");
    std::vector<Member> members;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (le(zip, at, 4) != 0x02014b50)
            return std::unexpected("bad central header");
        Member m;
        m.flags = static_cast<std::uint16_t>(le(zip, at + 8, 2));
        m.method = static_cast<std::uint16_t>(le(zip, at + 10, 2));
        m.dos_time = static_cast<std::uint16_t>(le(zip, at + 12, 2));
        m.dos_date = static_cast<std::uint16_t>(le(zip, at + 14, 2));
        const std::uint32_t crc = le(zip, at + 16, 4);
        const std::uint32_t csize = le(zip, at + 20, 4);
        const std::uint32_t usize = le(zip, at + 24, 4);
        const std::uint32_t name_len = le(zip, at + 28, 2);
        const std::uint32_t extra_len = le(zip, at + 30, 2);
        const std::uint32_t comment_len = le(zip, at + 32, 2);
        m.external_attributes = le(zip, at + 38, 4);
        const std::uint32_t offset = le(zip, at + 42, 4);
        m.name = std::string(zip.substr(at + 46, name_len));
        // Steps past the fixed 46-byte central header and its three variable-length fields to the
        // next entry.
        at += 46 + name_len + extra_len + comment_len;

        if (le(zip, offset, 4) != 0x04034b50)
            return std::unexpected("bad local header: " + m.name);
        // The local name length at offset 26 must give the same name as the central entry.
        if (zip.substr(offset + 30, le(zip, offset + 26, 2)) != m.name) {
            return std::unexpected("local name differs: " + m.name);
        }
        // The data follows the 30-byte local header, its name and the local extra field, whose
        // length may differ from the central one.
        const std::size_t data_at = offset + 30 + le(zip, offset + 26, 2) + le(zip, offset + 28, 2);
        if (m.method != 8)
            return std::unexpected("not deflated: " + m.name);
        std::string out(usize, '\0');
        z_stream z{};
        // Negative window bits select raw deflate with no zlib wrapper, which is how ZIP stores
        // it.
        inflateInit2(&z, -MAX_WBITS);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data_at));
        z.avail_in = csize;
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = usize;
        // A single Z_FINISH call, since the output buffer is exactly usize bytes and everything
        // must inflate at once.
        const int r = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        // The stream must end just as both the compressed input and the expected output are used
        // up, so a recorded size that is wrong in either direction fails.
        if (r != Z_STREAM_END || z.avail_out != 0 || z.avail_in != 0) {
            return std::unexpected("inflate failed: " + m.name);
        }
        if (crc32(0, reinterpret_cast<const Bytef*>(out.data()), usize) != crc) {
            return std::unexpected("CRC differs: " + m.name);
        }
        const std::size_t descriptor = data_at + csize;
        // With flag bit 3 set, the descriptor right after the data must carry its signature and
        // repeat the CRC and both sizes.
        if ((m.flags & 8) != 0 &&
            (le(zip, descriptor, 4) != 0x08074b50 || le(zip, descriptor + 4, 4) != crc ||
             le(zip, descriptor + 8, 4) != csize || le(zip, descriptor + 12, 4) != usize)) {
            return std::unexpected("bad data descriptor: " + m.name);
        }
        m.data = std::move(out);
        members.push_back(std::move(m));
    }
    return members;
}

}  // namespace kestrane::zip::testing

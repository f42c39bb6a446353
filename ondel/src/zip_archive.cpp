/*
 * Reads a ZIP archive held in memory without copying it. open finds the end-of-central-directory
 * record, rejects multi-disk and ZIP64 archives, and reads every central directory entry into
 * entries_, checking each range against the archive bounds. open_member checks one entry's local
 * header and data range, then returns a ZipMember that views the stored or deflated bytes.
 * read_into unpacks those bytes into a caller buffer of exactly the recorded size and verifies the
 * CRC-32. Archive and members hold spans, so the bytes must outlive them.
 */
#include "ondel/zip_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace kestrane::ondel {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
// Deflate cannot expand data by more than about 1032 to 1: a larger claimed
// size is damage, and must not turn into a huge allocation by the caller.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Little-endian reads from a span whose bounds the caller has checked.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) |
           (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

// Whether [offset, offset + length) lies inside [0, limit).
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    // Comparing length with limit - offset avoids overflow: offset 10, length 5, limit 12 fails
    // because 5 > 2.
    return offset <= limit && length <= limit - offset;
}

}  // namespace

std::expected<ZipArchive, std::string> ZipArchive::open(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kEndOfDirectorySize)
        return std::unexpected("not a ZIP archive: too short");

    // The end record is the last 22 bytes plus its comment; search backwards
    // for one whose comment ends exactly at the end of the archive.
    std::size_t end = bytes.size() - kEndOfDirectorySize;
    // The comment length is 16 bits, so the record can start at most 0xFFFF bytes before the last
    // possible place; for a 100-byte archive the search runs from 78 down to 0.
    const std::size_t lowest = end > 0xFFFF ? end - 0xFFFF : 0;
    for (;; --end) {
        // A signature could also appear inside a comment, so the record's own comment length must
        // reach exactly the end of the archive.
        if (u32(bytes, end) == kEndOfDirectorySignature &&
            end + kEndOfDirectorySize + u16(bytes, end + 20) == bytes.size()) {
            break;
        }
        if (end == lowest)
            return std::unexpected("not a ZIP archive: no end of central directory");
    }

    const std::uint16_t disk = u16(bytes, end + 4);
    const std::uint16_t directory_disk = u16(bytes, end + 6);
    const std::uint16_t count_on_disk = u16(bytes, end + 8);
    const std::uint16_t count = u16(bytes, end + 10);
    const std::uint32_t directory_size = u32(bytes, end + 12);
    const std::uint32_t directory_offset = u32(bytes, end + 16);
    // Only archives on disk 0 whose per-disk count equals the total count are read.
    if (disk != 0 || directory_disk != 0 || count_on_disk != count)
        return std::unexpected("multi-part ZIP archives are not supported");
    // Fields at their maximum values mark a ZIP64 archive, whose real values are stored elsewhere.
    if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF)
        return std::unexpected("ZIP64 archives are not supported");
    // The directory must end at or before the end record, not merely inside the archive.
    if (!fits(directory_offset, directory_size, end))
        return std::unexpected("damaged ZIP archive: central directory outside the archive");

    ZipArchive archive;
    archive.bytes_ = bytes;
    archive.directory_offset_ = directory_offset;
    archive.entries_.reserve(count);
    const std::span directory = bytes.subspan(directory_offset, directory_size);
    std::size_t at = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        // The fixed 46-byte part is checked before any of its fields are read.
        if (!fits(at, kCentralHeaderSize, directory.size()) ||
            u32(directory, at) != kCentralHeaderSignature) {
            return std::unexpected(fmt::format("damaged ZIP archive: bad directory entry {}", i));
        }
        const std::size_t name_length = u16(directory, at + 28);
        const std::size_t extra_length = u16(directory, at + 30);
        const std::size_t comment_length = u16(directory, at + 32);
        // For example, a 9-byte name with no extra field or comment gives 46 + 9 = 55 bytes.
        const std::size_t entry_size =
            kCentralHeaderSize + name_length + extra_length + comment_length;
        if (!fits(at, entry_size, directory.size()))
            return std::unexpected(fmt::format("damaged ZIP archive: bad directory entry {}", i));
        Entry entry;
        entry.flags = u16(directory, at + 8);
        entry.method = u16(directory, at + 10);
        entry.crc32 = u32(directory, at + 16);
        entry.compressed_size = u32(directory, at + 20);
        entry.uncompressed_size = u32(directory, at + 24);
        entry.local_header_offset = u32(directory, at + 42);
        const auto name = directory.subspan(at + kCentralHeaderSize, name_length);
        entry.name.assign(name.begin(), name.end());
        archive.entries_.push_back(std::move(entry));
        // Entries are packed, so the next one starts right after this one's comment.
        at += entry_size;
    }
    return archive;
}

std::expected<ZipMember, ZipMemberError> ZipArchive::open_member(std::size_t index) const {
    if (index >= entries_.size())
        return std::unexpected(ZipMemberError{true, fmt::format("no member number {}", index)});
    const Entry& entry = entries_[index];
    const auto damaged = [&entry](std::string_view what) {
        return std::unexpected(ZipMemberError{false, fmt::format("{}: {}", entry.name, what)});
    };
    if (entry.flags & kFlagEncrypted)
        return damaged("encrypted members are not supported");
    if (entry.method != kMethodStored && entry.method != kMethodDeflate)
        return damaged(fmt::format("compression method {} is not supported", entry.method));

    const std::uint64_t header = entry.local_header_offset;
    // The local header must lie before the central directory, not just anywhere in the archive.
    if (!fits(header, kLocalHeaderSize, directory_offset_) ||
        u32(bytes_, header) != kLocalHeaderSignature) {
        return damaged("damaged local header");
    }
    // The local header has its own name and extra lengths at offsets 26 and 28, which can differ
    // from the directory's, so the data offset uses them.
    const std::uint64_t data_offset =
        header + kLocalHeaderSize + u16(bytes_, header + 26) + u16(bytes_, header + 28);
    if (!fits(data_offset, entry.compressed_size, directory_offset_))
        return damaged("member data outside the archive");
    // Stored data must be the same size unpacked. Deflated data may claim at most 1032 times its
    // compressed size, so 1000 bytes allow up to 1,032,000; the 64-bit product cannot overflow.
    if (entry.method == kMethodStored
            ? entry.uncompressed_size != entry.compressed_size
            : entry.uncompressed_size > entry.compressed_size * kMaxDeflateRatio) {
        return damaged("sizes do not agree");
    }

    ZipMember member;
    member.data_ = bytes_.subspan(data_offset, entry.compressed_size);
    member.method_ = entry.method;
    member.crc32_ = entry.crc32;
    member.uncompressed_size_ = entry.uncompressed_size;
    return member;
}

std::expected<void, std::string> ZipMember::read_into(std::span<std::uint8_t> out) const {
    // The buffer must match exactly, so a short or long buffer fails before any bytes are written.
    if (out.size() != uncompressed_size_)
        return std::unexpected("output size differs from the member's size");
    if (method_ == kMethodStored) {
        std::ranges::copy(data_, out.begin());
    } else {
        z_stream z{};
        // Negative window bits select raw deflate with no zlib header, which is how ZIP stores
        // members.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return std::unexpected("inflate could not start");
        // Sizes fit zlib's 32-bit counters: the directory holds 32-bit sizes.
        z.next_in = const_cast<Bytef*>(data_.data());
        z.avail_in = static_cast<uInt>(data_.size());
        // zlib refuses a null output pointer even when nothing is to be written.
        std::uint8_t no_output = 0;
        z.next_out = out.empty() ? &no_output : out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&z, Z_FINISH);
        // The stream must both finish and fill the buffer exactly; data that unpacks short fails.
        const bool whole = result == Z_STREAM_END && z.avail_out == 0;
        inflateEnd(&z);
        if (!whole)
            return std::unexpected("damaged deflate data");
    }
    // The checksum covers the unpacked output for both methods, so stored members are verified
    // too.
    const auto crc = crc32(crc32(0, nullptr, 0), out.data(), static_cast<uInt>(out.size()));
    if (crc != crc32_)
        return std::unexpected("checksum mismatch");
    return {};
}

}  // namespace kestrane::ondel

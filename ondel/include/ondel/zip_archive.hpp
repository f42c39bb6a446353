#pragma once
// A ZIP reader over an archive held in memory: the central directory's
// members by number, stored and deflated members. Every offset and size read
// from the archive is checked against the buffer before use, so a damaged
// archive gives an error, never a read outside it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::ondel {

struct ZipMemberError {
    // The number names no member (as opposed to a damaged or unsupported one).
    bool no_such_member = false;
    std::string message;
};

// One opened member: where its data lies and how to unpack it.
class ZipMember {
  public:
    // The unpacked size, as the directory gives it.
    std::uint64_t size() const { return uncompressed_size_; }

    // Unpacks the whole member into `out`, which must hold exactly size()
    // bytes. Fails when the data does not unpack to exactly that many bytes
    // or its checksum differs.
    std::expected<void, std::string> read_into(std::span<std::uint8_t> out) const;

  private:
    friend class ZipArchive;

    std::span<const std::uint8_t> data_;
    std::uint16_t method_ = 0;
    std::uint32_t crc32_ = 0;
    std::uint64_t uncompressed_size_ = 0;
};

class ZipArchive {
  public:
    // Reads the central directory. The bytes must outlive the archive.
    static std::expected<ZipArchive, std::string> open(std::span<const std::uint8_t> bytes);

    std::size_t member_count() const { return entries_.size(); }
    // Names exactly as stored (bytes, compared byte for byte), in directory order.
    std::string_view member_name(std::size_t index) const { return entries_.at(index).name; }

    // Finds the member's data through its local header.
    std::expected<ZipMember, ZipMemberError> open_member(std::size_t index) const;

  private:
    struct Entry {
        std::string name;
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
        std::uint32_t crc32 = 0;
        std::uint32_t compressed_size = 0;
        std::uint32_t uncompressed_size = 0;
        std::uint32_t local_header_offset = 0;
    };

    std::span<const std::uint8_t> bytes_;
    // Member data never extends into the central directory.
    std::size_t directory_offset_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace kestrane::ondel

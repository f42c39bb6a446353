#pragma once
// A streaming ZIP writer on zlib's raw deflate: entries are written as they
// come (sizes and CRC in a data descriptor after each entry's data), so no
// file is held in memory and the output never needs to seek. No ZIP64: an
// entry or an archive beyond 4 GiB is refused with an error instead of being
// written with wrapped-around sizes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrane::zip {

// Where the archive's bytes go: a file, or memory in tests.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual std::error_code write(std::string_view bytes) = 0;
};

struct EntryOptions {
    int level = -1;                   // zlib's default compression level
    std::uint16_t dos_date = 0x0021;  // 1980-01-01
    std::uint16_t dos_time = 0x0000;  // 00:00:00
};

struct ZipError {
    std::string message;
};

class ZipWriter {
  public:
    // The largest entry size, entry offset and directory offset a ZIP without
    // ZIP64 can hold.
    static constexpr std::uint64_t kZip32Limit = 0xFFFFFFFF;

    // `size_limit` lowers that limit for tests.
    explicit ZipWriter(ByteSink& sink, std::uint64_t size_limit = kZip32Limit);
    // A writer dropped before finish completes the archive with the entries
    // it has (errors ignored).
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Ends the current entry and starts a deflated one named `name` (UTF-8,
    // "/" between folders).
    std::expected<void, ZipError> start_entry(std::string name, const EntryOptions& options = {});
    std::expected<void, ZipError> write(std::string_view bytes);
    // Leaves the current entry out of the directory: its bytes stay in the
    // file unreferenced, which every reader that goes by the directory skips.
    void abandon_entry();
    // Lists the entry of this name before all others in the directory, even
    // when it was written last.
    void list_first(std::string name);
    // Ends the current entry and writes the directory.
    std::expected<void, ZipError> finish();

  private:
    struct Entry {
        std::string name;
        std::uint16_t flags = 0;
        std::uint16_t dos_date = 0;
        std::uint16_t dos_time = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t uncompressed = 0;
        std::uint64_t offset = 0;
    };
    struct Deflater;

    std::expected<void, ZipError> end_entry();
    std::expected<void, ZipError> deflate_into_sink(int flush);
    std::expected<void, ZipError> emit(std::string_view bytes);
    std::expected<void, ZipError> fail(std::string message);

    ByteSink& sink_;
    std::uint64_t limit_;
    std::uint64_t written_ = 0;
    std::vector<Entry> entries_;
    std::unique_ptr<Deflater> deflater_;  // set while an entry is open
    Entry current_;
    std::string first_name_;
    bool broken_ = false;  // the sink failed: nothing more is written
    bool finished_ = false;
};

}  // namespace kestrane::zip

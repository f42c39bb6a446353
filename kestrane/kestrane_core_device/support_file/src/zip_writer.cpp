/*
 * Writes a ZIP without seeking. start_entry emits a local header with zero CRC and sizes; write
 * feeds each entry's raw deflate stream and a running CRC-32, sending the output straight to the
 * sink; end_entry finishes the stream, emits a data descriptor and records the entry. finish
 * writes the central directory and end record from those records. written_ counts every byte
 * emitted, which gives each entry's offset and the directory's; these, like each entry's sizes,
 * are checked against limit_ so no 32-bit field wraps. A sink failure sets broken_, after which
 * nothing more is written.
 */
#include "kestrane_support_file/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace kestrane::zip {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint16_t kVersion = 20;             // 2.0: deflate
constexpr std::uint16_t kFlagDescriptor = 1 << 3;  // sizes and CRC follow the data
constexpr std::uint16_t kFlagUtf8Name = 1 << 11;
constexpr std::uint16_t kMethodDeflate = 8;
// The end-of-directory record holds the entry count in 16 bits.
constexpr std::size_t kMaxEntries = 0xFFFF;

// Little-endian, low byte first, as every ZIP field is; bits above the field's width are dropped,
// so callers check ranges first.
void put16(std::string& out, std::uint64_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}

}  // namespace

struct ZipWriter::Deflater {
    z_stream stream{};
    // Compressed output passes through this 64 KiB buffer to the sink, one buffer at a time.
    std::array<unsigned char, 64 * 1024> out{};
    // Frees zlib's state whether the entry was finished, failed or abandoned.
    ~Deflater() { deflateEnd(&stream); }
};

ZipWriter::ZipWriter(ByteSink& sink, std::uint64_t size_limit)
    : sink_(sink), limit_(std::min(size_limit, kZip32Limit)) {}

ZipWriter::~ZipWriter() {
    // A broken writer would only fail again, so it is left as it is.
    if (!finished_ && !broken_)
        (void)finish();
}

std::expected<void, ZipError> ZipWriter::fail(std::string message) {
    // Dropping the deflater without end_entry keeps the entry out of entries_, and so out of the
    // directory; later write calls then report that no entry is open.
    deflater_.reset();  // the entry is left out
    return std::unexpected(ZipError{std::move(message)});
}

std::expected<void, ZipError> ZipWriter::emit(std::string_view bytes) {
    if (broken_)
        return std::unexpected(ZipError{"the archive could not be written"});
    if (const std::error_code ec = sink_.write(bytes)) {
        // Sticky: once set, every later emit fails at once, and the open entry is dropped.
        broken_ = true;
        deflater_.reset();
        return std::unexpected(ZipError{ec.message()});
    }
    // Counted only after a successful write, so written_ is always the offset of the next byte in
    // the file.
    written_ += bytes.size();
    return {};
}

std::expected<void, ZipError> ZipWriter::start_entry(std::string name,
                                                     const EntryOptions& options) {
    if (finished_)
        return std::unexpected(ZipError{"the archive is already finished"});
    // The previous entry is ended first; if that fails, the new one is not started.
    if (auto ended = end_entry(); !ended)
        return ended;
    if (entries_.size() >= kMaxEntries) {
        return std::unexpected(ZipError{
            fmt::format("a ZIP archive without ZIP64 holds at most {} entries", kMaxEntries)});
    }
    if (name.size() > 0xFFFF)
        return std::unexpected(ZipError{"ZIP entry name is too long"});
    // The new entry's offset must fit in 32 bits; written_ equal to limit_ still passes.
    if (written_ > limit_) {
        return std::unexpected(ZipError{
            fmt::format("ZIP archive exceeds {} bytes before entry '{}' (ZIP64 is not supported)",
                        limit_, name)});
    }
    current_ = Entry{};
    current_.name = std::move(name);
    current_.flags = kFlagDescriptor;
    // Bit 11 is set only when the name has a byte of 0x80 or above; pure ASCII names stay
    // unflagged.
    if (std::ranges::any_of(current_.name,
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        current_.flags |= kFlagUtf8Name;
    }
    current_.dos_date = options.dos_date;
    current_.dos_time = options.dos_time;
    current_.offset = written_;

    // zlib is set up before anything is emitted, so an init failure writes no header; the deflater
    // is installed only once the header is out.
    auto deflater = std::make_unique<Deflater>();
    // Negative window bits: raw deflate, without zlib's own header and trailer.
    if (deflateInit2(&deflater->stream, options.level, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::unexpected(ZipError{"zlib could not start a deflate stream"});
    }
    std::string header;
    put32(header, kLocalHeader);
    put16(header, kVersion);
    put16(header, current_.flags);
    put16(header, kMethodDeflate);
    put16(header, current_.dos_time);
    put16(header, current_.dos_date);
    put32(header, 0);  // CRC and sizes: in the data descriptor
    put32(header, 0);
    put32(header, 0);
    put16(header, current_.name.size());
    put16(header, 0);  // no extra field
    header += current_.name;
    if (auto ok = emit(header); !ok)
        return ok;
    deflater_ = std::move(deflater);
    return {};
}

std::expected<void, ZipError> ZipWriter::deflate_into_sink(int flush) {
    z_stream& z = deflater_->stream;
    int result = Z_OK;
    do {
        // Each pass offers deflate the whole buffer. A pass that fills it may have more output,
        // and with Z_FINISH passes continue until Z_STREAM_END.
        z.next_out = deflater_->out.data();
        z.avail_out = static_cast<uInt>(deflater_->out.size());
        result = deflate(&z, flush);
        if (result == Z_STREAM_ERROR)
            return fail("zlib deflate failed");
        const std::size_t produced = deflater_->out.size() - z.avail_out;
        current_.compressed += produced;
        // Checked before emitting, so no byte past the limit reaches the sink: with a limit of
        // 100, an entry whose output reaches 101 fails and is dropped.
        if (current_.compressed > limit_) {
            return fail(fmt::format(
                "ZIP entry '{}' compresses to more than {} bytes (ZIP64 is not supported)",
                current_.name, limit_));
        }
        if (auto ok = emit({reinterpret_cast<const char*>(deflater_->out.data()), produced}); !ok) {
            return ok;
        }
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return {};
}

std::expected<void, ZipError> ZipWriter::write(std::string_view bytes) {
    if (!deflater_)
        return std::unexpected(ZipError{"no ZIP entry is open"});
    // uncompressed never exceeds limit_, so the subtraction cannot wrap; a write that would pass
    // the limit fails before any of it is compressed, and the entry is dropped.
    if (bytes.size() > limit_ - current_.uncompressed) {
        return fail(fmt::format("ZIP entry '{}' is larger than {} bytes (ZIP64 is not supported)",
                                current_.name, limit_));
    }
    current_.uncompressed += bytes.size();
    z_stream& z = deflater_->stream;
    while (!bytes.empty()) {
        // avail_in and crc32's length are 32-bit, so input goes in slices of at most 1 GiB.
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
        current_.crc = static_cast<std::uint32_t>(
            crc32(current_.crc, reinterpret_cast<const Bytef*>(bytes.data()), chunk));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = chunk;
        // With Z_NO_FLUSH, deflate leaves output room only after taking the whole slice, so the
        // slice can be dropped from bytes next.
        if (auto ok = deflate_into_sink(Z_NO_FLUSH); !ok)
            return ok;
        bytes.remove_prefix(chunk);
    }
    return {};
}

std::expected<void, ZipError> ZipWriter::end_entry() {
    if (!deflater_)
        return {};
    // Z_FINISH with no new input flushes what deflate still holds and ends the stream.
    deflater_->stream.next_in = nullptr;
    deflater_->stream.avail_in = 0;
    if (auto ok = deflate_into_sink(Z_FINISH); !ok)
        return ok;
    deflater_.reset();
    std::string descriptor;
    put32(descriptor, kDataDescriptor);
    put32(descriptor, current_.crc);
    // Only the low 32 bits are written; the limit checks keep both sizes within them.
    put32(descriptor, current_.compressed);
    put32(descriptor, current_.uncompressed);
    if (auto ok = emit(descriptor); !ok)
        return ok;
    entries_.push_back(std::move(current_));
    return {};
}

void ZipWriter::abandon_entry() {
    deflater_.reset();
}

void ZipWriter::list_first(std::string name) {
    first_name_ = std::move(name);
}

std::expected<void, ZipError> ZipWriter::finish() {
    if (finished_)
        return {};
    if (auto ended = end_entry(); !ended)
        return ended;
    finished_ = true;
    // Moves entries named first_name_ to the front and keeps the rest in the order they were
    // written.
    std::ranges::stable_partition(entries_, [&](const Entry& e) { return e.name == first_name_; });
    // The directory starts where the last entry's descriptor ended.
    const std::uint64_t directory_offset = written_;
    std::string directory;
    for (const Entry& e : entries_) {
        put32(directory, kCentralHeader);
        put16(directory, kVersion);  // made by: MS-DOS, 2.0
        put16(directory, kVersion);
        put16(directory, e.flags);
        put16(directory, kMethodDeflate);
        put16(directory, e.dos_time);
        put16(directory, e.dos_date);
        put32(directory, e.crc);
        put32(directory, e.compressed);
        put32(directory, e.uncompressed);
        put16(directory, e.name.size());
        put16(directory, 0);  // extra field
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, e.offset);
        directory += e.name;
    }
    // Ordered so the arithmetic cannot wrap: the offset must fit, and so must the directory's end.
    // An offset of 90 with a 20-byte directory and a limit of 100 is refused.
    if (directory_offset > limit_ || directory.size() > limit_ - directory_offset) {
        return std::unexpected(
            ZipError{fmt::format("ZIP archive exceeds {} bytes (ZIP64 is not supported)", limit_)});
    }
    std::string end;
    put32(end, kEndOfDirectory);
    // Disk numbers are zero because the archive is a single file; the entry count follows twice,
    // once for this disk and once in total.
    put16(end, 0);
    put16(end, 0);
    put16(end, entries_.size());
    put16(end, entries_.size());
    put32(end, directory.size());
    put32(end, directory_offset);
    put16(end, 0);  // comment
    // Directory and end record reach the sink in one write.
    return emit(directory + end);
}

}  // namespace kestrane::zip

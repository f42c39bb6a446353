/*
 * Memory-backed CLAP streams whose write and read are static callbacks that recover the object
 * from ctx. Each call is counted, is limited to max_chunk bytes, and fails with -1 if it would
 * carry the total past fail_at. The input stream copies its bytes, so the span passed in need not
 * outlive it.
 */
#include "clap_test_host/memory_streams.hpp"

#include <algorithm>
#include <cstring>

namespace kestrane::test_host {

MemoryOutStream::MemoryOutStream(StreamOptions options) : options_(options) {
    stream_ = {this, &MemoryOutStream::write};
}

int64_t MemoryOutStream::write(const clap_ostream_t* stream, const void* buffer, uint64_t size) {
    auto* self = static_cast<MemoryOutStream*>(stream->ctx);
    ++self->calls_;
    // The call is counted before any check, so refused calls show up in calls() too.
    if (size > 0 && buffer == nullptr) {
        return -1;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, self->options_.max_chunk));
    // Example: with fail_at 10 and 8 bytes stored, a 4-byte write gives 12 > 10, returns -1 and
    // appends nothing.
    if (self->options_.fail_at && self->bytes_.size() + n > *self->options_.fail_at) {
        return -1;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    self->bytes_.insert(self->bytes_.end(), p, p + n);
    return static_cast<int64_t>(n);
}

MemoryInStream::MemoryInStream(std::span<const uint8_t> bytes, StreamOptions options)
    : bytes_(bytes.begin(), bytes.end()), options_(options) {
    stream_ = {this, &MemoryInStream::read};
}

int64_t MemoryInStream::read(const clap_istream_t* stream, void* buffer, uint64_t size) {
    auto* self = static_cast<MemoryInStream*>(stream->ctx);
    ++self->calls_;
    if (size > 0 && buffer == nullptr) {
        return -1;
    }
    // At the end, left is 0, so the call returns 0, which signals the end of the stream.
    const size_t left = self->bytes_.size() - self->position_;
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>({size, self->options_.max_chunk, left}));
    if (self->options_.fail_at && self->position_ + n > *self->options_.fail_at) {
        return -1;
    }
    // The copy is skipped for zero bytes, so a null buffer with size 0 is accepted.
    if (n > 0) {
        std::memcpy(buffer, self->bytes_.data() + self->position_, n);
    }
    self->position_ += n;
    return static_cast<int64_t>(n);
}

}  // namespace kestrane::test_host

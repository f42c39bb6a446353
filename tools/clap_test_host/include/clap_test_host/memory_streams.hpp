#pragma once
// clap_ostream / clap_istream over memory, handing over at most `max_chunk`
// bytes per call (hosts differ; plug-ins must loop), optionally failing at a
// given offset to test error paths.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "clap_device_adapter/clap_abi.hpp"

namespace kestrane::test_host {

struct StreamOptions {
    size_t max_chunk = std::numeric_limits<size_t>::max();
    /// The call that would move past this many bytes returns -1.
    std::optional<size_t> fail_at;
};

class MemoryOutStream {
  public:
    explicit MemoryOutStream(StreamOptions options = {});
    MemoryOutStream(const MemoryOutStream&) = delete;
    MemoryOutStream& operator=(const MemoryOutStream&) = delete;

    const clap_ostream_t* clap() const { return &stream_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t calls() const { return calls_; }

  private:
    static int64_t write(const clap_ostream_t* stream, const void* buffer, uint64_t size);

    StreamOptions options_;
    std::vector<uint8_t> bytes_;
    size_t calls_ = 0;
    clap_ostream_t stream_{};
};

class MemoryInStream {
  public:
    explicit MemoryInStream(std::span<const uint8_t> bytes, StreamOptions options = {});
    MemoryInStream(const MemoryInStream&) = delete;
    MemoryInStream& operator=(const MemoryInStream&) = delete;

    const clap_istream_t* clap() const { return &stream_; }
    size_t position() const { return position_; }
    size_t calls() const { return calls_; }

  private:
    static int64_t read(const clap_istream_t* stream, void* buffer, uint64_t size);

    std::vector<uint8_t> bytes_;
    StreamOptions options_;
    size_t position_ = 0;
    size_t calls_ = 0;
    clap_istream_t stream_{};
};

}  // namespace kestrane::test_host

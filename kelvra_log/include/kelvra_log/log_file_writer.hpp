#pragma once
// The byte sink of the log back-end: every record goes to standard error and
// then to the log file. The file lock keeps each record's bytes together when
// records arrive from many threads; standard error is written before the lock
// is taken.

#include <cstddef>
#include <expected>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>

#include "kelvra_log/platform_io.hpp"

namespace kestrane::log {

class LogFileWriter {
  public:
    using StderrSink = std::error_code (*)(std::string_view bytes);

    explicit LogFileWriter(platform::SharedFile file,
                           StderrSink stderr_sink = &platform::write_stderr);

    // Writes all bytes to standard error, then to the file. A failing standard
    // error (a host that closed its pipe) never keeps the record from the
    // file; its error is returned only when the file write succeeded.
    std::expected<std::size_t, std::error_code> write(std::string_view bytes);
    // Of several buffers only the first non-empty one is written.
    std::expected<std::size_t, std::error_code> write_vectored(
        std::span<const std::string_view> buffers);
    // Files are unbuffered on our side: only standard error has anything to
    // flush.
    std::error_code flush();

  private:
    std::mutex mutex_;
    platform::SharedFile file_;
    StderrSink stderr_sink_;
};

}  // namespace kestrane::log

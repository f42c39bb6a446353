/*
 * Copies each log line to standard error and to the shared log file; only the file write is
 * serialised by the mutex.
 */
#include "kelvra_log/log_file_writer.hpp"

namespace kestrane::log {

LogFileWriter::LogFileWriter(platform::SharedFile file, StderrSink stderr_sink)
    : file_(std::move(file)), stderr_sink_(stderr_sink) {}

std::expected<std::size_t, std::error_code> LogFileWriter::write(std::string_view bytes) {
    const std::error_code stderr_error = stderr_sink_(bytes);
    std::error_code file_error;
    {
        std::lock_guard lock(mutex_);
        file_error = file_.write_all(bytes);
    }
    // Both writes are always attempted; a file failure is reported ahead of a standard-error
    // failure.
    if (file_error)
        return std::unexpected(file_error);
    if (stderr_error)
        return std::unexpected(stderr_error);
    return bytes.size();
}

std::expected<std::size_t, std::error_code> LogFileWriter::write_vectored(
    std::span<const std::string_view> buffers) {
    // Writes only the first non-empty buffer and returns its length; all-empty input returns 0.
    for (std::string_view b : buffers) {
        if (!b.empty())
            return write(b);
    }
    return 0;
}

std::error_code LogFileWriter::flush() {
    // Only standard error is flushed; the file gets no flush call here.
    const std::error_code error = platform::flush_stderr();
    std::lock_guard lock(mutex_);  // waits for a write in progress
    return error;
}

}  // namespace kestrane::log

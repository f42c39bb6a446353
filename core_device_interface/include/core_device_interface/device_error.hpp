#pragma once
// The error value of every failing device and device-factory operation: a
// message for people, a status code for machines and, when stack capture is
// switched on, the call stack where the error was made. Its debug text is
// what the adapter writes into logs and failure messages, so its layout is
// fixed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// gRPC's status names, numbered without OK: CANCELLED is 0.
enum class DeviceStatusCode : std::uint8_t {
    Cancelled = 0,
    Unknown = 1,
    InvalidArgument = 2,
    DeadlineExceeded = 3,
    NotFound = 4,
    AlreadyExists = 5,
    PermissionDenied = 6,
    ResourceExhausted = 7,
    FailedPrecondition = 8,
    Aborted = 9,
    OutOfRange = 10,
    Unimplemented = 11,
    Internal = 12,
    Unavailable = 13,
    DataLoss = 14,
    Unauthenticated = 15,
};

// "CANCELLED" ... "UNAUTHENTICATED"; a value outside 1 to 15 names CANCELLED.
std::string_view status_code_name(DeviceStatusCode code);

// The call stack captured with an error: a list of return addresses, or a
// marker that capture was off or impossible.
class Backtrace {
  public:
    enum class Status : std::uint8_t { Disabled, Unsupported, Captured };

    // Captures the caller's stack when capture is switched on for the process
    // (decided once, from the environment), otherwise a disabled marker.
    static Backtrace capture();
    // Captures regardless of the process switch.
    static Backtrace force_capture();
    static Backtrace disabled() { return Backtrace(Status::Disabled); }

    Status status() const { return status_; }
    const std::vector<std::uintptr_t>& frames() const { return frames_; }

    // "disabled backtrace", "unsupported backtrace", or one line per frame.
    std::string to_string() const;

  private:
    explicit Backtrace(Status status) : status_(status) {}

    Status status_;
    std::vector<std::uintptr_t> frames_;
};

// Whether errors capture their stack; read once from the environment with the
// variable names Rust tooling uses (RUST_LIB_BACKTRACE, then RUST_BACKTRACE),
// so existing support instructions keep working. `getenv` is the seam tests
// replace.
bool backtrace_capture_enabled_from_env(const char* (*getenv)(const char*));

class DeviceError {
  public:
    DeviceError(std::string message, DeviceStatusCode code);
    // For callers that already hold a trace (tests, errors rebuilt from others).
    DeviceError(std::string message, DeviceStatusCode code, Backtrace backtrace);

    const std::string& message() const { return message_; }
    DeviceStatusCode code() const { return code_; }
    const Backtrace& backtrace() const { return backtrace_; }

    // "Code: {name}\nMessage: {message}\nBacktrace:\n{trace}".
    std::string debug_text() const;

  private:
    Backtrace backtrace_;
    std::string message_;
    DeviceStatusCode code_;
};

}  // namespace kestrane

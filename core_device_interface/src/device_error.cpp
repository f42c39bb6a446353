/*
 * Names the status codes, captures an optional stack trace and renders a device error as debug
 * text. A DeviceError built without a trace calls Backtrace::capture, which reads an environment
 * switch once per process and either walks the stack through the unwinder or returns a disabled
 * trace. debug_text then joins the code name, the message and the trace text.
 */
#include "core_device_interface/device_error.hpp"

#include <unwind.h>

#include <array>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace kestrane {

namespace {

// Indexed by the numeric value of DeviceStatusCode, so the order of the names must follow the
// codes' numbers; the test pins each position to its number.
constexpr std::array<std::string_view, 16> kStatusNames = {
    "CANCELLED",
    "UNKNOWN",
    "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",
    "NOT_FOUND",
    "ALREADY_EXISTS",
    "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",
    "ABORTED",
    "OUT_OF_RANGE",
    "UNIMPLEMENTED",
    "INTERNAL",
    "UNAVAILABLE",
    "DATA_LOSS",
    "UNAUTHENTICATED",
};

// Deep enough for any device call chain; bounded so a corrupt stack cannot
// make capture run away.
constexpr std::size_t kMaxFrames = 128;

struct UnwindState {
    std::vector<std::uintptr_t>* frames;
    bool skipped_self;
};

// _Unwind_Backtrace calls this once per frame. Returning _URC_END_OF_STACK stops the walk, so a
// zero address or a list already holding kMaxFrames ends the capture.
_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* arg) {
    auto* state = static_cast<UnwindState*>(arg);
    if (!state->skipped_self) {
        state->skipped_self = true;  // the capture function itself
        return _URC_NO_REASON;
    }
    auto ip = static_cast<std::uintptr_t>(_Unwind_GetIP(context));
    if (ip == 0 || state->frames->size() >= kMaxFrames)
        return _URC_END_OF_STACK;
    state->frames->push_back(ip);
    return _URC_NO_REASON;
}

const char* std_getenv(const char* name) {
    return std::getenv(name);
}

}  // namespace

std::string_view status_code_name(DeviceStatusCode code) {
    auto index = static_cast<std::size_t>(code);
    // Values past the table, for example 16 or 255, fall back to the first name, CANCELLED.
    return index < kStatusNames.size() ? kStatusNames[index] : kStatusNames[0];
}

bool backtrace_capture_enabled_from_env(const char* (*getenv)(const char*)) {
    const char* value = getenv("RUST_LIB_BACKTRACE");
    if (value == nullptr)
        value = getenv("RUST_BACKTRACE");
    // The first variable found decides even when the second is also set. Only the exact text "0"
    // disables capture; an empty value enables it.
    return value != nullptr && std::string_view(value) != "0";
}

Backtrace Backtrace::capture() {
    // Read once per process, so later changes to the environment have no effect.
    static const bool enabled = backtrace_capture_enabled_from_env(&std_getenv);
    return enabled ? force_capture() : disabled();
}

Backtrace Backtrace::force_capture() {
    Backtrace trace(Status::Captured);
    trace.frames_.reserve(32);
    UnwindState state{&trace.frames_, false};
    _Unwind_Backtrace(&collect_frame, &state);
    // An unwinder that reports no frames marks the trace unsupported rather than returning an
    // empty capture.
    if (trace.frames_.empty())
        return Backtrace(Status::Unsupported);
    return trace;
}

std::string Backtrace::to_string() const {
    switch (status_) {
        case Status::Disabled:
            return "disabled backtrace";
        case Status::Unsupported:
            return "unsupported backtrace";
        case Status::Captured:
            break;
    }
    std::string text;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        if (i > 0)
            text += '\n';
        // The index is right-aligned in four columns and the address is written as 0x plus 16
        // zero-padded hex digits, for example "   0: 0x0000000000001234". Lines are joined with no
        // trailing newline.
        fmt::format_to(std::back_inserter(text), "{:4}: {:#018x}", i, frames_[i]);
    }
    return text;
}

DeviceError::DeviceError(std::string message, DeviceStatusCode code)
    : DeviceError(std::move(message), code, Backtrace::capture()) {}

DeviceError::DeviceError(std::string message, DeviceStatusCode code, Backtrace backtrace)
    : backtrace_(std::move(backtrace)), message_(std::move(message)), code_(code) {}

std::string DeviceError::debug_text() const {
    return fmt::format("Code: {}\nMessage: {}\nBacktrace:\n{}", status_code_name(code_), message_,
                       backtrace_.to_string());
}

}  // namespace kestrane

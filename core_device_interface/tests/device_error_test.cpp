/*
 * Tests the status-code names, the fixed layout of debug_text, the environment switch for trace
 * capture, and moving an error.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core_device_interface/device_error.hpp"

namespace kestrane {
namespace {

TEST(DeviceStatusCode, NamesFollowTheirNumbers) {
    struct Case {
        unsigned value;
        std::string_view name;
    };
    const Case cases[] = {
        {0, "CANCELLED"},           {1, "UNKNOWN"},
        {2, "INVALID_ARGUMENT"},    {3, "DEADLINE_EXCEEDED"},
        {4, "NOT_FOUND"},           {5, "ALREADY_EXISTS"},
        {6, "PERMISSION_DENIED"},   {7, "RESOURCE_EXHAUSTED"},
        {8, "FAILED_PRECONDITION"}, {9, "ABORTED"},
        {10, "OUT_OF_RANGE"},       {11, "UNIMPLEMENTED"},
        {12, "INTERNAL"},           {13, "UNAVAILABLE"},
        {14, "DATA_LOSS"},          {15, "UNAUTHENTICATED"},
        {16, "CANCELLED"},          {255, "CANCELLED"},
    };
    // Codes 16 and 255 lie past the table and must fall back to CANCELLED.
    for (const auto& c : cases) {
        EXPECT_EQ(status_code_name(static_cast<DeviceStatusCode>(c.value)), c.name) << c.value;
    }
}

TEST(DeviceError, DebugTextWithCaptureOff) {
    // A disabled trace keeps the text independent of the environment, so the whole text can be
    // compared.
    DeviceError error("x", DeviceStatusCode::NotFound, Backtrace::disabled());
    EXPECT_EQ(error.debug_text(), "Code: NOT_FOUND\nMessage: x\nBacktrace:\ndisabled backtrace");
    EXPECT_EQ(error.message(), "x");
    EXPECT_EQ(error.code(), DeviceStatusCode::NotFound);

    // An empty message still leaves its line in place, so the field order stays fixed.
    DeviceError empty("", DeviceStatusCode::Unauthenticated, Backtrace::disabled());
    EXPECT_EQ(empty.debug_text(),
              "Code: UNAUTHENTICATED\nMessage: \nBacktrace:\ndisabled backtrace");
}

TEST(DeviceError, CapturedTraceListsFramesAfterTheFixedLines) {
    // force_capture ignores the environment switch, but the platform may still yield no frames.
    DeviceError error("boom", DeviceStatusCode::Internal, Backtrace::force_capture());
    const auto text = error.debug_text();
    const std::string head = "Code: INTERNAL\nMessage: boom\nBacktrace:\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const auto& trace = error.backtrace();
    // Both outcomes are accepted. Captured frames start at "   0: 0x" and the text has no trailing
    // newline; otherwise the trace text is "unsupported backtrace".
    if (trace.status() == Backtrace::Status::Captured) {
        EXPECT_FALSE(trace.frames().empty());
        EXPECT_NE(text.find("   0: 0x"), std::string::npos) << text;
        EXPECT_NE(text.back(), '\n');
    } else {
        EXPECT_EQ(text.substr(head.size()), "unsupported backtrace");
    }
}

TEST(DeviceError, CaptureSwitchReadsLibrarySettingFirst) {
    struct Case {
        std::map<std::string, std::string> env;
        bool enabled;
    };
    // The library variable wins whenever it is set, even as "0". Leaving both unset disables
    // capture, and an empty value enables it.
    const Case cases[] = {
        {{}, false},
        {{{"RUST_BACKTRACE", "1"}}, true},
        {{{"RUST_BACKTRACE", "0"}}, false},
        {{{"RUST_BACKTRACE", ""}}, true},
        {{{"RUST_BACKTRACE", "full"}}, true},
        {{{"RUST_LIB_BACKTRACE", "0"}, {"RUST_BACKTRACE", "1"}}, false},
        {{{"RUST_LIB_BACKTRACE", "1"}, {"RUST_BACKTRACE", "0"}}, true},
    };
    for (const auto& c : cases) {
        // This pointer is static because the lambda must capture nothing to convert to the
        // function pointer that backtrace_capture_enabled_from_env takes. It is repointed at each
        // case before the call.
        static const std::map<std::string, std::string>* env = nullptr;
        env = &c.env;
        auto getenv = [](const char* name) -> const char* {
            auto it = env->find(name);
            return it == env->end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(backtrace_capture_enabled_from_env(getenv), c.enabled);
    }
}

TEST(DeviceError, MovesBetweenThreadsAsAPlainValue) {
    DeviceError error("moved", DeviceStatusCode::DataLoss);
    // After the move, the new value holds the message and the code; the moved-from error is not
    // inspected.
    DeviceError moved = std::move(error);
    EXPECT_EQ(moved.message(), "moved");
    EXPECT_EQ(moved.code(), DeviceStatusCode::DataLoss);
}

}  // namespace
}  // namespace kestrane

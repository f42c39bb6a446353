/*
 * Checks how GUI command arguments are read into typed request records. Each case parses a JSON
 * argument text, reads its member named "request" for a given command, and compares the result
 * with an expected string. On success that string is a one-line rendering of the record; on
 * failure it is the exact error text. The describe overloads render each record type so one string
 * covers every field, with absent optionals shown as "none". outcome chains the steps and reports
 * unreadable test JSON under its own prefix, so a typo in a case cannot pass as an expected
 * deserialization failure.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "clap_device_adapter/gui_requests.hpp"
#include "kelvra_utils/json_reader.hpp"

namespace kestrane {
namespace {

// An absent value or gesture prints as "none", so an explicit null and an omitted member give the
// same text, as the null case below checks.
std::string describe(const ApplyParamChangeRequest& r) {
    return fmt::format("param_id={} value={} gesture={}", r.param_id,
                       r.value ? fmt::format("{}", *r.value) : "none",
                       r.gesture ? (*r.gesture == ParamGesture::Begin ? "begin" : "end") : "none");
}
std::string describe(const RequestGuiResizeRequest& r) {
    return fmt::format("width={} height={}", r.width, r.height);
}
// An absent level prints as -1. The cases expect "error" to print as 4, its position among trace,
// debug, info, warn, error; target and data fall back to "none".
std::string describe(const WriteGuiLogRequest& r) {
    return fmt::format("message={} level={} target={} data={}", r.message,
                       r.level ? static_cast<int>(*r.level) : -1, r.target.value_or("none"),
                       r.data ? r.data->dump() : "none");
}
// command is kept as raw JSON and rendered with dump, so null and objects come back as written.
std::string describe(const ExecuteCommandRequest& r) {
    return "command=" + r.command.dump();
}

// Record picks the request type to read; command appears only in the missing-argument text, e.g.
// "for command 'apply_param_change'".
template <class Record>
std::string outcome(std::string_view command, std::string_view arguments) {
    auto json = json::read_json(arguments);
    // The prefix keeps a malformed case from matching any expected string.
    if (!json)
        return "bad test input: " + json.error();
    auto record = read_command_argument<Record>(command, *json, "request");
    // Both outcomes become one string: the rendering on success, the error text unchanged on
    // failure.
    return record ? describe(*record) : record.error();
}

struct Case {
    std::string arguments;
    std::string expected;  // the record read, or the exact failure text
};

// The first four cases show the argument must be an object with the exact lowercase key "request":
// {}, [], null and "Request" all give the same missing-argument text. Later cases show param_id is
// an unsigned 32-bit integer (-1 and 4294967296 refused, 4294967295 kept, 1.0 refused for its
// fraction). They also show unknown members are ignored and gesture names are case sensitive.
// Finally, a record may be given as an array in member order with the gesture as a one-key object.
TEST(GuiRequests, ApplyParamChange) {
    const std::vector<Case> cases{
        {R"({})", "Missing argument 'request' for command 'apply_param_change'"},
        {R"([])", "Missing argument 'request' for command 'apply_param_change'"},
        {R"(null)", "Missing argument 'request' for command 'apply_param_change'"},
        {R"({"Request": {"param_id": 1}})",
         "Missing argument 'request' for command 'apply_param_change'"},
        {R"({"request": {"param_id": 1, "value": 0.5, "extra": true}})",
         "param_id=1 value=0.5 gesture=none"},
        {R"({"request": {"value": 0.5}})",
         R"(Failed to deserialize request: missing member "param_id")"},
        {R"({"request": {"param_id": -1}})",
         R"(Failed to deserialize request: "param_id" is -1, outside 0 to 4294967295)"},
        {R"({"request": {"param_id": 4294967296}})",
         R"(Failed to deserialize request: "param_id" is 4294967296, outside 0 to 4294967295)"},
        {R"({"request": {"param_id": 4294967295}})", "param_id=4294967295 value=none gesture=none"},
        {R"({"request": {"param_id": 1.0}})",
         "Failed to deserialize request: \"param_id\" must be an integer from 0 to 4294967295, "
         "found a number with a fraction or exponent"},
        {R"({"request": {"param_id": 1, "value": null, "gesture": null}})",
         "param_id=1 value=none gesture=none"},
        {R"({"request": {"param_id": 1, "gesture": "Begin"}})",
         "Failed to deserialize request: unknown variant \"Begin\" for \"gesture\", expected one "
         "of \"begin\", \"end\""},
        {R"({"request": {"param_id": 1, "gesture": 1}})",
         "Failed to deserialize request: \"gesture\" must be one of \"begin\", \"end\", found an "
         "integer"},
        {R"({"request": {"param_id": 1, "gesture": "begin"}})",
         "param_id=1 value=none gesture=begin"},
        {R"({"request": {"param_id": 3, "value": 1, "gesture": "end"}})",
         "param_id=3 value=1 gesture=end"},
        {R"({"request": {"param_id": 3, "value": "0.5"}})",
         R"(Failed to deserialize request: "value" must be a number, found a string)"},
        {R"({"request": [3, 0.5, {"end": null}]})", "param_id=3 value=0.5 gesture=end"},
        {R"({"request": "x"})",
         "Failed to deserialize request: expected an object, found a string"},
    };
    // Each failure is tagged with its input so the broken case shows in the output.
    for (const Case& c : cases)
        EXPECT_EQ(outcome<ApplyParamChangeRequest>("apply_param_change", c.arguments), c.expected)
            << c.arguments;
}

// height 600.5 comes back unchanged, so sizes are read as floating point. Missing required members
// are named in the error, and log levels must be lowercase. null is accepted for the optional
// level, data and target but refused for message.
TEST(GuiRequests, OtherRecords) {
    EXPECT_EQ(outcome<RequestGuiResizeRequest>("request_gui_resize",
                                               R"({"request": {"width": 500, "height": 600.5}})"),
              "width=500 height=600.5");
    EXPECT_EQ(
        outcome<RequestGuiResizeRequest>("request_gui_resize", R"({"request": {"height": 600}})"),
        R"(Failed to deserialize request: missing member "width")");
    EXPECT_EQ(outcome<WriteGuiLogRequest>("write_gui_log",
                                          R"({"request": {"message": "m", "level": "WARN"}})"),
              "Failed to deserialize request: unknown variant \"WARN\" for \"level\", expected one "
              "of \"trace\", \"debug\", \"info\", \"warn\", \"error\"");
    EXPECT_EQ(outcome<WriteGuiLogRequest>(
                  "write_gui_log",
                  R"({"request": {"message": "m", "level": null, "data": null, "target": "t"}})"),
              "message=m level=-1 target=t data=none");
    EXPECT_EQ(
        outcome<WriteGuiLogRequest>(
            "write_gui_log", R"({"request": {"message": "m", "level": "error", "data": [1]}})"),
        "message=m level=4 target=none data=[1]");
    EXPECT_EQ(outcome<WriteGuiLogRequest>("write_gui_log", R"({"request": {"message": null}})"),
              R"(Failed to deserialize request: "message" must be a string, found null)");
    // null counts as a present command, unlike the missing member two checks below.
    EXPECT_EQ(outcome<ExecuteCommandRequest>("execute_device_command",
                                             R"({"request": {"command": null}})"),
              "command=null");
    EXPECT_EQ(outcome<ExecuteCommandRequest>("execute_device_command",
                                             R"({"request": {"command": {"type": "x"}}})"),
              R"(command={"type":"x"})");
    EXPECT_EQ(outcome<ExecuteCommandRequest>("execute_device_command", R"({"request": {}})"),
              R"(Failed to deserialize request: missing member "command")");
    // Without the request member no record is read, so the error names the command rather than a
    // field.
    EXPECT_EQ(outcome<ExecuteCommandRequest>("execute_device_command", R"({"other": 1})"),
              "Missing argument 'request' for command 'execute_device_command'");
}

}  // namespace
}  // namespace kestrane

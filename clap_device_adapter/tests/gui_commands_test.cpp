/*
 * Tests the GUI commands an editor page calls through the command handler. Each test builds an
 * EditorRig, invokes a command by name with JSON arguments and runs the rig's pending work. It
 * then checks the reply or rejection text, the journal of calls the controlled device saw, and the
 * events the parameter table flushes to the host. Commands that use the device take it out of a
 * shared slot and pass through a queue one at a time, so tests also check that the slot is
 * refilled and the queue is idle afterwards. The controlled device's hold, release_one and
 * release_all stop a command midway, so a test can fill the slot or queue later commands behind
 * it.
 */
#include <gtest/gtest.h>

#include "editor_rig.hpp"

namespace kestrane {
namespace {

using nlohmann::json;
using testing::device_failure;
using testing::EditorRig;

// Builds the full text the controlled device's failure carries for an operation, so expectations
// can append it after a command's own prefix, such as the "list_parameter_info failed: " one.
std::string refused(const std::string& operation) {
    return "Code: INTERNAL\nMessage: " + operation + " refused\nBacktrace:\ndisabled backtrace";
}

// The error text a page's promise is rejected with.
std::string error_text(const testing::CommandTask& task) {
    // A task with no outcome yet, or one that succeeded, yields a marker holding its reply, so a
    // failed expectation shows what happened instead of reading error() from a success.
    if (!task.outcome || *task.outcome)
        return "(no error: " + task.reply() + ")";
    // The rejection value is JSON and its string is returned as is, so a rejection string that
    // itself holds double quotes keeps them, as the init_gui_state and subscribe_param_updates
    // restore cases expect.
    return task.outcome->error().get<std::string>();
}

// Puts a second device into the slot while a command has the device out, so
// that the command's restore finds it full.
void fill_slot(EditorRig& rig) {
    // ASSERT_TRUE in a void helper only returns from the helper; the calling test carries on. The
    // restore has to succeed because the held command has the device out and the slot is empty.
    ASSERT_TRUE(
        rig.targets.device_slot->restore(std::make_unique<testing::ControlledDevice>(rig.control))
            .has_value());
}

// A single invocation covers three read paths: a reported 1.5 is clamped to 1, a failed read of
// parameter 2 lists it at 0, and a failed text of parameter 3 gives the fixed "(text conversion
// failed)".
TEST(InitGuiState, ListsEveryParameterInDeviceOrder) {
    EditorRig rig;
    rig.control->values[1] = 1.5;      // reported outside [0, 1]: clamped
    rig.control->failing_reads = {2};  // listed as 0 with the text for 0
    rig.control->failing_texts = {3};
    // The arguments play no part: an object with an unrelated key here and null further down both
    // give a full reply.
    auto task = rig.invoke("init_gui_state", R"({"ignored": true})");
    rig.run();
    ASSERT_TRUE(task->done());
    EXPECT_EQ(
        task->reply(),
        R"({"params":[)"
        R"({"display_name":"Gain","kind":"numeric","options":[],"param_id":1,"step":null,"text":"1:1","value":1.0},)"
        R"({"display_name":"Type","kind":"choice","options":["Hard","Soft"],"param_id":2,"step":null,"text":"2:0","value":0.0},)"
        R"j({"display_name":"Steps","kind":"numeric","options":[],"param_id":3,"step":0.25,"text":"(text conversion failed)","value":0.5}],)j"
        R"("plugin_name":"Kestrane"})");
    // One list call, then a get and a text for each parameter in list order; each text is asked
    // for the value the reply carries, so 1 for the clamped 1.5 and 0 for the unreadable parameter
    // 2.
    EXPECT_EQ(rig.control->journal, (std::vector<std::string>{"list", "get 1", "text 1 1", "get 2",
                                                              "text 2 0", "get 3", "text 3 0.5"}));
    // After a success the device is back in its slot and the queue has nothing running, so the
    // next command can start at once.
    EXPECT_FALSE(rig.targets.device_slot->taken());
    EXPECT_FALSE(rig.targets.queue->busy());

    // The parameter list is swapped on the same rig, so the later invocations see only the new
    // list.
    rig.control->parameters = {{"Zero", "", NumericParameter{"", "", 0u, 0.0}, 1}};
    auto zero = rig.invoke("init_gui_state", "null");
    rig.run();
    // Only the step member is checked, as a substring of the reply.
    EXPECT_NE(zero->reply().find(R"("step":1.0)"), std::string::npos) << zero->reply();
    rig.control->parameters.clear();
    // With no parameters at all, the reply still carries the plugin name and an empty params
    // array.
    auto none = rig.invoke("init_gui_state", "null");
    rig.run();
    EXPECT_EQ(none->reply(), R"({"params":[],"plugin_name":"Kestrane"})");
}

// Each case restores the device or clears the failure it set before the next one, because all
// cases share one rig.
TEST(InitGuiState, Failures) {
    EditorRig rig;
    {
        // Taking the device leaves the slot empty, so the command is refused at once without
        // touching the device.
        auto held = rig.targets.device_slot->take();
        auto task = rig.invoke("init_gui_state", "{}");
        rig.run();
        EXPECT_EQ(error_text(*task), "device is already in use");
        ASSERT_TRUE(rig.targets.device_slot->restore(std::move(*held)).has_value());
    }
    // A list failure is reported with the operation's name before the device's own text, and the
    // device still goes back.
    rig.control->failing = {"list_parameter_info"};
    auto list = rig.invoke("init_gui_state", "{}");
    rig.run();
    EXPECT_EQ(error_text(*list), "list_parameter_info failed: " + refused("list_parameter_info"));
    EXPECT_FALSE(rig.targets.device_slot->taken());

    // The restore failure reaches the page in double quotes, and replaces a
    // list failure.
    for (bool list_fails : {false, true}) {
        // Both passes run on the same rig; the failure set by the first pass must not leak into
        // the second.
        rig.control->failing.clear();
        if (list_fails)
            rig.control->failing = {"list_parameter_info"};
        // Held device calls keep the command inside its device operation, so the slot stays empty
        // until release_all.
        rig.control->hold = true;
        auto task = rig.invoke("init_gui_state", "{}");
        rig.run();
        // The second device fills the slot while the first is still out, so the command's own
        // put-back fails when it finishes.
        fill_slot(rig);
        rig.control->release_all();
        rig.run();
        // The restore error is the only one reported even when the list also failed, and the queue
        // is freed either way.
        EXPECT_EQ(error_text(*task), "\"device restore found an existing device\"") << list_fails;
        EXPECT_FALSE(rig.targets.queue->busy());
    }
}

// One row per apply_param_change request with what it must produce.
struct ApplyCase {
    std::string request;
    std::string outcome;  // reply JSON, or "error: " and the text
    std::vector<std::string> device_calls;
    std::vector<std::uint16_t> host_events;  // what the next flush sends, in order
    // Expected number of flush requests made to the host: 1 when the request queued a value or
    // gesture, 0 when it was refused before queuing.
    int flushes;
};

// Folds a success reply and a rejection into one string, so one expectation per row covers both.
std::string outcome_of(const testing::CommandTask& task) {
    return task.outcome && *task.outcome ? task.reply() : "error: " + error_text(task);
}

// The gesture names map to the CLAP event types the parameter table sends, so the expected host
// events read in request terms.
TEST(ApplyParamChange, Cases) {
    constexpr std::uint16_t kBegin = CLAP_EVENT_PARAM_GESTURE_BEGIN;
    constexpr std::uint16_t kValue = CLAP_EVENT_PARAM_VALUE;
    constexpr std::uint16_t kEnd = CLAP_EVENT_PARAM_GESTURE_END;
    // Values outside [0, 1] are clamped before the set: 1.7 becomes 1 and -0.2 becomes 0. A
    // gesture alone never calls the device. A begin is sent before its value and an end after it.
    // Parameter 99 is unknown, and a request without value or gesture is refused with that message
    // before the id is checked.
    const std::vector<ApplyCase> cases{
        {R"({"param_id": 3, "gesture": "begin"})", R"({"ok":true,"text":null})", {}, {kBegin}, 1},
        {R"({"param_id": 3, "gesture": "end"})", R"({"ok":true,"text":null})", {}, {kEnd}, 1},
        {R"({"param_id": 3, "value": 1.7})",
         R"({"ok":true,"text":"3:1"})",
         {"set 3 1", "get 3", "text 3 1"},
         {kValue},
         1},
        {R"({"param_id": 3, "value": -0.2})",
         R"({"ok":true,"text":"3:0"})",
         {"set 3 0", "get 3", "text 3 0"},
         {kValue},
         1},
        {R"({"param_id": 3, "value": 0.5, "gesture": "end"})",
         R"({"ok":true,"text":"3:0.5"})",
         {"set 3 0.5", "get 3", "text 3 0.5"},
         {kValue, kEnd},
         1},
        {R"({"param_id": 3, "value": 0.5, "gesture": "begin"})",
         R"({"ok":true,"text":"3:0.5"})",
         {"set 3 0.5", "get 3", "text 3 0.5"},
         {kBegin, kValue},
         1},
        {R"({"param_id": 99})", "error: Either value or gesture is required", {}, {}, 0},
        {R"({"param_id": 99, "value": 0.5})", "error: unknown param_id", {}, {}, 0},
        {R"({"param_id": 99, "gesture": "begin"})", "error: unknown param_id", {}, {}, 0},
        {R"({"value": 0.5})",
         "error: Failed to deserialize request: missing member \"param_id\"",
         {},
         {},
         0},
    };
    // Each row gets a fresh rig, so journals, flush counts and queued events do not carry over
    // between rows.
    for (const ApplyCase& c : cases) {
        EditorRig rig;
        // The command reads its argument from a "request" member, so the row's JSON is wrapped
        // under that key.
        auto task = rig.invoke("apply_param_change", R"({"request": )" + c.request + "}");
        rig.run();
        EXPECT_EQ(outcome_of(*task), c.outcome) << c.request;
        EXPECT_EQ(rig.control->journal, c.device_calls) << c.request;
        std::vector<std::uint16_t> sent;
        // rig.flush drains what the parameter table queued for the host; only the event types are
        // compared, in order.
        for (const auto& e : rig.flush())
            sent.push_back(e.type);
        EXPECT_EQ(sent, c.host_events) << c.request;
        // A request refused before queuing asks for no flush; an accepted one asks once even when
        // it queues two events.
        EXPECT_EQ(rig.flush_requests, c.flushes) << c.request;
        EXPECT_FALSE(rig.targets.queue->busy()) << c.request;
    }
}

// The store callback stands in for a device that snaps values: anything from 0.5 up is stored as
// 0.75, so the request's 0.6 is stored as 0.75.
TEST(ApplyParamChange, TheDeviceValueReachesListenersAndTheTable) {
    EditorRig rig;
    // A stepped device snaps: reply, listeners and the shown value carry what
    // it stored; the host gets what was sent.
    rig.control->store = [](std::uint32_t, double v) { return v < 0.5 ? 0.25 : 0.75; };
    // The value is set, read back and turned to text, and the read-back 0.75 is what the reply and
    // its text carry.
    auto task = rig.invoke("apply_param_change", R"({"request": {"param_id": 1, "value": 0.6}})");
    rig.run();
    EXPECT_EQ(task->reply(), R"({"ok":true,"text":"1:0.75"})");
    EXPECT_EQ(rig.heard, (std::vector<ParameterEvent>{{1, 0.75, "1:0.75"}}));
    // The table's current value is the read-back one, not the 0.6 the page sent.
    EXPECT_EQ(rig.targets.param_table->current_value(1), 0.75);
    const auto sent = rig.flush();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 0.6);
    // Nothing is left for the page to collect from the table, since the change came from the page
    // and its reply already carries the stored value.
    EXPECT_TRUE(rig.targets.param_table->collect_for_gui().empty());

    // Read-back fails: the value sent; text fails: the empty text.
    rig.control->failing = {"get_parameter_base_value"};
    auto unread = rig.invoke("apply_param_change", R"({"request": {"param_id": 1, "value": 0.4}})");
    rig.run();
    EXPECT_EQ(unread->reply(), R"({"ok":true,"text":"1:0.4"})");
    EXPECT_EQ(rig.heard.back(), (ParameterEvent{1, 0.4, "1:0.4"}));
    rig.control->failing = {"value_to_text"};
    auto untexted =
        rig.invoke("apply_param_change", R"({"request": {"param_id": 1, "value": 0.2}})");
    rig.run();
    EXPECT_EQ(untexted->reply(), R"({"ok":true,"text":""})");
}

// Each block uses its own rig so the flush counts and queued events of one case do not reach
// another.
TEST(ApplyParamChange, Failures) {
    {
        // The value stays queued for the host and the gesture set when the
        // device is out.
        EditorRig rig;
        // The take happens before invoke, so the command finds the slot empty when its turn comes.
        auto held = rig.targets.device_slot->take();
        auto task = rig.invoke("apply_param_change",
                               R"({"request": {"param_id": 2, "value": 1, "gesture": "begin"}})");
        rig.run();
        EXPECT_EQ(error_text(*task), "device is already in use");
        // The begin and the value were queued for the host before the device was needed, so both
        // are still sent even though the command failed; no flush is requested and no listener
        // hears a value.
        EXPECT_EQ(rig.flush().size(), 2u);
        EXPECT_EQ(rig.flush_requests, 0);
        EXPECT_TRUE(rig.heard.empty());
    }
    {
        EditorRig rig;
        // A refused set still queues the value for the host, returns the device and requests no
        // flush.
        rig.control->failing = {"set_parameter_base_value"};
        auto task = rig.invoke("apply_param_change", R"({"request": {"param_id": 2, "value": 1}})");
        rig.run();
        EXPECT_EQ(error_text(*task),
                  "set_parameter_base_value failed: " + refused("set_parameter_base_value"));
        EXPECT_FALSE(rig.targets.device_slot->taken());
        // One event, the value; the failed set does not remove it.
        EXPECT_EQ(rig.flush().size(), 1u);
        EXPECT_EQ(rig.flush_requests, 0);
    }
    // The restore failure reaches the page as plain text, after a successful
    // set and after a refused one.
    for (const char* failing : {"", "set_parameter_base_value"}) {
        // The empty string stands for no injected failure, so the first pass has a set that
        // succeeds.
        EditorRig rig;
        if (*failing != '\0')
            rig.control->failing = {failing};
        rig.control->hold = true;
        auto task = rig.invoke("apply_param_change", R"({"request": {"param_id": 2, "value": 1}})");
        rig.run();
        fill_slot(rig);
        rig.control->release_all();
        rig.run();
        EXPECT_EQ(error_text(*task), "device restore found an existing device") << failing;
        EXPECT_TRUE(rig.heard.empty());
        EXPECT_EQ(rig.flush_requests, 0);
    }
}

// Every case runs on one rig, so the device journal and the command callback set along the way
// carry from case to case.
TEST(ExecuteDeviceCommand, OutcomesAndFailures) {
    EditorRig rig;
    // Each run checks that the device is back and the queue idle, whatever the outcome.
    auto run = [&](const std::string& arguments) {
        auto task = rig.invoke("execute_device_command", arguments);
        rig.run();
        EXPECT_FALSE(rig.targets.device_slot->taken()) << arguments;
        EXPECT_FALSE(rig.targets.queue->busy()) << arguments;
        return outcome_of(*task);
    };
    // The controlled device's default command echoes the JSON it got, so the result shows what
    // reached the device; a null command is passed through too.
    EXPECT_EQ(run(R"({"request": {"command": {"type": "t"}}})"),
              R"({"ok":true,"result":{"echo":{"type":"t"}}})");
    EXPECT_EQ(run(R"({"request": {"command": null}})"), R"({"ok":true,"result":{"echo":null}})");
    // A request without "command", and arguments without "request", fail while the arguments are
    // read, before any device call.
    EXPECT_EQ(run(R"({"request": {}})"),
              "error: Failed to deserialize request: missing member \"command\"");
    EXPECT_EQ(run("{}"), "error: Missing argument 'request' for command 'execute_device_command'");
    EXPECT_EQ(rig.control->journal.size(), 2u);  // the reading failures never reached the device

    // An empty std::any from the device becomes a null result; an any holding a plain int is not a
    // type the command can reply with.
    rig.control->command = [](const json&) -> DeviceResult<std::any> { return std::any(); };
    EXPECT_EQ(run(R"({"request": {"command": 1}})"), R"({"ok":true,"result":null})");
    rig.control->command = [](const json&) -> DeviceResult<std::any> { return std::any(42); };
    EXPECT_EQ(run(R"({"request": {"command": 1}})"), "error: unsupported execute_command response");
    rig.control->command = [](const json&) -> DeviceResult<std::any> {
        return std::unexpected(device_failure("command"));
    };
    EXPECT_EQ(run(R"({"request": {"command": 1}})"), "error: " + refused("command"));
    // An exception from the device call is reported as a panic rather than passed on, and the
    // device stays usable for the next case.
    rig.control->throwing = {"execute_custom_command"};
    EXPECT_EQ(run(R"({"request": {"command": 1}})"), "error: execute_command panicked");
    rig.control->throwing.clear();
    // The failing callback set before the throwing case is still in force, so its refusal returns
    // once throwing is cleared.
    EXPECT_EQ(run(R"({"request": {"command": 1}})"), "error: " + refused("command"));

    {
        auto held = rig.targets.device_slot->take();
        auto task = rig.invoke("execute_device_command", R"({"request": {"command": 1}})");
        rig.run();
        EXPECT_EQ(error_text(*task), "device is already in use");
        ASSERT_TRUE(rig.targets.device_slot->restore(std::move(*held)).has_value());
    }
    // A put-back failure replaces even a success, as plain text.
    rig.control->command = [](const json&) -> DeviceResult<std::any> { return std::any(json(1)); };
    // The held device call keeps the command's device out while fill_slot runs, so its own restore
    // finds the slot full.
    rig.control->hold = true;
    auto task = rig.invoke("execute_device_command", R"({"request": {"command": 1}})");
    rig.run();
    fill_slot(rig);
    rig.control->release_all();
    rig.run();
    EXPECT_EQ(error_text(*task), "device restore found an existing device");
}

// Two changes invoked back to back; with held device calls the first keeps the queue turn until
// its last device call is released.
TEST(EditorDeviceOperations, RunOneAfterAnotherInArrivalOrder) {
    EditorRig rig;
    rig.control->hold = true;
    // Each of these changes makes three device calls: set, get and text.
    auto first = rig.invoke("apply_param_change", R"({"request": {"param_id": 1, "value": 0.1}})");
    auto second = rig.invoke("apply_param_change", R"({"request": {"param_id": 1, "value": 0.9}})");
    rig.run();
    // The second waits for its turn: it has not even queued its value.
    EXPECT_EQ(rig.control->journal, std::vector<std::string>{"set 1 0.1"});
    // The first command still has the device out while its calls are held.
    EXPECT_TRUE(rig.targets.device_slot->taken());
    rig.control->release_one();  // set
    rig.run();
    rig.control->release_one();  // read back
    rig.run();
    EXPECT_EQ(rig.control->journal, (std::vector<std::string>{"set 1 0.1", "get 1", "text 1 0.1"}));
    rig.control->release_one();  // text; then the device is back and the second takes it
    rig.run();
    EXPECT_TRUE(first->done());
    EXPECT_FALSE(second->done());
    EXPECT_EQ(rig.control->journal.back(), "set 1 0.9");
    rig.control->release_all();
    rig.run();
    // Completion order matches invocation order because the second command cannot take the device
    // before the first has put it back.
    EXPECT_EQ(rig.handler->completions, (std::vector<int>{first->sequence, second->sequence}));
    EXPECT_EQ(second->reply(), R"({"ok":true,"text":"1:0.9"})");
}

// A held execute_device_command keeps the single queue turn, so every command invoked after it
// waits, including init_gui_state and subscribe_param_updates.
TEST(EditorDeviceOperations, APendingDeviceCommandDelaysEveryLaterOne) {
    EditorRig rig;
    rig.control->hold = true;
    auto command = rig.invoke("execute_device_command", R"({"request": {"command": {"long": 1}}})");
    rig.run();
    // Later device calls are no longer held, so anything that reached the device would finish in
    // this run; the journal below shows none did.
    rig.control->hold = false;
    auto state = rig.invoke("init_gui_state", "{}");
    // The channel id comes after the "__CHANNEL__:" prefix, so this subscription writes to channel
    // 4.
    auto values = rig.invoke("subscribe_param_updates", R"({"channel": "__CHANNEL__:4"})");
    auto change = rig.invoke("apply_param_change", R"({"request": {"param_id": 1, "value": 0.5}})");
    auto other = rig.invoke("execute_device_command", R"({"request": {"command": 2}})");
    rig.run();
    // Only the first command's device call was made; the others have not started.
    EXPECT_EQ(rig.control->journal, std::vector<std::string>{"command"});
    for (const auto& task : {state, values, change, other})
        EXPECT_FALSE(task->done());
    rig.control->release_all();
    rig.run();
    // Once released, every waiting command finishes, each after the one invoked before it.
    EXPECT_EQ(rig.handler->completions,
              (std::vector<int>{command->sequence, state->sequence, values->sequence,
                                change->sequence, other->sequence}));
    EXPECT_EQ(command->reply(), R"({"ok":true,"result":{"echo":{"long":1}}})");
    // The last device call is the second execute_device_command, which ran after the commands
    // queued before it.
    EXPECT_EQ(rig.control->journal.back(), "command");
}

// Dropping a command while its device call is held must not leave the queue stuck.
TEST(EditorDeviceOperations, DiscardedWhilePending) {
    EditorRig rig;
    rig.control->hold = true;
    auto task = rig.invoke("execute_device_command", R"({"request": {"command": 1}})");
    rig.run();
    // The held command owns the queue turn.
    EXPECT_TRUE(rig.targets.queue->busy());
    rig.handler->discard_tasks();  // the run loop shuts down
    // Releasing the last reference to the task drops the pending command, which triggers the
    // journaled drop and the device's destruction.
    task.reset();
    // The device's operation goes before the device; the queue moves on.
    EXPECT_EQ(rig.control->journal,
              (std::vector<std::string>{"command", "execute_custom_command dropped",
                                        "device destroyed"}));
    // The queue is free again after the drop.
    EXPECT_FALSE(rig.targets.queue->busy());
}

// The initial values follow the same clamping as init_gui_state: 1.5 becomes 1.0, -0.2 becomes
// 0.0, and the unreadable parameter 3 is sent as 0.0.
TEST(SubscribeParamUpdates, InitialValuesThenEndThenUpdates) {
    EditorRig rig;
    rig.control->values = {{1, 1.5}, {2, -0.2}, {3, 0.5}};
    rig.control->failing_reads = {3};
    // Channel 7 is parsed from the argument; the web view fake logs what is sent on it.
    auto task = rig.invoke("subscribe_param_updates", R"({"channel": "__CHANNEL__:7"})");
    rig.run();
    EXPECT_EQ(task->reply(), R"({"ok":true})");
    // Each channel message and the end carry an index; here the values message is index 0 and the
    // end index 1.
    auto& log = *rig.web_view->channels.at(7);
    EXPECT_EQ(
        json(log.events).dump(),
        R"([{"index":0,"message":{"type":"param-values","values":[)"
        R"({"param_id":1,"value":1.0},{"param_id":2,"value":0.0},{"param_id":3,"value":0.0}]}},)"
        R"({"end":true,"index":1}])");
    // Only values are read for a subscription; no text calls reach the device.
    EXPECT_EQ(rig.control->journal, (std::vector<std::string>{"list", "get 1", "get 2", "get 3"}));
    // The stored copy streams on, numbered after the initial message.
    {
        // The session keeps its own copy of the channel; the lock and two dereferences reach that
        // copy and check it is set.
        auto stored = rig.targets.session->gui_channel()->lock();
        ASSERT_TRUE(stored && **stored);
        ASSERT_TRUE((**stored)->send(json{{"type", "param-values"}}).has_value());
    }
    EXPECT_EQ(log.events.back().dump(), R"({"index":1,"message":{"type":"param-values"}})");

    // A second subscription ends the first channel; a device without
    // parameters sends nothing before the end.
    rig.control->parameters.clear();
    // The device has no parameters now, so this subscription sends only its end.
    auto again = rig.invoke("subscribe_param_updates", R"({"channel": "__CHANNEL__:8"})");
    rig.run();
    EXPECT_EQ(again->reply(), R"({"ok":true})");
    // The first channel, ended by the second subscription, gets an end numbered after its last
    // message.
    EXPECT_EQ(log.events.back().dump(), R"({"end":true,"index":2})");
    EXPECT_EQ(json(rig.web_view->channels.at(8)->events).dump(), R"([{"end":true,"index":0}])");
}

// All cases share one rig, so the last subscription's stored channel is what remains at the end.
TEST(SubscribeParamUpdates, Failures) {
    EditorRig rig;
    // Without a channel argument the command fails before touching the device.
    auto missing = rig.invoke("subscribe_param_updates", "{}");
    rig.run();
    EXPECT_EQ(error_text(*missing), "Missing channel argument 'channel'");
    {
        // An empty slot refuses the subscription, and the device is put back before the next case.
        auto held = rig.targets.device_slot->take();
        auto task = rig.invoke("subscribe_param_updates", R"({"channel": "__CHANNEL__:1"})");
        rig.run();
        EXPECT_EQ(error_text(*task), "device is already in use");
        ASSERT_TRUE(rig.targets.device_slot->restore(std::move(*held)).has_value());
    }
    // A list failure carries the operation's name before the device's own text.
    rig.control->failing = {"list_parameter_info"};
    auto list = rig.invoke("subscribe_param_updates", R"({"channel": "__CHANNEL__:2"})");
    rig.run();
    EXPECT_EQ(error_text(*list), "list_parameter_info failed: " + refused("list_parameter_info"));
    rig.control->failing.clear();

    // Held device calls keep the subscription's device out while fill_slot runs, so its put-back
    // fails.
    rig.control->hold = true;
    auto restore = rig.invoke("subscribe_param_updates", R"({"channel": "__CHANNEL__:3"})");
    rig.run();
    fill_slot(rig);
    rig.control->release_all();
    rig.run();
    // Here the restore failure arrives as a quoted string, as with init_gui_state.
    EXPECT_EQ(error_text(*restore), "\"device restore found an existing device\"");

    // A channel log set up in advance under id 5, made to fail every send.
    auto log = std::make_shared<testing::ChannelLog>();
    log->fail_sends = true;
    rig.web_view->channels[5] = log;
    auto send = rig.invoke("subscribe_param_updates", R"({"channel": "__CHANNEL__:5"})");
    rig.run();
    // The failed initial send names the failure reported by the web view fake.
    EXPECT_EQ(error_text(*send), "failed to send initial param values: web view is gone");
    // A failed subscription's channel stays stored until the next one
    // replaces it: channel 3 ended twice (its own handle, then the stored copy).
    EXPECT_EQ(json(rig.web_view->channels.at(3)->events).dump(),
              R"([{"end":true,"index":0},{"end":true,"index":0}])");
    // The stored channel is still set, now the one from the failed send.
    EXPECT_TRUE(**rig.targets.session->gui_channel()->lock());
    // None of the failures leaves the queue busy.
    EXPECT_FALSE(rig.targets.queue->busy());
}

// The rig has already registered the commands once; the order below is the order of that
// registration.
TEST(GuiCommands, RegisteredOnceEachAndReplacedByASecondRegistration) {
    EditorRig rig;
    const std::vector<std::string> order{
        "init_gui_state",           "subscribe_param_updates", "subscribe_custom_events",
        "subscribe_backend_errors", "write_gui_log",           "focus_host_window",
        "request_gui_resize",       "apply_param_change",      "execute_device_command"};
    EXPECT_EQ(rig.handler->registrations, order);
    // A second registration under the same names replaces each command, so the count stays at
    // nine.
    register_gui_commands(*rig.handler, rig.targets);
    EXPECT_EQ(rig.handler->commands.size(), order.size());
}

// Clearing the session's stored channel must also end it on the page.
TEST(GuiCommands, ClearingTheGuiChannelEndsIt) {
    EditorRig rig;
    auto task = rig.invoke("subscribe_param_updates", R"({"channel": "__CHANNEL__:1"})");
    rig.run();
    // The end sent by clear_gui_channel comes after the initial values message, so its index is 1.
    clear_gui_channel(*rig.targets.session->gui_channel());
    EXPECT_EQ(rig.web_view->channels.at(1)->events.back().dump(), R"({"end":true,"index":1})");
    // The stored channel is empty after the clear.
    EXPECT_FALSE(**rig.targets.session->gui_channel()->lock());
}

}  // namespace
}  // namespace kestrane

namespace kestrane {
namespace {

// A device operation stopping with an exception fails the command without
// losing the device: it is back in its slot and the next command runs.
TEST(EditorDeviceOperations, AFailureInsideTheDeviceKeepsTheDevice) {
    // One row per command and the device operation made to throw inside it.
    struct Case {
        std::string command, arguments, throwing;
    };
    // Every device operation each command makes is covered once: list, read and text for
    // init_gui_state, list and read for the subscription, set, read and text for
    // apply_param_change.
    const std::vector<Case> cases{
        {"init_gui_state", "{}", "list_parameter_info"},
        {"init_gui_state", "{}", "get_parameter_base_value"},
        {"init_gui_state", "{}", "value_to_text"},
        {"subscribe_param_updates", R"({"channel": "__CHANNEL__:1"})", "list_parameter_info"},
        {"subscribe_param_updates", R"({"channel": "__CHANNEL__:1"})", "get_parameter_base_value"},
        {"apply_param_change", R"({"request": {"param_id": 1, "value": 0.5}})",
         "set_parameter_base_value"},
        {"apply_param_change", R"({"request": {"param_id": 1, "value": 0.5}})",
         "get_parameter_base_value"},
        {"apply_param_change", R"({"request": {"param_id": 1, "value": 0.5}})", "value_to_text"},
    };
    // A fresh rig per case keeps the injected exception and the channel state apart.
    for (const Case& c : cases) {
        EditorRig rig;
        rig.control->throwing = {c.throwing};
        auto task = rig.invoke(c.command, c.arguments);
        rig.run();
        // Whichever operation throws, the page sees the same panic text.
        EXPECT_EQ(error_text(*task), "device operation panicked") << c.command << " " << c.throwing;
        EXPECT_FALSE(rig.targets.device_slot->taken()) << c.command << " " << c.throwing;
        EXPECT_FALSE(rig.targets.queue->busy());
        // Clearing the throwing set and invoking again on the same rig shows the device and queue
        // survived the exception.
        rig.control->throwing.clear();
        auto next = rig.invoke(c.command, c.arguments);
        rig.run();
        EXPECT_TRUE(next->outcome && *next->outcome) << c.command << " " << c.throwing;
    }
}

}  // namespace
}  // namespace kestrane

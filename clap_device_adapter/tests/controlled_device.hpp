/*
 * DeviceControl is state shared between the test and ControlledDevice, and each asynchronous
 * device call goes through the private operation template. That template journals the call and,
 * when hold is set, queues a Gate in held. It then returns a future whose poll waits on that gate,
 * checks throwing, then failing, and only then runs the work. The test sets these switches before
 * issuing calls and opens gates oldest first with release_one or release_all. Port queries and the
 * ready futures skip both the journal and the gating. The device and every future share the
 * control, so destruction and dropped-operation entries stay readable after the device is gone.
 */
#pragma once
// A device for the editor's commands: its operations can be held pending
// until the test releases them, can fail or throw by operation name, and
// every call, dropped operation and destruction is recorded in order.

#include <any>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core_device_interface/device.hpp"

namespace kestrane::testing {

struct DeviceControl {
    // open is read at each poll; waker keeps the waker from the latest poll that found the gate
    // closed, so a release can resume that task.
    struct Gate {
        bool open = false;
        Waker waker;
    };

    // The last field of each entry lines up with the keys 1, 2 and 3 in values below.
    std::vector<ParameterInfo> parameters{
        {"Gain", "0", NumericParameter{"-", "+", std::nullopt, 0.5}, 1},
        {"Type", "Hard", ChoiceParameter{{"Hard", "Soft"}}, 2},
        {"Steps", "0", NumericParameter{"0", "4", 4u, 0.0}, 3}};
    // Reads come from here, and an id with no entry answers a read failure; writes land here after
    // passing through store.
    std::map<std::uint32_t, double> values{{1, 0.25}, {2, 1.0}, {3, 0.5}};
    // What the device stores for a value it is given (a stepped device snaps).
    std::function<double(std::uint32_t, double)> store = [](std::uint32_t, double v) { return v; };
    // The answer to a custom command.
    std::function<DeviceResult<std::any>(const nlohmann::json&)> command =
        [](const nlohmann::json& c) -> DeviceResult<std::any> {
        return std::any(nlohmann::json{{"echo", c}});
    };

    bool offer_formatter = false;    // a read model with the device's own texts
    bool hold = false;               // operations made from now on wait for a release
    std::set<std::string> failing;   // operation names that answer a DeviceError
    std::set<std::string> throwing;  // operation names that throw when they run
    // Ids whose reads or texts answer "read refused" or "text refused"; these are checked inside
    // the work, so a name in failing or throwing wins over them.
    std::set<std::uint32_t> failing_reads, failing_texts;
    std::vector<std::string> journal;  // calls, dropped operations, destruction

    // Gates in creation order; release_one always opens the front one.
    std::deque<std::shared_ptr<Gate>> held;

    // Counts gates not yet released, whether or not their futures were ever polled.
    std::size_t pending() const { return held.size(); }
    // Lets the oldest held operation finish (its task is woken).
    void release_one() {
        // Precondition: held must not be empty. The waker is moved out, so the stored one is not
        // woken twice.
        auto gate = held.front();
        held.pop_front();
        gate->open = true;
        std::move(gate->waker).wake();
    }
    void release_all() {
        // hold is cleared first, so operations created after this call run without waiting.
        hold = false;
        while (!held.empty())
            release_one();
    }
};

inline DeviceError device_failure(const std::string& what) {
    // For example, device_failure("read") gives the message "read refused" with status Internal.
    return DeviceError(what + " refused", DeviceStatusCode::Internal, Backtrace::disabled());
}

class ControlledDevice final : public Device {
  public:
    explicit ControlledDevice(std::shared_ptr<DeviceControl> control)
        : control_(std::move(control)) {}
    // Because the control is shared, the test can still read this entry after the device is
    // destroyed.
    ~ControlledDevice() override { control_->journal.push_back("device destroyed"); }

    DeviceResult<std::unique_ptr<DeviceProcessor>> create_processor(std::uint64_t,
                                                                    double) override {
        // Every request for a processor fails with Unimplemented.
        return std::unexpected(DeviceError("no processor", DeviceStatusCode::Unimplemented));
    }
    DeviceResult<void> release_processor(std::unique_ptr<DeviceProcessor>) override { return {}; }
    DeviceResult<PortLayout> audio_ports() override {
        return PortLayout{{{"Input", "In", 2, 0}}, {{"Output", "Out", 2, 0}}};
    }
    DeviceResult<NotePortLayout> note_ports() override { return NotePortLayout{}; }
    DeviceResult<std::vector<PortLayout>> audio_port_configurations() override {
        return std::vector<PortLayout>{};
    }
    DeviceResult<void> apply_audio_port_configuration(const PortLayout&) override { return {}; }

    DeviceFuture<void> set_parameter_base_value(std::uint32_t id, double value) override {
        // Journals e.g. "set 1 0.5"; the value kept is whatever store returns, which lets a test
        // mimic a device that snaps values.
        return operation<void>(fmt::format("set {} {}", id, value), "set_parameter_base_value",
                               [c = control_, id, value]() -> DeviceResult<void> {
                                   c->values[id] = c->store(id, value);
                                   return {};
                               });
    }
    DeviceFuture<double> get_parameter_base_value(std::uint32_t id) override {
        return operation<double>(fmt::format("get {}", id), "get_parameter_base_value",
                                 [c = control_, id]() -> DeviceResult<double> {
                                     // A read of an id missing from values, e.g. 7, answers "read
                                     // refused" just as a listed failing read does.
                                     if (c->failing_reads.contains(id) || !c->values.contains(id))
                                         return std::unexpected(device_failure("read"));
                                     return c->values[id];
                                 });
    }
    DeviceFuture<double> get_parameter_value(std::uint32_t id) override {
        // This delegates, so the journal shows "get {id}" and the operation name is
        // get_parameter_base_value; failing or throwing must name that.
        return get_parameter_base_value(id);
    }
    DeviceFuture<std::vector<ParameterInfo>> list_parameter_info() override {
        return operation<std::vector<ParameterInfo>>(
            "list", "list_parameter_info",
            [c = control_]() -> DeviceResult<std::vector<ParameterInfo>> { return c->parameters; });
    }
    DeviceFuture<std::string> value_to_text(std::uint32_t id, double value) override {
        return operation<std::string>(fmt::format("text {} {}", id, value), "value_to_text",
                                      [c = control_, id, value]() -> DeviceResult<std::string> {
                                          if (c->failing_texts.contains(id))
                                              return std::unexpected(device_failure("text"));
                                          // The text is "id:value", e.g. "2:1" for id 2 and value
                                          // 1, the same form as the formatter below, so both paths
                                          // give equal texts.
                                          return fmt::format("{}:{}", id, value);
                                      });
    }
    DeviceFuture<double> text_to_value(std::uint32_t, std::string) override {
        return ready(DeviceResult<double>{0.0});
    }
    ParamValueFormatterHandle value_text_formatter() override {
        struct Formatter final : ParamValueFormatter {
            std::expected<std::string, DeviceError> format(std::uint32_t id,
                                                           double value) const override {
                return fmt::format("{}:{}", id, value);
            }
        };
        // Without offer_formatter the device offers no formatter and answers nullptr.
        if (!control_->offer_formatter)
            return nullptr;
        return std::make_shared<const Formatter>();
    }
    DeviceFuture<ByteString> save_custom_property(std::string) override {
        return ready(DeviceResult<ByteString>{});
    }
    DeviceFuture<std::vector<std::string>> custom_property_keys() override {
        return ready(DeviceResult<std::vector<std::string>>{});
    }
    // Reads the borrowed command only when the operation runs, so a command
    // released too early shows under the address sanitizer.
    DeviceFuture<std::any> execute_custom_command(const std::any& command) override {
        return operation<std::any>("command", "execute_custom_command",
                                   [c = control_, &command]() -> DeviceResult<std::any> {
                                       // A payload that does not hold nlohmann::json answers
                                       // "payload refused" rather than running the command
                                       // function.
                                       const auto* json = std::any_cast<nlohmann::json>(&command);
                                       if (json == nullptr)
                                           return std::unexpected(device_failure("payload"));
                                       return c->command(*json);
                                   });
    }
    DeviceFuture<void> restore_custom_properties(std::map<std::string, double>,
                                                 std::map<std::string, ByteString>) override {
        return ready(DeviceResult<void>{});
    }
    AnyConstRef as_any() const override { return AnyConstRef::of(*this); }
    AnyRef as_any() override { return AnyRef::of(*this); }

  private:
    // Records the call; the work runs at the first poll after any hold.
    template <class T>
    DeviceFuture<T> operation(std::string call, std::string name,
                              std::function<DeviceResult<T>()> work) {
        // The call is journaled when the future is created, not when it runs, so the order holds
        // even for operations that are never polled.
        control_->journal.push_back(call);
        struct Op {
            std::shared_ptr<DeviceControl> control;
            std::shared_ptr<DeviceControl::Gate> gate;
            std::string name;
            std::function<DeviceResult<T>()> work;
            bool finished = false;
            Op(const Op&) = delete;
            // The moved-from Op is marked finished, so only the last owner can journal a drop;
            // copying is deleted for the same reason.
            Op(Op&& other) noexcept
                : control(std::move(other.control)),
                  gate(std::move(other.gate)),
                  name(std::move(other.name)),
                  work(std::move(other.work)),
                  finished(std::exchange(other.finished, true)) {}
            Op(std::shared_ptr<DeviceControl> c, std::shared_ptr<DeviceControl::Gate> g,
               std::string n, std::function<DeviceResult<T>()> w)
                : control(std::move(c)),
                  gate(std::move(g)),
                  name(std::move(n)),
                  work(std::move(w)) {}
            // A future destroyed before a poll got past the gate journals e.g.
            // "set_parameter_base_value dropped".
            ~Op() {
                if (!finished && control)
                    control->journal.push_back(name + " dropped");
            }
        };
        std::shared_ptr<DeviceControl::Gate> gate;
        // Whether to gate is decided at call time: changing hold later does not affect futures
        // that already exist.
        if (control_->hold) {
            gate = std::make_shared<DeviceControl::Gate>();
            control_->held.push_back(gate);
        }
        return from_poll<DeviceResult<T>>(
            [op = Op(control_, std::move(gate), std::move(name), std::move(work))](
                const Waker& waker) mutable -> Poll<DeviceResult<T>> {
                // A closed gate keeps this poll's waker and returns an empty Poll, meaning not
                // ready yet.
                if (op.gate && !op.gate->open) {
                    op.gate->waker = waker;
                    return {};
                }
                // finished is set before the throw, so a throwing operation is not also journaled
                // as dropped.
                op.finished = true;
                // throwing is checked before failing, and in either case the work never runs, so
                // values stay unchanged.
                if (op.control->throwing.contains(op.name))
                    throw std::logic_error(op.name + " failed inside the device");
                if (op.control->failing.contains(op.name))
                    return Poll<DeviceResult<T>>(std::unexpected(device_failure(op.name)));
                return Poll<DeviceResult<T>>(op.work());
            });
    }

    std::shared_ptr<DeviceControl> control_;
};

}  // namespace kestrane::testing

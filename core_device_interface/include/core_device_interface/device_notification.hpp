#pragma once
// What a device reports to its host: parameter changes made inside the
// device, changes of its persistent custom properties, and events for the
// editor.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>

namespace kestrane {

// A parameter's new value with its display text.
struct ParameterEvent {
    std::uint32_t param_id = 0;
    double value = 0.0;  // normalised
    std::string text;

    bool operator==(const ParameterEvent&) const = default;
};

// An immutable event for the editor whose concrete type the receiver
// recognises by its type identity.
class DeviceCustomEvent {
  public:
    template <class T, class... Args>
    static std::shared_ptr<const DeviceCustomEvent> make(Args&&... args) {
        return std::shared_ptr<const DeviceCustomEvent>(
            new DeviceCustomEvent(std::in_place_type<T>, std::forward<Args>(args)...));
    }

    const std::type_info& type() const { return value_.type(); }
    // The event, or null when it is not a T.
    template <class T>
    const T* downcast() const {
        return std::any_cast<T>(&value_);
    }

  private:
    template <class T, class... Args>
    explicit DeviceCustomEvent(std::in_place_type_t<T> tag, Args&&... args)
        : value_(tag, std::forward<Args>(args)...) {}

    std::any value_;
};

using DeviceCustomEventHandle = std::shared_ptr<const DeviceCustomEvent>;

// The key of a custom property whose persistent state changed: the host must
// save the project again.
struct CustomPropertyChanged {
    std::string key;

    bool operator==(const CustomPropertyChanged&) const = default;
};

using DeviceNotification =
    std::variant<ParameterEvent, CustomPropertyChanged, DeviceCustomEventHandle>;

// The callable a device receives at creation and keeps for its lifetime.
// Callable from any thread.
class HostNotifier {
  public:
    using Function = std::function<void(DeviceNotification)>;

    explicit HostNotifier(Function function) : function_(std::move(function)) {}

    void operator()(DeviceNotification notification) const {
        if (function_)
            function_(std::move(notification));
    }

  private:
    Function function_;
};

using HostNotifierHandle = std::shared_ptr<const HostNotifier>;

inline HostNotifierHandle make_host_notifier(HostNotifier::Function function) {
    return std::make_shared<const HostNotifier>(std::move(function));
}

}  // namespace kestrane

#pragma once
// Per-instance listener registries for parameter events, custom-property
// changes and custom events; the host notifier a device reports through; the
// editor's custom-event state and the two listeners an instance installs
// itself. Listeners always run outside the registry's lock, on copies taken
// under it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "clap_device_adapter/channel.hpp"
#include "clap_device_adapter/clap_abi.hpp"
#include "clap_device_adapter/custom_event_converter.hpp"
#include "clap_device_adapter/guarded.hpp"
#include "core_device_interface/device_notification.hpp"

namespace kestrane {

enum class ListenerKind : std::uint8_t { Parameter = 0, CustomProperty = 1, CustomEvent = 2 };

class ParameterEvents;

// Releasing it unsubscribes; releasing after the registries are gone is harmless.
class ListenerSubscription {
  public:
    ListenerSubscription() = default;
    ListenerSubscription(std::weak_ptr<ParameterEvents> registries, std::uint64_t id,
                         ListenerKind kind)
        : registries_(std::move(registries)), id_(id), kind_(kind) {}
    ListenerSubscription(ListenerSubscription&& other) noexcept;
    ListenerSubscription& operator=(ListenerSubscription&& other) noexcept;
    ListenerSubscription(const ListenerSubscription&) = delete;
    ListenerSubscription& operator=(const ListenerSubscription&) = delete;
    ~ListenerSubscription() { release(); }

    void release();
    std::uint64_t id() const { return id_; }
    ListenerKind kind() const { return kind_; }

  private:
    std::weak_ptr<ParameterEvents> registries_;
    std::uint64_t id_ = 0;
    ListenerKind kind_ = ListenerKind::Parameter;
};

class ParameterEvents : public std::enable_shared_from_this<ParameterEvents> {
  public:
    using ParameterListener = std::function<void(ParameterEvent)>;
    using CustomPropertyListener = std::function<void(std::string)>;
    using CustomEventListener = std::function<void(DeviceCustomEventHandle)>;

    static std::shared_ptr<ParameterEvents> create();

    // A poisoned registry stops the subscribe with a logic_error ("... mutex
    // must not be poisoned"); the host call in progress then fails.
    ListenerSubscription subscribe_parameter_events(ParameterListener listener);
    ListenerSubscription subscribe_custom_properties(CustomPropertyListener listener);
    ListenerSubscription subscribe_custom_events(CustomEventListener listener);

    void notify_parameter_event(ParameterEvent event);
    void dispatch_device_notification(DeviceNotification notification);

    // The notifier a device keeps: it holds these registries alive.
    HostNotifierHandle host_notifier();

  private:
    friend class ListenerSubscription;
    ParameterEvents() = default;
    void unsubscribe(std::uint64_t id, ListenerKind kind);

    template <class Listener>
    using Registry = Guarded<std::unordered_map<std::uint64_t, std::shared_ptr<const Listener>>>;

    std::atomic<std::uint64_t> next_id_{1};
    Registry<ParameterListener> parameter_;
    Registry<CustomPropertyListener> custom_property_;
    Registry<CustomEventListener> custom_event_;
};

// The editor's custom-event stream: the page's channel and the latest event
// sent on it.
struct CustomEventGuiContents {
    std::optional<nlohmann::json> cached_event;
    ChannelHandle channel;
};
class CustomEventGuiState {
  public:
    Guarded<CustomEventGuiContents>& contents() { return contents_; }
    // Ends the channel and empties the cache (editor teardown).
    void clear();

  private:
    Guarded<CustomEventGuiContents> contents_;
};

// The instance's custom-event listener. The event's process-wide effects
// (the crash-reporting consent) are applied for every event; the event is
// converted and kept as the latest, and sent when a page is subscribed. The
// latest one kept while no page listens (a page reloading) is what the next
// page gets first.
ParameterEvents::CustomEventListener forward_custom_event_to_gui(
    std::shared_ptr<CustomEventGuiState> state, CustomEventConverterHandle converter);

// The custom-property listener that tells the host its project changed. Does
// nothing when the host has no "clap.state".
ParameterEvents::CustomPropertyListener host_state_dirty_listener(const clap_host* host,
                                                                  const clap_host_state* state);

}  // namespace kestrane

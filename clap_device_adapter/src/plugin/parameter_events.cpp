/*
 * Keeps three listener registries: parameter events, custom property changes and custom device
 * events. Each registry is a guarded map from an id, drawn from one shared counter, to a shared
 * listener. A subscription holds only a weak reference back to the registries, so releasing it
 * unsubscribes only while the ParameterEvents object still exists. Device notifications enter
 * through the host notifier, are routed by variant alternative, and each registry's listeners run
 * on a snapshot taken under its lock. Two listener factories forward converted custom events to a
 * GUI channel and turn property changes into host dirty-state marks.
 */
#include "clap_device_adapter/parameter_events.hpp"

#include <stdexcept>
#include <vector>

#include "clap_device_adapter/log_targets.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {
namespace {

// Text only for log and exception messages; the final return covers values outside the enum.
const char* kind_name(ListenerKind kind) {
    switch (kind) {
        case ListenerKind::Parameter:
            return "parameter event";
        case ListenerKind::CustomProperty:
            return "custom property";
        case ListenerKind::CustomEvent:
            return "custom event";
    }
    return "parameter event";
}

template <class Listener>
std::uint64_t insert(
    Guarded<std::unordered_map<std::uint64_t, std::shared_ptr<const Listener>>>& registry,
    std::atomic<std::uint64_t>& next_id, Listener listener, ListenerKind kind) {
    // Taken before locking from a counter shared by all three kinds, so an id is unique across
    // kinds and unsubscribe needs the kind only to pick the map.
    const std::uint64_t id = next_id.fetch_add(1);
    auto map = registry.lock();
    // A poisoned lock is fatal here, while notify and unsubscribe only log it.
    if (!map)
        throw std::logic_error(std::string(kind_name(kind)) +
                               " listeners mutex must not be poisoned");
    (*map)->emplace(id, std::make_shared<const Listener>(std::move(listener)));
    return id;
}

// Calls every listener on its own copy of the payload, outside the lock.
template <class Listener, class Payload>
void notify(Guarded<std::unordered_map<std::uint64_t, std::shared_ptr<const Listener>>>& registry,
            ListenerKind kind, const Payload& payload) {
    // Copying the shared pointers under the lock and calling them outside it lets a listener
    // subscribe or unsubscribe without running under the map's lock; a listener removed meanwhile
    // still receives this payload.
    std::vector<std::shared_ptr<const Listener>> snapshot;
    {
        auto map = registry.lock();
        if (!map) {
            KLOG_ERROR(log_target::kParameterEvents, "{} listeners mutex poisoned while notifying",
                       kind_name(kind));
            return;
        }
        snapshot.reserve((*map)->size());
        for (const auto& [id, listener] : **map)
            snapshot.push_back(listener);
    }
    for (auto& listener : snapshot) {
        (*listener)(payload);
        // Drops this snapshot's reference right after the call, so a listener erased during
        // notification is destroyed then rather than after the whole loop.
        listener.reset();
    }
}

}  // namespace

ListenerSubscription::ListenerSubscription(ListenerSubscription&& other) noexcept
    : registries_(std::move(other.registries_)), id_(other.id_), kind_(other.kind_) {
    // Releasing the moved-from object then unsubscribes nothing.
    other.registries_.reset();
}

ListenerSubscription& ListenerSubscription::operator=(ListenerSubscription&& other) noexcept {
    if (this != &other) {
        // The current subscription is dropped before this object takes over the other's.
        release();
        registries_ = std::move(other.registries_);
        other.registries_.reset();
        id_ = other.id_;
        kind_ = other.kind_;
    }
    return *this;
}

void ListenerSubscription::release() {
    // Locked before the reset, and reset before unsubscribing, so a second release does nothing.
    auto registries = registries_.lock();
    registries_.reset();
    if (registries)
        registries->unsubscribe(id_, kind_);
}

// Always owned by a shared_ptr, which the weak_from_this and shared_from_this calls below need.
std::shared_ptr<ParameterEvents> ParameterEvents::create() {
    return std::shared_ptr<ParameterEvents>(new ParameterEvents());
}

ListenerSubscription ParameterEvents::subscribe_parameter_events(ParameterListener listener) {
    const auto id = insert(parameter_, next_id_, std::move(listener), ListenerKind::Parameter);
    return ListenerSubscription(weak_from_this(), id, ListenerKind::Parameter);
}

ListenerSubscription ParameterEvents::subscribe_custom_properties(CustomPropertyListener listener) {
    const auto id =
        insert(custom_property_, next_id_, std::move(listener), ListenerKind::CustomProperty);
    return ListenerSubscription(weak_from_this(), id, ListenerKind::CustomProperty);
}

ListenerSubscription ParameterEvents::subscribe_custom_events(CustomEventListener listener) {
    const auto id = insert(custom_event_, next_id_, std::move(listener), ListenerKind::CustomEvent);
    return ListenerSubscription(weak_from_this(), id, ListenerKind::CustomEvent);
}

// An id that is not in the map erases nothing.
void ParameterEvents::unsubscribe(std::uint64_t id, ListenerKind kind) {
    auto erase = [&](auto& registry) {
        auto map = registry.lock();
        if (!map) {
            KLOG_ERROR(log_target::kParameterEvents,
                       "{} listeners mutex poisoned while unsubscribing", kind_name(kind));
            return;
        }
        (*map)->erase(id);
    };
    switch (kind) {
        case ListenerKind::Parameter:
            erase(parameter_);
            break;
        case ListenerKind::CustomProperty:
            erase(custom_property_);
            break;
        case ListenerKind::CustomEvent:
            erase(custom_event_);
            break;
    }
}

void ParameterEvents::notify_parameter_event(ParameterEvent event) {
    notify(parameter_, ListenerKind::Parameter, event);
}

// Custom property listeners receive only the key; any alternative not tested here is ignored.
void ParameterEvents::dispatch_device_notification(DeviceNotification notification) {
    if (auto* event = std::get_if<ParameterEvent>(&notification)) {
        notify_parameter_event(std::move(*event));
    } else if (auto* changed = std::get_if<CustomPropertyChanged>(&notification)) {
        notify(custom_property_, ListenerKind::CustomProperty, changed->key);
    } else if (auto* custom = std::get_if<DeviceCustomEventHandle>(&notification)) {
        notify(custom_event_, ListenerKind::CustomEvent, *custom);
    }
}

HostNotifierHandle ParameterEvents::host_notifier() {
    // The notifier holds a strong reference, keeping the registries alive as long as it exists.
    return make_host_notifier([registries = shared_from_this()](DeviceNotification notification) {
        registries->dispatch_device_notification(std::move(notification));
    });
}

void CustomEventGuiState::clear() {
    // Declared before the lock guard, so the channel is destroyed after the lock is released.
    ChannelHandle released;
    if (auto contents = contents_.lock()) {
        released = std::move((*contents)->channel);
        (*contents)->cached_event.reset();
    } else {
        KLOG_ERROR(log_target::kPlugin, "Failed to lock custom event GUI state while clearing");
    }
}

ParameterEvents::CustomEventListener forward_custom_event_to_gui(
    std::shared_ptr<CustomEventGuiState> state, CustomEventConverterHandle converter) {
    return [state = std::move(state),
            converter = std::move(converter)](DeviceCustomEventHandle event) {
        // Null handles are ignored.
        if (!event)
            return;
        converter->apply(*event);
        nlohmann::json converted = converter->convert(*event);

        ChannelHandle channel;
        // The converted event is cached even with no channel; the channel is cloned under the lock
        // and used for sending only after it is released.
        if (auto contents = state->contents().lock()) {
            (*contents)->cached_event = converted;
            if ((*contents)->channel)
                channel = (*contents)->channel->clone();
        } else {
            KLOG_ERROR(log_target::kPlugin,
                       "Failed to lock custom event GUI state while forwarding");
            return;
        }
        if (!channel)
            return;
        if (auto sent = channel->send(std::move(converted)); !sent) {
            KLOG_ERROR(log_target::kPlugin, "Failed to forward custom event to GUI channel: {}",
                       sent.error());
        }
    };
}

ParameterEvents::CustomPropertyListener host_state_dirty_listener(const clap_host* host,
                                                                  const clap_host_state* state) {
    // mark_dirty is read once at creation; a null state or a null function pointer makes the
    // listener a no-op.
    return [host, mark_dirty = state ? state->mark_dirty : nullptr](std::string /*key*/) {
        if (mark_dirty != nullptr)
            mark_dirty(host);
    };
}

}  // namespace kestrane

/*
 * Holds one device that the creating thread can lend out or hand over. borrow lends it while it
 * stays in the slot, take moves it out, and restore puts one back. Every call first checks it runs
 * on the creating thread and throws logic_error otherwise. taken reports the state where the
 * device is out and not merely borrowed.
 */
#include "clap_device_adapter/device_slot.hpp"

#include <stdexcept>

#include "clap_device_adapter/thread_identity.hpp"

namespace kestrane {

DeviceSlot::DeviceSlot(std::unique_ptr<Device> device)
    : creator_(current_thread_number()), device_(std::move(device)) {}

void DeviceSlot::check_thread() const {
    if (current_thread_number() != creator_) {
        throw std::logic_error("DeviceSlot used from a thread other than the one that created it");
    }
}

std::optional<DeviceSlot::Borrow> DeviceSlot::borrow() {
    check_thread();
    if (borrowed_ || !device_)
        return std::nullopt;
    return Borrow(this);
}

std::expected<std::unique_ptr<Device>, std::string> DeviceSlot::take() {
    check_thread();
    if (borrowed_)
        return std::unexpected(std::string("device is already borrowed"));
    if (!device_)
        return std::unexpected(std::string("device is already in use"));
    // Afterwards the slot is empty and unborrowed, which taken() reports; borrow answers nothing
    // until restore.
    return std::move(device_);
}

std::expected<void, std::string> DeviceSlot::restore(std::unique_ptr<Device> device) {
    check_thread();
    // A device offered during a borrow is destroyed here, not stored.
    if (borrowed_) {
        device.reset();
        return std::unexpected(std::string("device restore borrow failed"));
    }
    // The earlier device goes after the new one is in, so its destructor
    // finds the slot whole.
    std::unique_ptr<Device> earlier = std::exchange(device_, std::move(device));
    // Finding an existing device is an error, but the new device stays in the slot and the earlier
    // one is destroyed.
    if (earlier) {
        earlier.reset();
        return std::unexpected(std::string("device restore found an existing device"));
    }
    return {};
}

bool DeviceSlot::taken() const {
    check_thread();
    return !device_ && !borrowed_;
}

}  // namespace kestrane

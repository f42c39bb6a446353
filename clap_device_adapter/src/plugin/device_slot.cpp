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

std::unique_ptr<Device> DeviceSlot::take() {
    check_thread();
    if (borrowed_)
        return nullptr;
    return std::move(device_);
}

void DeviceSlot::put_back(std::unique_ptr<Device> device) {
    check_thread();
    device_ = std::move(device);
    if (on_put_back_ && device_) {
        if (auto borrowed = borrow())
            on_put_back_(**borrowed);
    }
}

void DeviceSlot::on_put_back(std::function<void(Device&)> hook) {
    check_thread();
    on_put_back_ = std::move(hook);
}

}  // namespace kestrane

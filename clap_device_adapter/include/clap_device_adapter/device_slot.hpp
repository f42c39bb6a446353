#pragma once
// The main-thread cell that holds an instance's device. Main-thread host
// operations borrow it for their whole duration; the editor takes the device
// out for a whole asynchronous operation and restores it. A second borrow is
// refused, not waited for, and any use on another thread than the creator's
// is a programming error. Putting the device back never calls it: a restore
// may happen inside a host call's wait, where no further wait may start.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core_device_interface/device.hpp"

namespace kestrane {

class DeviceSlot {
  public:
    class Borrow {
      public:
        Borrow(Borrow&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
        Borrow& operator=(Borrow&& other) noexcept {
            if (this != &other) {
                end();
                slot_ = std::exchange(other.slot_, nullptr);
            }
            return *this;
        }
        ~Borrow() { end(); }
        Device& operator*() const { return *slot_->device_; }
        Device* operator->() const { return slot_->device_.get(); }

      private:
        friend class DeviceSlot;
        explicit Borrow(DeviceSlot* slot) : slot_(slot) { slot_->borrowed_ = true; }
        void end() {
            if (slot_ != nullptr)
                slot_->borrowed_ = false;
            slot_ = nullptr;
        }
        DeviceSlot* slot_;
    };

    explicit DeviceSlot(std::unique_ptr<Device> device);

    // The device, or nothing while it is taken out or already borrowed.
    std::optional<Borrow> borrow();
    // Moves the device out; fails with "device is already borrowed" or
    // "device is already in use" (it is out already).
    std::expected<std::unique_ptr<Device>, std::string> take();
    // Puts a taken device back. While the slot is borrowed the device cannot
    // go in and is destroyed ("device restore borrow failed"); a slot that
    // somehow holds a device already keeps the one given and destroys the
    // other ("device restore found an existing device").
    std::expected<void, std::string> restore(std::unique_ptr<Device> device);
    // The device is out for an editor operation (not merely borrowed).
    bool taken() const;

  private:
    void check_thread() const;
    std::uint64_t creator_;
    std::unique_ptr<Device> device_;
    bool borrowed_ = false;
};

using DeviceSlotHandle = std::shared_ptr<DeviceSlot>;

}  // namespace kestrane

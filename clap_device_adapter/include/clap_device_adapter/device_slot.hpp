#pragma once
// The main-thread cell that holds an instance's device. Main-thread host
// operations borrow it for their whole duration; the editor takes the device
// out for a whole asynchronous operation. A second borrow is refused, not
// waited for, and any use on another thread than the creator's is a
// programming error.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core_device_interface/device.hpp"

namespace kestrane {

class DeviceSlot {
  public:
    class Borrow {
      public:
        Borrow(Borrow&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
        Borrow& operator=(Borrow&&) = delete;
        ~Borrow() {
            if (slot_ != nullptr)
                slot_->borrowed_ = false;
        }
        Device& operator*() const { return *slot_->device_; }
        Device* operator->() const { return slot_->device_.get(); }

      private:
        friend class DeviceSlot;
        explicit Borrow(DeviceSlot* slot) : slot_(slot) { slot_->borrowed_ = true; }
        DeviceSlot* slot_;
    };

    explicit DeviceSlot(std::unique_ptr<Device> device);

    // The device, or nothing while it is taken out or already borrowed.
    std::optional<Borrow> borrow();
    // Takes the device out (nothing when it is out or borrowed) / puts it back.
    std::unique_ptr<Device> take();
    void put_back(std::unique_ptr<Device> device);
    // Runs, borrowing the device, each time it is put back: what waited for
    // the device while it was out reaches it before anyone else asks.
    void on_put_back(std::function<void(Device&)> hook);

  private:
    void check_thread() const;
    std::uint64_t creator_;
    std::unique_ptr<Device> device_;
    bool borrowed_ = false;
    std::function<void(Device&)> on_put_back_;
};

using DeviceSlotHandle = std::shared_ptr<DeviceSlot>;

}  // namespace kestrane

#pragma once
// A fixed-capacity list filled on the audio thread. Its storage is reserved
// once, at activation; pushing never allocates and a full list drops the item.

#include <cstddef>
#include <span>
#include <vector>

namespace kestrane {

template <class T>
class EventBuffer {
  public:
    EventBuffer() = default;
    static EventBuffer with_capacity(std::size_t capacity) {
        EventBuffer buffer;
        buffer.slots_.reserve(capacity);
        buffer.capacity_ = capacity;
        return buffer;
    }

    // Returns the length after the call; a full list is left unchanged.
    std::size_t push(const T& item) {
        if (length_ < slots_.size()) {
            slots_[length_] = item;
        } else if (slots_.size() < capacity_) {
            slots_.push_back(item);  // within the reserved storage
        } else {
            return length_;
        }
        return ++length_;
    }

    // Keeps the storage and the written slots for reuse.
    void clear() { length_ = 0; }

    std::span<const T> as_slice() const { return {slots_.data(), length_}; }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    std::size_t capacity() const { return capacity_; }

  private:
    std::vector<T> slots_;  // the slots written so far; reserved to capacity_
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
};

}  // namespace kestrane

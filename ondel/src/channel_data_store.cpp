#include "ondel/channel_data_store.hpp"

#include "kelvra_log/log.hpp"

namespace kestrane::ondel {

namespace {
constexpr const char* kTarget = "ondel::channel_data_store";
}

ChannelDataStore& ChannelDataStore::global() {
    // Never destroyed: web views released during process exit still find it.
    static auto* store = new ChannelDataStore();
    return *store;
}

std::uint32_t ChannelDataStore::take_data_id() {
    return next_id_.fetch_add(1);
}

void ChannelDataStore::erase(std::unordered_map<std::uint32_t, Entry>::iterator it) {
    bytes_ -= it->second.data.bytes.size();
    oldest_first_.erase(it->second.age);
    entries_.erase(it);
}

void ChannelDataStore::put(std::uint32_t id, ChannelData data, std::uint64_t owner) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(id); it != entries_.end())
        erase(it);
    if (data.bytes.size() > kMaxBytes) {
        KLOG_WARN(kTarget, "channel payload of {} bytes is too large to park; dropped",
                  data.bytes.size());
        return;
    }
    std::size_t dropped = 0;
    while (!oldest_first_.empty() &&
           (entries_.size() >= kMaxEntries || bytes_ + data.bytes.size() > kMaxBytes)) {
        erase(entries_.find(oldest_first_.front()));
        ++dropped;
    }
    if (dropped > 0)
        KLOG_WARN(kTarget, "dropped {} unfetched channel payloads to make room", dropped);
    bytes_ += data.bytes.size();
    oldest_first_.push_back(id);
    entries_.emplace(id, Entry{std::move(data), owner, std::prev(oldest_first_.end())});
}

std::optional<ChannelData> ChannelDataStore::take(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end())
        return std::nullopt;
    auto data = std::move(it->second.data);
    // erase() subtracts the size of what is left in the entry: take it first.
    bytes_ -= data.bytes.size();
    oldest_first_.erase(it->second.age);
    entries_.erase(it);
    return data;
}

void ChannelDataStore::remove_owner(std::uint64_t owner) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if (it->second.owner == owner)
            erase(it);
        it = next;
    }
}

std::size_t ChannelDataStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t ChannelDataStore::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace kestrane::ondel

/*
 * Parks channel payloads until the page fetches them, keyed by a data id and charged to an owning
 * web view id, all under one mutex. entries_ maps each id to its payload, owner and list position,
 * while owners_ keeps each owner's byte total and its ids oldest first. This lets put evict an
 * owner's oldest payloads to stay within kMaxEntries and kMaxBytes per owner. take hands a payload
 * out once, and only to its owner.
 */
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

// Called with mutex_ held by put, take and remove_owner. It keeps both maps in step: the owner
// record loses the payload's bytes and list position, and an owner with no ids left is removed. As
// a result owners_ holds only owners with entries, which the loops in put and remove_owner rely on
// to end.
ChannelData ChannelDataStore::erase(Entries::iterator it) {
    ChannelData data = std::move(it->second.data);
    const auto owned = owners_.find(it->second.owner);
    owned->second.bytes -= data.bytes.size();
    owned->second.oldest_first.erase(it->second.age);
    if (owned->second.oldest_first.empty())
        owners_.erase(owned);
    bytes_ -= data.bytes.size();
    entries_.erase(it);
    return data;
}

void ChannelDataStore::put(std::uint32_t id, ChannelData data, std::uint64_t owner) {
    std::lock_guard lock(mutex_);
    // A reused id replaces the older payload; if the new one is then too large, neither is kept.
    if (auto it = entries_.find(id); it != entries_.end())
        erase(it);
    if (data.bytes.size() > kMaxBytes) {
        KLOG_WARN(kTarget, "channel payload of {} bytes is too large to park; dropped",
                  data.bytes.size());
        return;
    }
    std::size_t dropped = 0;
    // Evicts this owner's oldest payload until one more fits. Because the payload is at most
    // kMaxBytes, the loop ends at the latest when the owner is empty and its record gone.
    for (auto owned = owners_.find(owner);
         owned != owners_.end() && (owned->second.oldest_first.size() >= kMaxEntries ||
                                    owned->second.bytes + data.bytes.size() > kMaxBytes);
         owned = owners_.find(owner)) {
        erase(entries_.find(owned->second.oldest_first.front()));
        ++dropped;
    }
    if (dropped > 0)
        KLOG_WARN(kTarget, "dropped {} unfetched channel payloads to make room", dropped);
    Owned& owned = owners_[owner];
    owned.bytes += data.bytes.size();
    bytes_ += data.bytes.size();
    owned.oldest_first.push_back(id);
    // std::prev(end) is the id just pushed; its position is kept so erase can unlink it without a
    // search.
    entries_.emplace(id, Entry{std::move(data), owner, std::prev(owned.oldest_first.end())});
}

// A wrong owner is answered as if the id were absent, and the payload stays in place.
std::optional<ChannelData> ChannelDataStore::take(std::uint32_t id, std::uint64_t owner) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.owner != owner)
        return std::nullopt;
    return erase(it);
}

void ChannelDataStore::remove_owner(std::uint64_t owner) {
    std::lock_guard lock(mutex_);
    for (auto owned = owners_.find(owner); owned != owners_.end(); owned = owners_.find(owner))
        erase(entries_.find(owned->second.oldest_first.front()));
}

std::size_t ChannelDataStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t ChannelDataStore::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t ChannelDataStore::size(std::uint64_t owner) const {
    std::lock_guard lock(mutex_);
    const auto owned = owners_.find(owner);
    return owned == owners_.end() ? 0 : owned->second.oldest_first.size();
}

std::size_t ChannelDataStore::bytes(std::uint64_t owner) const {
    std::lock_guard lock(mutex_);
    const auto owned = owners_.find(owner);
    return owned == owners_.end() ? 0 : owned->second.bytes;
}

}  // namespace kestrane::ondel

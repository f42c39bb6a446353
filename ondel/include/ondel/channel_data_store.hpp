#pragma once
// Parked channel payloads, waiting for the page to fetch them. Process-wide.
// Each entry belongs to the web view that parked it: only that web view's
// fetch takes it, and it goes with the web view. Each web view holds at most
// kMaxEntries entries and kMaxBytes payload bytes, dropping its own oldest
// first, so one page's unfetched payloads neither pile up nor push out
// another's. The lock is held for a single insert, take or removal only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kestrane::ondel {

struct ChannelData {
    enum class Kind { Json, Bytes };
    Kind kind = Kind::Json;
    std::string bytes;
};

class ChannelDataStore {
  public:
    static constexpr std::size_t kMaxEntries = 1024;
    static constexpr std::size_t kMaxBytes = std::size_t{64} * 1024 * 1024;

    static ChannelDataStore& global();

    explicit ChannelDataStore(std::uint32_t first_data_id = 1) : next_id_(first_data_id) {}

    // The next data id; after 4294967295 comes 0.
    std::uint32_t take_data_id();

    // Parks `data` under `id` for `owner`, replacing an entry already there.
    // A payload larger than kMaxBytes alone is not kept (its fetch then finds
    // nothing).
    void put(std::uint32_t id, ChannelData data, std::uint64_t owner);
    // Removes and returns the entry when `owner` parked it; another owner's
    // entry stays where it is.
    std::optional<ChannelData> take(std::uint32_t id, std::uint64_t owner);
    // Drops every entry of a web view that is gone.
    void remove_owner(std::uint64_t owner);

    std::size_t size() const;
    std::size_t bytes() const;
    std::size_t size(std::uint64_t owner) const;
    std::size_t bytes(std::uint64_t owner) const;

  private:
    struct Owned {
        std::list<std::uint32_t> oldest_first;
        std::size_t bytes = 0;
    };
    struct Entry {
        ChannelData data;
        std::uint64_t owner = 0;
        std::list<std::uint32_t>::iterator age;
    };
    using Entries = std::unordered_map<std::uint32_t, Entry>;
    // Answers the entry's data, moved out.
    ChannelData erase(Entries::iterator it);

    std::atomic<std::uint32_t> next_id_;
    mutable std::mutex mutex_;
    Entries entries_;
    std::unordered_map<std::uint64_t, Owned> owners_;
    std::size_t bytes_ = 0;
};

}  // namespace kestrane::ondel

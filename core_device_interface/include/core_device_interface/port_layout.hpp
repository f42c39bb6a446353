#pragma once
// The audio and note ports a device offers.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrane {

struct PortDescription {
    std::string name;        // e.g. "Input"
    std::string short_name;  // e.g. "In": the name the host shows
    std::uint64_t channel_count = 0;
    std::uint8_t attribute = 0;  // carried along unchanged, never read

    bool operator==(const PortDescription&) const = default;
};

struct PortLayout {
    std::vector<PortDescription> inputs;   // in port order
    std::vector<PortDescription> outputs;  // in port order

    bool operator==(const PortLayout&) const = default;
};

struct NotePortDescription {
    std::string name;
    std::string short_name;  // the name the host shows

    bool operator==(const NotePortDescription&) const = default;
};

struct NotePortLayout {
    std::vector<NotePortDescription> inputs;
    std::vector<NotePortDescription> outputs;

    bool operator==(const NotePortLayout&) const = default;
};

}  // namespace kestrane

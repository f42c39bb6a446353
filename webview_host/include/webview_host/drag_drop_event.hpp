#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace kestrane::webview_host {

struct DragDropEvent {
    enum class Kind { Enter = 0, Over = 1, Drop = 2, Leave = 3 };
    Kind kind = Kind::Enter;
    std::vector<std::filesystem::path> paths;  // Enter and Drop
    std::int32_t x = 0;                        // client pixels of the target's window
    std::int32_t y = 0;
};

using DragDropHandler = std::function<void(const DragDropEvent&)>;

}  // namespace kestrane::webview_host

#pragma once

#include <filesystem>
#include <utility>

namespace kestrane::ondel {

// The folder the web view keeps its browser data in (WebView2's user-data
// folder).
class WebContext {
  public:
    explicit WebContext(std::filesystem::path data_folder) : data_folder_(std::move(data_folder)) {}
    const std::filesystem::path& data_folder() const { return data_folder_; }

  private:
    std::filesystem::path data_folder_;
};

}  // namespace kestrane::ondel

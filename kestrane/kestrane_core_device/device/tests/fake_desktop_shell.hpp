/*
 * Stands in for the desktop shell. Each open call records a line such as "url …" or "document
 * <path>" instead of opening anything. Once fail_with has run, every call returns that error and
 * records nothing. One mutex guards both the error and the record.
 */
#pragma once
// Records what would be opened; fails on demand.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrane_device/desktop_shell.hpp"
#include "kestrane_device/platform.hpp"

namespace kestrane::testing {

class FakeDesktopShell final : public DesktopShell {
  public:
    std::expected<void, std::string> open_document(const std::filesystem::path& path) override {
        return record("document " + platform::path_text(path));
    }
    std::expected<void, std::string> open_url(std::string_view url) override {
        return record("url " + std::string(url));
    }
    std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
        return record("folder " + platform::path_text(folder));
    }

    // Once set, the error applies to every later open call.
    void fail_with(std::string error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    // Returns a copy made under the lock, so the caller can read it while other calls go on.
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

  private:
    // A failing call returns before push_back, so opened() lists only successful opens.
    std::expected<void, std::string> record(std::string what) {
        std::lock_guard lock(mutex_);
        if (error_) {
            return std::unexpected(*error_);
        }
        opened_.push_back(std::move(what));
        return {};
    }

    mutable std::mutex mutex_;
    std::optional<std::string> error_;
    std::vector<std::string> opened_;
};

}  // namespace kestrane::testing

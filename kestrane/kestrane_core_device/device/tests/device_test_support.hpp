#pragma once
// Helpers shared by the device tests: driving futures without a run loop,
// scratch folders, and environment variables set the way the product reads
// them (wide-character calls on Windows).

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kestrane_device/platform.hpp"
#include "run_loop/future.hpp"

namespace kestrane::testing {

// Polls `future` on this thread until it finishes, sleeping until woken.
template <class T>
T wait_for(Future<T> future) {
    struct Flag final : Wakeable {
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;
        void wake() override {
            {
                std::lock_guard lock(mutex);
                woken = true;
            }
            cv.notify_all();
        }
    };
    auto flag = std::make_shared<Flag>();
    const Waker waker(flag);
    for (;;) {
        auto poll = future.poll(waker);
        if (poll.ready()) {
            return std::move(poll).value();
        }
        std::unique_lock lock(flag->mutex);
        flag->cv.wait(lock, [&] { return flag->woken; });
        flag->woken = false;
    }
}

// A fresh folder (with a non-ASCII name) removed at the end of the test.
class ScratchFolder {
  public:
    ScratchFolder() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                std::filesystem::path(u8"kestrane-t\u00E9st-\u00FC\u3042-") +=
            std::to_string(platform::current_process_id()) + "-" + std::to_string(counter++);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets variables for one test and puts the previous values back.
class ScopedEnvironment {
  public:
    ~ScopedEnvironment() {
        for (auto& [name, value] : saved_) {
            platform::set_environment_path(name.c_str(), value);
        }
    }
    void set(const char* name, std::optional<std::filesystem::path> value) {
        if (!saved_.contains(name)) {
            saved_[name] = platform::environment_path(name);
        }
        ASSERT_TRUE(platform::set_environment_path(name, value)) << name;
    }

  private:
    std::map<std::string, std::optional<std::filesystem::path>> saved_;
};

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace kestrane::testing

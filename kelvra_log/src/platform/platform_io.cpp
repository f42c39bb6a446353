// The parts of the platform seam that are the same on every system.

#include <vector>

#include "kelvra_log/platform_io.hpp"

namespace kestrane::platform {

namespace fs = std::filesystem;

SharedFile::SharedFile(SharedFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kInvalid;
}

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kInvalid;
    }
    return *this;
}

SharedFile::~SharedFile() {
    close();
}

void remove_tree(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    for (const auto& entry : entries) {
        if (entry.symlink_status(ec).type() == fs::file_type::directory)
            remove_tree(entry.path());
        fs::remove(entry.path(), ec);
    }
    fs::remove(folder, ec);
}

}  // namespace kestrane::platform

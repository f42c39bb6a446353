// The parts of the platform seam that are the same on every system.

#include <vector>

#include "kelvra_log/platform_io.hpp"

namespace kestrane::platform {

namespace fs = std::filesystem;

// Takes the handle and leaves the source at kInvalid, so the source's destructor closes nothing.
SharedFile::SharedFile(SharedFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kInvalid;
}

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
    if (this != &other) {
        // Closes the handle held before taking the new one; the self-check keeps a self-move from
        // closing its own handle.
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
    // A link given as the folder is removed by itself; its target's contents are not walked.
    const auto kind = entry_kind(folder);
    if (kind && *kind == EntryKind::Link) {
        remove_link(folder);
        return;
    }
    std::error_code ec;
    std::vector<fs::path> entries;
    // All names are gathered before anything is deleted, so removal does not disturb the listing;
    // a read error ends the listing early.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    for (const auto& entry : entries) {
        const auto entry_type = entry_kind(entry);
        // Entries whose kind cannot be read are skipped, and every removal error is ignored, so
        // the final removal of the folder fails quietly if anything is left.
        if (!entry_type)
            continue;
        switch (*entry_type) {
            case EntryKind::Link:
                remove_link(entry);
                break;
            case EntryKind::Folder:
                remove_tree(entry);
                break;
            case EntryKind::File:
            case EntryKind::Other:
                fs::remove(entry, ec);
                break;
        }
    }
    fs::remove(folder, ec);
}

}  // namespace kestrane::platform

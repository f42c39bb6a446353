// POSIX side of the platform seam, for the native test build.
#include <fcntl.h>
#include <unistd.h>

#include <string.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "kestrane_device/desktop_shell.hpp"
#include "kestrane_device/platform.hpp"

namespace kestrane {
namespace platform {
namespace {

// Turns an errno value into text through the generic category.
std::string errno_text(int error) {
    return error_text(std::error_code(error, std::generic_category()));
}

}  // namespace

// A variable set to an empty string gives an empty path rather than nothing.
std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// nullopt removes the variable; otherwise it is set, replacing any old value. True means the call
// succeeded.
bool set_environment_path(const char* name, const std::optional<std::filesystem::path>& value) {
    if (!value) {
        return ::unsetenv(name) == 0;
    }
    return ::setenv(name, value->c_str(), 1) == 0;
}

std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path,
                                                    std::string_view bytes) {
    // Creates or truncates the file with mode 0644 before the umask. O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::unexpected(errno_text(errno));
    }
    std::size_t written = 0;
    // write may accept only part of the bytes, so the loop resumes where it stopped and retries
    // after EINTR.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // errno is saved first, because close could overwrite it.
            const int error = errno;
            ::close(fd);
            return std::unexpected(errno_text(error));
        }
        written += static_cast<std::size_t>(n);
    }
    // fsync pushes the bytes to storage before success is reported; a failed fsync is an error
    // even though every byte was written.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(errno_text(error));
    }
    if (::close(fd) != 0) {
        return std::unexpected(errno_text(errno));
    }
    return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& source,
                                              const std::filesystem::path& target) {
    // On POSIX, rename replaces an existing target in one step.
    if (std::rename(source.c_str(), target.c_str()) != 0) {
        return std::unexpected(errno_text(errno));
    }
    return {};
}

unsigned long current_process_id() {
    return static_cast<unsigned long>(::getpid());
}

std::string error_text(const std::error_code& error) {
    return error.message();
}

std::string path_text(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace platform

namespace {

class UnsupportedShell final : public DesktopShell {
  public:
    std::expected<void, std::string> open_document(const std::filesystem::path&) override {
        return unsupported();
    }
    std::expected<void, std::string> open_url(std::string_view) override { return unsupported(); }
    std::expected<void, std::string> open_folder(const std::filesystem::path&) override {
        return unsupported();
    }

  private:
    // Every shell operation fails with this same text and ignores its argument.
    static std::expected<void, std::string> unsupported() {
        return std::unexpected(std::string("no desktop shell on this platform"));
    }
};

}  // namespace

// A new shell object per call.
std::shared_ptr<DesktopShell> system_desktop_shell() {
    return std::make_shared<UnsupportedShell>();
}

}  // namespace kestrane

#pragma once
// Handing documents, folders and web pages to the desktop, which opens them
// with the user's default handler. One small interface so that tests can
// watch what would be opened; the product's implementation asks the Windows
// shell.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kestrane {

class DesktopShell {
  public:
    virtual ~DesktopShell() = default;

    // Opens a document and waits for the shell's launcher to answer; a
    // launcher that cannot start or reports failure is an error (the system's
    // text).
    virtual std::expected<void, std::string> open_document(const std::filesystem::path& path) = 0;
    // Opens a web address, waiting like `open_document`.
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
    // Opens a folder without waiting for the launcher; only a launcher that
    // cannot be started is an error.
    virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;
};

// The system's shell (ShellExecuteExW on Windows; elsewhere every call fails).
std::shared_ptr<DesktopShell> system_desktop_shell();

}  // namespace kestrane

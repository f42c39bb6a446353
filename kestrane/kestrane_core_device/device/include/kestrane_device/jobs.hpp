#pragma once
// The blocking work of device commands that runs on the pool: opening help
// documents, the product page and the support folder, and the lookup of the
// local help document that decides what the help command opens.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core_device_interface/device_error.hpp"
#include "kestrane_device/desktop_shell.hpp"

namespace kestrane {

// The product's web page; a build setting (KESTRANE_PRODUCT_PAGE_URL).
std::string_view product_page_url();

// What the help command opens: a local document, or the product's web page
// when no document was found.
struct HelpFile {
    std::filesystem::path path;
};
struct HelpUrl {
    std::string url;
};
using HelpTarget = std::variant<HelpFile, HelpUrl>;

// Candidate file names for a locale (lower-cased, ASCII only):
//   empty or one character: English; "ja", "de", "fr", "es" prefixes: that
//   language then English; "zh-hans..." (longer than six): Simplified
//   Chinese; shorter than five: English; "zh-cn", "zh-sg": Simplified
//   Chinese; anything else: English.
std::vector<std::string_view> help_candidates(std::string_view locale);

// Walks up from the plug-in path (itself, its parent, ... the root); in each
// folder tries every candidate name in order, each in the four help places
// (Contents\Resources\Kestrane\help, Resources\Kestrane\help, Kestrane\help,
// help), and returns the first one that is a file. Nothing without a path.
std::optional<std::filesystem::path> resolve_help_document(
    const std::optional<std::filesystem::path>& plugin_path, std::string_view locale);

// The help target for a locale: the document found, else the product page.
HelpTarget help_target_for(const std::optional<std::filesystem::path>& plugin_path,
                           std::string_view locale);

// The support-archive builder: the archive's full path or its own error.
using SupportFileBuilder = std::function<std::expected<std::filesystem::path, DeviceError>()>;

// Pool jobs; errors they form themselves are INTERNAL "Failed to open ...: {target}: {system
// text}".
std::expected<void, DeviceError> open_help_document_job(const HelpTarget& target,
                                                        DesktopShell& shell);
std::expected<void, DeviceError> open_product_page_job(DesktopShell& shell);
// Builds the archive, then opens the folder that holds it (without waiting).
std::expected<void, DeviceError> support_file_job(const SupportFileBuilder& build,
                                                  DesktopShell& shell);

}  // namespace kestrane

/*
 * Resolves help for the desktop, and opens help, the product page and the support file's folder. A
 * locale gives an ordered list of help file names. Those names are searched in fixed places under
 * the plugin's folder and each folder above it. When no file is found, the product page URL is
 * used instead. Each job hands its target to DesktopShell and turns a shell failure into an
 * Internal DeviceError that names the target. The build stops unless KESTRANE_PRODUCT_PAGE_URL is
 * defined.
 */
#include "kestrane_device/jobs.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "kestrane_device/platform.hpp"

#ifndef KESTRANE_PRODUCT_PAGE_URL
#error "KESTRANE_PRODUCT_PAGE_URL must be defined by the build"
#endif

namespace kestrane {
namespace {

namespace fs = std::filesystem;

// Tried in this order, relative to each folder, for each candidate name.
constexpr std::array<std::string_view, 4> kHelpPlaces = {
    "Contents/Resources/Kestrane/help",
    "Resources/Kestrane/help",
    "Kestrane/help",
    "help",
};

DeviceError internal(std::string message) {
    return DeviceError(std::move(message), DeviceStatusCode::Internal);
}

// Only ASCII A–Z are folded; every other byte, including UTF-8 sequences, is copied unchanged.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);  // an unreadable path counts as absent
}

}  // namespace

std::string_view product_page_url() {
    return KESTRANE_PRODUCT_PAGE_URL;
}

// The returned views point at string literals, so they stay valid after return. Traces: "ja-JP"
// gives ja.html then en.html; "zh-Hans-CN" and "zh-SG" give the Chinese list; "zh-TW", "zh" and ""
// give only en.html.
std::vector<std::string_view> help_candidates(std::string_view locale) {
    const std::string lower = lower_ascii(locale);
    const std::string_view l = lower;
    if (l.size() <= 1) {
        return {"en.html"};
    }
    if (l.starts_with("ja")) {
        return {"ja.html", "en.html"};
    }
    if (l.starts_with("de")) {
        return {"de.html", "en.html"};
    }
    if (l.starts_with("fr")) {
        return {"fr.html", "en.html"};
    }
    if (l.starts_with("es")) {
        return {"es.html", "en.html"};
    }
    // Both spellings are tried because the file system may be case-sensitive.
    const std::vector<std::string_view> chinese = {"zh-Hans.html", "zh-hans.html", "en.html"};
    if (l.size() > 6 && l.starts_with("zh-hans")) {
        return chinese;
    }
    // Anything shorter than 5 characters cannot match "zh-cn" or "zh-sg".
    if (l.size() < 5) {
        return {"en.html"};
    }
    if (l.starts_with("zh-cn") || l.starts_with("zh-sg")) {
        return chinese;
    }
    return {"en.html"};
}

// The folder is the outer loop. So en.html in a nearer folder wins over a preferred-language file
// in a folder further up.
std::optional<fs::path> resolve_help_document(const std::optional<fs::path>& plugin_path,
                                              std::string_view locale) {
    if (!plugin_path) {
        return std::nullopt;
    }
    const auto candidates = help_candidates(locale);
    fs::path folder = *plugin_path;
    for (;;) {
        for (std::string_view name : candidates) {
            for (std::string_view place : kHelpPlaces) {
                // make_preferred converts the place's forward slashes to the platform's separator.
                fs::path candidate = folder / fs::path(place).make_preferred() / name;
                if (is_file(candidate)) {
                    return candidate;
                }
            }
        }
        // Stops at a root such as "/", which has no relative path.
        if (!folder.has_relative_path() || folder.parent_path() == folder) {
            return std::nullopt;  // the root was the last folder
        }
        folder = folder.parent_path();
        // A relative start such as "x" has an empty parent, which also ends the search.
        if (folder.empty()) {
            return std::nullopt;
        }
    }
}

HelpTarget help_target_for(const std::optional<fs::path>& plugin_path, std::string_view locale) {
    if (auto document = resolve_help_document(plugin_path, locale)) {
        return HelpFile{std::move(*document)};
    }
    return HelpUrl{std::string(product_page_url())};
}

std::expected<void, DeviceError> open_help_document_job(const HelpTarget& target,
                                                        DesktopShell& shell) {
    // A URL target goes to open_url; any other target is a HelpFile and goes to open_document.
    if (const auto* url = std::get_if<HelpUrl>(&target)) {
        if (auto opened = shell.open_url(url->url); !opened) {
            return std::unexpected(internal(
                fmt::format("Failed to open Kestrane help URL: {}: {}", url->url, opened.error())));
        }
        return {};
    }
    const auto& file = std::get<HelpFile>(target);
    if (auto opened = shell.open_document(file.path); !opened) {
        return std::unexpected(
            internal(fmt::format("Failed to open Kestrane help document: {}: {}",
                                 platform::path_text(file.path), opened.error())));
    }
    return {};
}

std::expected<void, DeviceError> open_product_page_job(DesktopShell& shell) {
    const std::string_view url = product_page_url();
    if (auto opened = shell.open_url(url); !opened) {
        return std::unexpected(internal(
            fmt::format("Failed to open Kestrane product page: {}: {}", url, opened.error())));
    }
    return {};
}

std::expected<void, DeviceError> support_file_job(const SupportFileBuilder& build,
                                                  DesktopShell& shell) {
    auto archive = build();
    if (!archive) {
        return std::unexpected(archive.error());
    }
    // The folder holding the archive is opened. A bare file name with no parent is passed as it
    // is.
    const fs::path folder = archive->has_parent_path() ? archive->parent_path() : *archive;
    if (auto opened = shell.open_folder(folder); !opened) {
        return std::unexpected(
            internal(fmt::format("Failed to open Kestrane support file folder: {}: {}",
                                 platform::path_text(*archive), opened.error())));
    }
    return {};
}

}  // namespace kestrane

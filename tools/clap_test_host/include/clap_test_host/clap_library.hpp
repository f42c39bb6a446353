#pragma once
// A CLAP plug-in file loaded into this process with LoadLibraryW, and its
// exported `clap_entry`. Windows only.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "clap_device_adapter/clap_abi.hpp"

namespace kestrane::test_host {

class ClapLibrary {
  public:
    /// Loads the file and finds `clap_entry`; calls nothing in it.
    static std::expected<std::unique_ptr<ClapLibrary>, std::string> load(
        const std::filesystem::path& path);
    ClapLibrary(const ClapLibrary&) = delete;
    ClapLibrary& operator=(const ClapLibrary&) = delete;
    /// Unloads the file. The caller balances its init calls with deinit first.
    ~ClapLibrary();

    const clap_plugin_entry_t* entry() const { return entry_; }
    const std::filesystem::path& path() const { return path_; }
    /// The path as UTF-8, as entry.init receives it.
    std::string path_utf8() const;

    bool init() const;
    void deinit() const;
    const void* get_factory(const char* id) const;
    const clap_plugin_factory_t* plugin_factory() const;

  private:
    ClapLibrary(void* module, const clap_plugin_entry_t* entry, std::filesystem::path path);

    void* module_;
    const clap_plugin_entry_t* entry_;
    std::filesystem::path path_;
};

/// The folder of the running program (where the build puts the plug-ins).
std::filesystem::path program_directory();

/// A path given on a command line, made absolute; forward slashes become
/// backslashes so a Unix-style path given under Wine works too.
std::filesystem::path path_from_argument(const std::wstring& argument);

}  // namespace kestrane::test_host

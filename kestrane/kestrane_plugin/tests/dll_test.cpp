// Loads kestrane.clap as a host does and drives its exported entry.

#include <gtest/gtest.h>

#include <windows.h>

#include "clap_device_adapter/clap_abi.hpp"

namespace {

TEST(KestraneDll, ExportsAClapEntry) {
    HMODULE module = LoadLibraryW(KESTRANE_DLL_NAME);
    ASSERT_NE(module, nullptr);
    const auto* entry =
        reinterpret_cast<const clap_plugin_entry*>(GetProcAddress(module, "clap_entry"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->clap_version.major, 1u);
    EXPECT_EQ(entry->clap_version.minor, 2u);
    EXPECT_EQ(entry->clap_version.revision, 2u);
    EXPECT_EQ(entry->get_factory(nullptr), nullptr);
    EXPECT_EQ(entry->get_factory("org.ara-audio.ara.factory/2"), nullptr);
    entry->deinit();  // nothing built: nothing happens
    // The VST3 face is not part of this build.
    EXPECT_EQ(GetProcAddress(module, "GetPluginFactory"), nullptr);
    FreeLibrary(module);
}

}  // namespace

#pragma once
// The plug-in that only the browser-test DLL offers: the standard device with
// no GUI content, so its editor is the built-in developer page.

namespace kestrane::browser_harness {

inline constexpr const char* kDeveloperPagePluginId = "com.merro-wind.kestrane.developer-page";

}  // namespace kestrane::browser_harness

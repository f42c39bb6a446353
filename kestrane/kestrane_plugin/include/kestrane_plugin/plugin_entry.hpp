#pragma once
// The process-wide CLAP entry: built by the first `init` (or a `get_factory`
// before any), counted by later ones, dropped by the last `deinit`. It owns
// the plug-in factory and the factory-information records it hands out.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clap_device_adapter/clap_abi.hpp"
#include "clap_device_adapter/factory_info.hpp"
#include "clap_device_adapter/plugin_factory.hpp"

namespace kestrane {

// The plug-in file's path once a host gave one; devices read it when they
// look for local help.
class PluginPath {
  public:
    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return path_;
    }
    // Keeps the first path given; later ones are ignored.
    void offer(std::optional<std::string> path) {
        std::lock_guard lock(mutex_);
        if (!path_ && path)
            path_ = std::move(path);
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> path_;
};

// What building the entry starts and makes, in build order. The product
// binds these to the logger, the crash-report service and the clipper device.
struct EntryServices {
    std::function<void()> init_logging;
    std::function<void()> log_session_header;
    std::function<std::optional<bool>()> load_crash_reporting_consent;
    std::function<void(std::optional<bool>)> set_crash_reporting_consent;
    std::function<DeviceFactoryHandle(std::shared_ptr<const PluginPath>)> make_device_factory;
    std::function<std::vector<PluginSpecification>()> specifications;
    std::function<CustomEventConverterHandle()> make_converter;
    std::function<adapter::DiagnosticsReporterHandle()> make_reporter;
    std::function<MainThreadLoopHandle()> run_loop;
    CommandHandlerFactory command_handlers;
    std::function<EditorHostHandle()> editor_host;
};

struct PluginEntry {
    std::unique_ptr<AdapterPluginFactory> plugin_factory;
    Auv2FactoryInfo auv2_factory_info;
    Vst3FactoryInfo vst3_factory_info;
    const kestrane_aax_factory_info* aax_factory_info = nullptr;
    std::shared_ptr<PluginPath> plugin_path;

    // The record for a factory id (whole NUL-terminated match), or NULL.
    const void* factory_for_id(const char* factory_id) const;
};

// Builds the entry in the documented order; nothing on failure (logged).
std::unique_ptr<PluginEntry> build_plugin_entry(const EntryServices& services,
                                                std::optional<std::string> plugin_path);

// The slot behind `clap_entry`: a lock, the entry and its reference count.
class EntrySlot {
  public:
    explicit EntrySlot(std::function<EntryServices()> services) : services_(std::move(services)) {}
    bool init(const char* plugin_path) noexcept;
    void deinit() noexcept;
    const void* get_factory(const char* factory_id) noexcept;

    bool present() const;
    std::uint64_t count() const;
    std::optional<std::string> plugin_path() const;

  private:
    std::function<EntryServices()> services_;
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    std::unique_ptr<PluginEntry> entry_;
    std::uint64_t count_ = 0;
};

// The exported `clap_entry` of a library whose plug-ins get the services
// `make_services` makes: one slot for the library's lifetime.
template <EntryServices (*make_services)()>
struct ClapEntryOf {
    static EntrySlot& slot() {
        static EntrySlot slot(make_services);
        return slot;
    }
    static bool init(const char* plugin_path) { return slot().init(plugin_path); }
    static void deinit() { slot().deinit(); }
    static const void* get_factory(const char* factory_id) {
        return slot().get_factory(factory_id);
    }
    static constexpr clap_plugin_entry entry{CLAP_VERSION_INIT, init, deinit, get_factory};
};

// The product's records.
extern const kestrane_aax_factory_info kKestraneAaxFactoryInfo;
std::span<const kestrane_vst3_plugin_info> kestrane_vst3_plugins();
std::span<const kestrane_auv2_plugin_info> kestrane_auv2_plugins();
// The one plug-in this library offers.
PluginSpecification kestrane_plugin_specification();

}  // namespace kestrane

/*
 * Builds the plug-in entry once per load cycle and hands out its factories. EntrySlot serializes
 * init, deinit and get_factory under one mutex and keeps a count. The first init or get_factory
 * builds the PluginEntry, each later init counts up, and the deinit that finds a count of one
 * drops the entry. build_plugin_entry runs the service hooks in order: logging, session header and
 * consent, then the device factory, the specification check and the adapter factory. The shared
 * PluginPath lets a path offered by a later init reach devices that are created afterwards.
 */
#include "kestrane_plugin/plugin_entry.hpp"

#include <cstring>

#include "kelvra_log/log.hpp"

namespace kestrane {
namespace {
constexpr const char kLogTarget[] = "kestrane_plugin::entry";
}

// Matches the exact ID string and returns the CLAP plug-in factory or one of the three
// factory-information records; any other ID gives null. The records live inside the entry, so
// their pointers stay valid until the entry is dropped.
const void* PluginEntry::factory_for_id(const char* id) const {
    if (std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0)
        return plugin_factory->clap();
    if (std::strcmp(id, kFactoryInfoAuv2Id) == 0)
        return &auv2_factory_info.record;
    if (std::strcmp(id, kFactoryInfoVst3Id) == 0)
        return &vst3_factory_info.record;
    if (std::strcmp(id, kFactoryInfoAaxId) == 0)
        return aax_factory_info;
    return nullptr;
}

std::unique_ptr<PluginEntry> build_plugin_entry(const EntryServices& services,
                                                std::optional<std::string> plugin_path) {
    // Every service is optional: a missing hook is skipped, and a missing maker leaves its part
    // null.
    if (services.init_logging)
        services.init_logging();
    if (services.log_session_header)
        services.log_session_header();
    if (services.set_crash_reporting_consent) {
        // When no loader exists, consent is still applied, as unset (nullopt), rather than
        // skipped.
        services.set_crash_reporting_consent(services.load_crash_reporting_consent
                                                 ? services.load_crash_reporting_consent()
                                                 : std::nullopt);
    }
    // Shared with the device factory and kept in the entry, so a path offered by a later init
    // reaches devices created after it.
    auto path = std::make_shared<PluginPath>();
    path->offer(std::move(plugin_path));
    DeviceFactoryHandle device_factory =
        services.make_device_factory ? services.make_device_factory(path) : nullptr;
    const std::vector<PluginSpecification> specifications = services.specifications();
    // Called only by the validator; with no device factory it gives an empty list.
    auto device_types = [&] {
        std::vector<std::string> ids;
        if (device_factory) {
            for (const DeviceTypeInfo& type : device_factory->device_types())
                ids.push_back(type.device_type);
        }
        return ids;
    };
    // A failed check is logged and leaves no entry, so init returns false and get_factory gives
    // null.
    if (auto error = validate_plugin_specifications(device_types, specifications)) {
        KLOG_ERROR(kLogTarget, "公開プラグイン設定の検証に失敗しました: {}", error->text());
        return nullptr;
    }
    AdapterServices adapter{device_factory,
                            services.make_converter ? services.make_converter() : nullptr,
                            services.make_reporter ? services.make_reporter() : nullptr,
                            services.run_loop ? services.run_loop() : nullptr,
                            services.command_handlers,
                            services.editor_host ? services.editor_host() : nullptr};
    auto factory = AdapterPluginFactory::create(specifications, std::move(adapter));
    if (!factory) {
        KLOG_ERROR(kLogTarget, "{}", factory.error());
        return nullptr;
    }
    auto entry = std::make_unique<PluginEntry>(PluginEntry{
        std::move(*factory), make_auv2_factory_info("Vexa", "Merrowind", kestrane_auv2_plugins()),
        make_vst3_factory_info("Merrowind", kestrane_vst3_plugins()), &kKestraneAaxFactoryInfo,
        path});
    return entry;
}

// A null or empty path counts as no path. If the entry exists, only the count rises and the path
// is offered again; otherwise the entry is built and the count starts at 1. An exception while
// building is caught and reported as false.
bool EntrySlot::init(const char* plugin_path) noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (poisoned_)
            return false;
        std::optional<std::string> path;
        if (plugin_path != nullptr && *plugin_path != '\0')
            path = host_text(plugin_path);
        if (entry_) {
            // A get_factory before any init built the entry without a path.
            entry_->plugin_path->offer(std::move(path));
            ++count_;
            return true;
        }
        try {
            entry_ = build_plugin_entry(services_(), std::move(path));
        } catch (...) {
            entry_.reset();
        }
        if (!entry_)
            return false;
        count_ = 1;
        return true;
    } catch (...) {
        return false;
    }
}

// Does nothing when no entry is present, so extra deinits have no effect; the deinit that finds a
// count of 1 or less drops the entry.
void EntrySlot::deinit() noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (poisoned_ || !entry_)
            return;
        if (count_ <= 1) {
            try {
                entry_.reset();
            } catch (...) {
            }
            entry_ = nullptr;
            count_ = 0;
        } else {
            --count_;
        }
    } catch (...) {
    }
}

// Builds the entry on demand without a path, so a host may ask for a factory before init. That
// build counts as one, and a following init brings the count to 2.
const void* EntrySlot::get_factory(const char* factory_id) noexcept {
    if (factory_id == nullptr)
        return nullptr;
    try {
        std::lock_guard lock(mutex_);
        if (poisoned_)
            return nullptr;
        if (!entry_) {
            try {
                entry_ = build_plugin_entry(services_(), std::nullopt);
            } catch (...) {
                entry_.reset();
            }
            if (!entry_)
                return nullptr;
            count_ = 1;
        }
        return entry_->factory_for_id(factory_id);
    } catch (...) {
        return nullptr;
    }
}

bool EntrySlot::present() const {
    std::lock_guard lock(mutex_);
    return entry_ != nullptr;
}
std::uint64_t EntrySlot::count() const {
    std::lock_guard lock(mutex_);
    // Reports 0 when no entry exists, whatever count_ last held.
    return entry_ ? count_ : 0;
}
std::optional<std::string> EntrySlot::plugin_path() const {
    std::lock_guard lock(mutex_);
    // Gives whatever path the entry's PluginPath holds, or none when no entry exists.
    return entry_ ? entry_->plugin_path->get() : std::nullopt;
}

}  // namespace kestrane

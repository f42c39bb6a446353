#pragma once
// The CLAP plug-in factory: one descriptor per validated plug-in
// specification, and uninitialised instances made on request.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "clap_device_adapter/clap_abi.hpp"
#include "clap_device_adapter/plugin_instance.hpp"
#include "clap_device_adapter/plugin_specification.hpp"

namespace kestrane {

class AdapterPluginFactory {
  public:
    // Fails when a specification's id or name is empty or holds a NUL.
    static std::expected<std::unique_ptr<AdapterPluginFactory>, std::string> create(
        std::span<const PluginSpecification> specifications, AdapterServices services);

    AdapterPluginFactory(const AdapterPluginFactory&) = delete;
    AdapterPluginFactory& operator=(const AdapterPluginFactory&) = delete;

    // The record hosts call; its address is the answer for "clap.plugin-factory".
    const clap_plugin_factory* clap() const { return &record_.clap; }
    const std::vector<InstanceSpecification>& specifications() const { return specifications_; }

  private:
    struct Descriptor {
        std::string id;
        std::string name;
        std::vector<std::string> features;
        std::vector<const char*> feature_pointers;  // NULL-terminated
        clap_plugin_descriptor record{};
    };

    AdapterPluginFactory() = default;
    static uint32_t get_plugin_count(const clap_plugin_factory* factory);
    static const clap_plugin_descriptor* get_plugin_descriptor(const clap_plugin_factory* factory,
                                                               uint32_t index);
    static const clap_plugin* create_plugin(const clap_plugin_factory* factory,
                                            const clap_host* host, const char* plugin_id);
    const clap_plugin* create(const clap_host* host, const char* plugin_id) const;

    // The host's record with a way back to the factory.
    struct Record {
        clap_plugin_factory clap;
        const AdapterPluginFactory* owner;
    };
    static const AdapterPluginFactory* from(const clap_plugin_factory* record);

    Record record_{};
    std::vector<InstanceSpecification> specifications_;
    std::vector<std::unique_ptr<Descriptor>> descriptors_;
    AdapterServices services_;
};

// Text from the host, made valid UTF-8 (invalid sequences become U+FFFD);
// NULL gives `fallback`.
std::string host_text(const char* text, const char* fallback = "unknown");

}  // namespace kestrane

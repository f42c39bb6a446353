/*
 * Builds the factory record a host calls into. create checks each specification and keeps an
 * instance specification plus a descriptor whose strings it owns. It then fills a record whose
 * owner pointer leads from the host's factory pointer back to the object. The C entry points
 * recover the object through from; create_plugin finds the specification with a matching id and
 * builds an instance from it. Host-supplied text passes through host_text so invalid UTF-8 is
 * replaced before it is logged.
 */
#include "clap_device_adapter/plugin_factory.hpp"

#include <cstring>
#include <type_traits>

#include <fmt/format.h>

#include "clap_device_adapter/log_targets.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {
namespace {

// A static empty string for the descriptor fields the specification does not supply, so those
// pointers stay valid for as long as the descriptor.
constexpr const char kEmpty[] = "";

// Length of the valid UTF-8 sequence at `s`, or 0 when it is not one.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n) {
    const unsigned char c = s[0];
    std::size_t len;
    std::uint32_t min;
    if (c < 0x80)
        return 1;
    // The lead byte chooses the length and the smallest code point that length may carry, so
    // overlong forms are refused. C0 80 decodes to 0, below the two-byte minimum of 0x80, and
    // gives 0.
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is invalid.
    if (n < len)
        return 0;
    // Keeps the payload bits of the lead byte: 0x7F >> 2 = 0x1F keeps five bits for a two-byte
    // lead, and >> 3 and >> 4 keep four and three.
    std::uint32_t cp = c & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Code points past 0x10FFFF and in the surrogate range are refused, like overlong forms.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

}  // namespace

// A null text gives the fallback. Each byte that starts no valid sequence becomes the fixed
// replacement bytes, and scanning resumes at the very next byte. "a\xFFb" thus keeps a and b and
// replaces only the middle byte.
std::string host_text(const char* text, const char* fallback) {
    if (text == nullptr)
        return fallback;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const std::size_t n = std::strlen(text);
    std::string out;
    // Reserving n covers valid input; the output can grow past n because one bad byte becomes
    // three.
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        const std::size_t len = utf8_sequence(s + i, n - i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text + i, len);
            i += len;
        }
    }
    return out;
}

std::expected<std::unique_ptr<AdapterPluginFactory>, std::string> AdapterPluginFactory::create(
    std::span<const PluginSpecification> specifications, AdapterServices services) {
    std::unique_ptr<AdapterPluginFactory> factory(new AdapterPluginFactory());
    for (const PluginSpecification& spec : specifications) {
        // Id and name must be non-empty and free of NUL because the host receives them as C
        // strings, where an inner NUL would cut them short. The error message passes the id
        // through host_text before formatting.
        for (const std::string* text : {&spec.plugin_id, &spec.name}) {
            if (text->empty() || text->find('\0') != std::string::npos) {
                return std::unexpected(fmt::format(
                    "plug-in '{}' cannot be described: empty id or name, or a NUL in it",
                    host_text(spec.plugin_id.c_str())));
            }
        }
        factory->specifications_.push_back(InstanceSpecification{
            spec.gui, spec.plugin_id, spec.name, spec.device_type,
            std::string(device_type_key(spec.device_type)), spec.supported_channel_counts});
        // Each descriptor lives on the heap, so the c_str and feature pointers stored in its
        // record stay valid when descriptors_ grows.
        auto d = std::make_unique<Descriptor>();
        d->id = spec.plugin_id;
        d->name = spec.name;
        d->features = spec.features;
        // The pointers are taken from the descriptor's own copy of the features, and the list ends
        // with nullptr as CLAP's feature arrays require.
        for (const std::string& feature : d->features)
            d->feature_pointers.push_back(feature.c_str());
        d->feature_pointers.push_back(nullptr);
        d->record = clap_plugin_descriptor{CLAP_VERSION_INIT,
                                           d->id.c_str(),
                                           d->name.c_str(),
                                           kEmpty,
                                           kEmpty,
                                           kEmpty,
                                           kEmpty,
                                           kEmpty,
                                           kEmpty,
                                           d->feature_pointers.data()};
        factory->descriptors_.push_back(std::move(d));
    }
    factory->services_ = std::move(services);
    // from casts the host's table pointer back to this Record, so the CLAP table must be its first
    // member.
    factory->record_ =
        Record{{get_plugin_count, get_plugin_descriptor, create_plugin}, factory.get()};
    return factory;
}

const AdapterPluginFactory* AdapterPluginFactory::from(const clap_plugin_factory* record) {
    static_assert(std::is_standard_layout_v<Record>);
    // Only the static_assert above backs this cast; a pointer not made by create would be misread.
    return reinterpret_cast<const Record*>(record)->owner;
}

uint32_t AdapterPluginFactory::get_plugin_count(const clap_plugin_factory* factory) {
    if (factory == nullptr)
        return 0;
    return static_cast<uint32_t>(from(factory)->descriptors_.size());
}

const clap_plugin_descriptor* AdapterPluginFactory::get_plugin_descriptor(
    const clap_plugin_factory* factory, uint32_t index) {
    if (factory == nullptr)
        return nullptr;
    const auto& descriptors = from(factory)->descriptors_;
    // An index at or past the count gives null; the host gets a pointer into a descriptor owned by
    // this factory.
    return index < descriptors.size() ? &descriptors[index]->record : nullptr;
}

const clap_plugin* AdapterPluginFactory::create_plugin(const clap_plugin_factory* factory,
                                                       const clap_host* host,
                                                       const char* plugin_id) {
    if (factory == nullptr || host == nullptr || plugin_id == nullptr)
        return nullptr;
    // Any exception from creating the instance becomes a null plug-in, so nothing is thrown into
    // the host.
    try {
        return from(factory)->create(host, plugin_id);
    } catch (...) {
        return nullptr;
    }
}

// The log shows the sanitised strings, but matching uses the raw id byte for byte. specifications_
// and descriptors_ are appended in pairs, so one index names both entries.
const clap_plugin* AdapterPluginFactory::create(const clap_host* host,
                                                const char* plugin_id) const {
    const std::string host_name = host_text(host->name);
    const std::string host_vendor = host_text(host->vendor);
    const std::string host_version = host_text(host->version);
    const std::string host_url = host_text(host->url);
    const std::string requested = host_text(plugin_id);
    KLOG_INFO(
        log_target::kFactory,
        "create_plugin: host_name={}, host_vendor={}, host_version={}, host_url={}, plugin_id={}",
        host_name, host_vendor, host_version, host_url, requested);

    const std::string_view raw(plugin_id);
    std::size_t index = 0;
    while (index < specifications_.size() && specifications_[index].plugin_id != raw)
        ++index;
    // An unknown id is logged with the full list of available ids, comma-separated, and gives
    // null.
    if (index == specifications_.size()) {
        std::string available;
        for (const auto& spec : specifications_) {
            if (!available.empty())
                available += ", ";
            available += spec.plugin_id;
        }
        KLOG_ERROR(log_target::kFactory, "Unknown CLAP plugin_id '{}'. Available plugin IDs: [{}]",
                   requested, available);
        return nullptr;
    }
    if (index >= descriptors_.size()) {
        KLOG_ERROR(log_target::kFactory, "Plugin descriptor index out of range while creating '{}'",
                   requested);
        return nullptr;
    }
    // A breadcrumb is recorded only when a reporter was provided.
    if (services_.reporter) {
        services_.reporter->add_breadcrumb("clap.lifecycle", "create_plugin",
                                           {{"plugin_id", requested},
                                            {"host_name", host_name},
                                            {"host_vendor", host_vendor},
                                            {"host_version", host_version}});
    }
    return create_plugin_instance(&descriptors_[index]->record, host,
                                  PluginInitializer{specifications_[index], services_});
}

}  // namespace kestrane

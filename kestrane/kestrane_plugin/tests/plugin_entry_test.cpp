/*
 * Exercises EntrySlot, the counted holder behind the plug-in's exported entry. The tests cover
 * balanced init and deinit, the plug-in path taken from the first init that gives a non-empty one,
 * exact matching of factory ids, recovery after a failed build, the wrapper information structs
 * and creating an instance through the returned factory. EntryRig hands the slot a builder that
 * the slot calls each time it builds a fresh entry. The builder's service lambdas count the
 * start-up steps and keep the PluginPath given to the device factory, so tests can check what a
 * build started and which path arrived later.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <variant>

#include "adapter_fakes.hpp"
#include "kelvra_log/log.hpp"
#include "kestrane_plugin/plugin_entry.hpp"

namespace kestrane {
namespace {

// The services of the product with a fake device and run loop, counting what
// building the entry starts.
struct EntryRig {
    // Fake script, converter, reporter, run loop and host that the service lambdas hand out.
    testing::AdapterRig rig;
    // How often each start-up step ran; builds counts calls of the builder, one per fresh entry.
    int logging = 0, headers = 0, consents = 0, builds = 0;
    // The PluginPath the entry gave make_device_factory, kept so a test can read a path offered
    // after the device factory was made.
    std::shared_ptr<const PluginPath> path;
    // When set, make_device_factory returns null, which makes building the entry fail.
    bool no_device = false;

    // Declared last, so the slot is destroyed before the fields its lambdas capture through this.
    EntrySlot slot{[this] {
        ++builds;
        EntryServices s;
        s.init_logging = [this] { ++logging; };
        s.log_session_header = [this] { ++headers; };
        // Every build loads a consent and passes it to set_crash_reporting_consent, so consents
        // rises by one per build.
        s.load_crash_reporting_consent = [] { return std::optional<bool>(true); };
        s.set_crash_reporting_consent = [this](std::optional<bool>) { ++consents; };
        s.make_device_factory = [this](std::shared_ptr<const PluginPath> p) -> DeviceFactoryHandle {
            path = p;
            if (no_device)
                return nullptr;
            return std::make_shared<testing::FakeDeviceFactory>(rig.script);
        };
        s.specifications = [] {
            return std::vector<PluginSpecification>{kestrane_plugin_specification()};
        };
        s.make_converter = [this] { return rig.converter; };
        s.make_reporter = [this] { return rig.reporter; };
        s.run_loop = [this] { return rig.loop; };
        return s;
    }};
};

// Traces the count: two inits give count 2 but only one build, and the slot stays present until
// the second deinit.
TEST(PluginEntry, InitAndDeinitCount) {
    EntryRig e;
    // Deinit on an empty slot must neither underflow the count nor call anything.
    e.slot.deinit();  // nothing present: nothing happens
    EXPECT_TRUE(e.slot.init("C:\\Plugins\\kestrane.clap"));
    EXPECT_TRUE(e.slot.init("C:\\Other\\kestrane.clap"));
    EXPECT_EQ(e.builds, 1);
    EXPECT_EQ(e.slot.count(), 2u);
    EXPECT_EQ(e.slot.plugin_path(), "C:\\Plugins\\kestrane.clap");
    e.slot.deinit();
    EXPECT_TRUE(e.slot.present());
    e.slot.deinit();
    EXPECT_FALSE(e.slot.present());
    // A fresh entry runs the start-up steps again.
    EXPECT_TRUE(e.slot.init(""));
    EXPECT_EQ(e.builds, 2);
    EXPECT_EQ(e.logging, 2);
    EXPECT_EQ(e.headers, 2);
    EXPECT_EQ(e.consents, 2);
    EXPECT_EQ(e.slot.plugin_path(), std::nullopt);  // an empty path is no path
    e.slot.deinit();
}

// get_factory on an empty slot builds the entry and holds it like an init, so count is 1 with no
// path yet.
TEST(PluginEntry, PathComesFromTheFirstInitThatGivesOne) {
    EntryRig e;
    ASSERT_NE(e.slot.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);  // built without a path
    EXPECT_EQ(e.slot.count(), 1u);
    EXPECT_EQ(e.path->get(), std::nullopt);
    // A null path neither fails the init nor fixes the path, so the next non-empty one wins.
    EXPECT_TRUE(e.slot.init(nullptr));
    EXPECT_TRUE(e.slot.init("C:\\Plugins\\kestrane.clap"));
    EXPECT_TRUE(e.slot.init("C:\\Later\\kestrane.clap"));
    // One get_factory plus three inits, each released by one of the four deinits below.
    EXPECT_EQ(e.slot.count(), 4u);
    // The device factory sees the path given after it was made.
    EXPECT_EQ(e.path->get(), "C:\\Plugins\\kestrane.clap");
    for (int i = 0; i < 4; ++i)
        e.slot.deinit();
    EXPECT_FALSE(e.slot.present());
}

TEST(PluginEntry, FactoryIdsAreMatchedWhole) {
    EntryRig e;
    // A null id returns null without building, so the slot stays empty.
    EXPECT_EQ(e.slot.get_factory(nullptr), nullptr);
    EXPECT_FALSE(e.slot.present());
    const void* plugin_factory = e.slot.get_factory("clap.plugin-factory");
    ASSERT_NE(plugin_factory, nullptr);
    for (const char* id :
         {"clap.plugin-factory-info-as-vst3/0", "clap.plugin-factory-info-as-auv2.draft0",
          "clap.plugin-factory-info-as-aax/1"}) {
        EXPECT_NE(e.slot.get_factory(id), nullptr) << id;
    }
    // A suffix, a different case, another vendor's id and the empty string are all refused.
    for (const char* id :
         {"clap.plugin-factoryX", "CLAP.PLUGIN-FACTORY", "org.ara-audio.ara.factory/2", ""}) {
        EXPECT_EQ(e.slot.get_factory(id), nullptr) << id;
    }
    const auto* f = static_cast<const clap_plugin_factory*>(plugin_factory);
    EXPECT_STREQ(f->get_plugin_descriptor(f, 0)->id, "com.merro-wind.kestrane");
    e.slot.deinit();
}

// A null device factory makes init fail, log the validation error and leave nothing built.
TEST(PluginEntry, FailedValidationLeavesTheSlotEmpty) {
    EntryRig e;
    e.no_device = true;
    log::Capture capture;
    EXPECT_FALSE(e.slot.init("C:\\x.clap"));
    EXPECT_EQ(e.slot.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
    EXPECT_FALSE(e.slot.present());
    // The logged text is matched whole, at Error level.
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "公開プラグイン設定の検証に失敗しました: 存在しない device_type "
                                 "が指定されています: kestrane.v1"));
    e.no_device = false;
    // Nothing of the failed build is kept, so clearing no_device lets the same path init.
    EXPECT_TRUE(e.slot.init("C:\\x.clap"));  // the next call tries again
    e.slot.deinit();
}

TEST(PluginEntry, FactoryInformationAsWrappersReadIt) {
    EntryRig e;
    const auto* vst3 = static_cast<const kestrane_vst3_factory_info*>(
        e.slot.get_factory("clap.plugin-factory-info-as-vst3/0"));
    EXPECT_STREQ(vst3->vendor, "Merrowind");
    const kestrane_vst3_plugin_info* plugin = vst3->get_info(vst3, 0);
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->category, "Fx|Dynamics");
    EXPECT_STREQ(plugin->vendor, vst3->vendor);
    EXPECT_EQ(vst3->get_info(vst3, 1), nullptr);

    const auto* auv2 = static_cast<const kestrane_auv2_factory_info*>(
        e.slot.get_factory("clap.plugin-factory-info-as-auv2.draft0"));
    EXPECT_STREQ(auv2->manufacturer_code, "Vexa");
    EXPECT_STREQ(auv2->manufacturer_name, "Merrowind");
    kestrane_auv2_plugin_info info{};
    // get_info must check the out pointer before writing to it.
    EXPECT_FALSE(
        auv2->get_info(auv2, 0, nullptr));  // a NULL record is refused, not written through
    ASSERT_TRUE(auv2->get_info(auv2, 0, &info));
    // Comparing 5 bytes also checks the terminating null, so each code is exactly four characters.
    EXPECT_EQ(std::memcmp(info.au_type, "aufx", 5), 0);
    EXPECT_EQ(std::memcmp(info.au_subt, "KsTn", 5), 0);

    const auto* aax = static_cast<const kestrane_aax_factory_info*>(
        e.slot.get_factory("clap.plugin-factory-info-as-aax/1"));
    EXPECT_STREQ(aax->product_name, "Kestrane");
    EXPECT_EQ(aax->version, 0x01000500u);
    EXPECT_EQ(aax->reserved, nullptr);
    // Only index 0 exists, so index 1 is out of range.
    EXPECT_EQ(aax->get_info(aax, 1), nullptr);
    const kestrane_aax_plugin_info* p = aax->get_info(aax, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, 0x42u);
    unsigned char bytes[4];
    // manufacturer_id is checked by its bytes in memory, not as a number.
    std::memcpy(bytes, &p->manufacturer_id, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "axeV");
    EXPECT_EQ(p->configuration_count(), 2u);
    // With two configurations, index 2 is the first out of range.
    EXPECT_EQ(p->configuration(2), nullptr);
    EXPECT_STREQ(p->configuration(1)->name, "Stereo");
    EXPECT_EQ(p->configuration(1)->input_stem_format, 0x00010002u);
    EXPECT_EQ(p->configuration(1)->output_stem_format, 0x00010002u);
    EXPECT_EQ(p->configuration(0)->plugin_id, four_cc("KsTM"));
    e.slot.deinit();
}

// The offered plug-in's editor is the embedded web UI archive: a ZIP whose
// start page is there under its plain name.
TEST(PluginEntry, SpecificationCarriesTheWebUiArchive) {
    const auto spec = kestrane_plugin_specification();
    ASSERT_TRUE(spec.gui.has_value());
    const auto* bundle = std::get_if<GuiZipBundle>(&spec.gui->content);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->scheme, "kestrane");
    EXPECT_EQ(bundle->start_url, "kestrane://localhost/");
    const std::string_view bytes(reinterpret_cast<const char*>(bundle->archive.data()),
                                 bundle->archive.size());
    // More than 22 bytes are needed so the last 22 can be read for the closing signature.
    ASSERT_GT(bytes.size(), 22u);
    EXPECT_EQ(bytes.substr(0, 4), std::string_view("PK\x03\x04", 4));
    EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string_view("PK\x05\x06", 4));
    // Entry names appear as plain bytes in the archive, so a raw search finds them.
    EXPECT_NE(bytes.find("index.html"), std::string_view::npos);
    // The asset entry is stored with a backslash separator.
    EXPECT_NE(bytes.find("assets\\index-"), std::string_view::npos);
}

TEST(PluginEntry, InstancesThroughTheEntry) {
    EntryRig e;
    ASSERT_TRUE(e.slot.init("C:\\Plugins\\kestrane.clap"));
    const auto* f =
        static_cast<const clap_plugin_factory*>(e.slot.get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin* p = f->create_plugin(f, e.rig.host.clap(), "com.merro-wind.kestrane");
    ASSERT_NE(p, nullptr);
    // The instance's shared GUI size exists only after init, and its width here is 960.
    ASSERT_TRUE(p->init(p));
    EXPECT_EQ(instance_of(p)->main->shared_gui_size->lock().value()->width, 960.0);
    EXPECT_NE(p->get_extension(p, "clap.gui"), nullptr);  // the editor is offered
    p->destroy(p);
    e.slot.deinit();
}

}  // namespace
}  // namespace kestrane

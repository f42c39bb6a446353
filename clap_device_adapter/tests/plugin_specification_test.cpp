/*
 * Tests the checks a plugin specification list must pass: the plugin id form, extraction of the
 * device-type key, and validate_plugin_specifications. That validator returns no value on success,
 * or an error carrying a kind and a text. TypeSource counts how often the list of device types is
 * fetched, showing it is fetched once, and only after the ids have passed.
 */
#include <gtest/gtest.h>

#include "clap_device_adapter/plugin_specification.hpp"

namespace kestrane {
namespace {

// A minimal specification whose default device type is one that TypeSource lists.
PluginSpecification spec(std::string id, std::string device_type = "kestrane.v1") {
    PluginSpecification s;
    s.plugin_id = std::move(id);
    s.name = "Kestrane";
    s.device_type = std::move(device_type);
    s.features = {"audio-effect"};
    return s;
}

struct TypeSource {
    std::vector<std::string> types{"kestrane.v1", "kestrane.pro.v1"};
    int calls = 0;
    // The closure captures this, so the TypeSource must outlive every call to it.
    std::function<std::vector<std::string>()> fn() {
        return [this] {
            ++calls;
            return types;
        };
    }
};

TEST(PluginSpecification, PluginIdForm) {
    // Valid ids use ASCII letters, digits, '.' and '-', contain a dot, and have no empty segment
    // between dots; case and leading or trailing hyphens are accepted.
    for (const char* ok : {"com.merro-wind.kestrane", "a.b", "-a.b-", "a--b.c", "A.9"}) {
        EXPECT_TRUE(is_valid_plugin_id(ok)) << ok;
    }
    for (const char* bad :
         {"", "kestrane", ".a.b", "a.b.", "a..b", "a_b.c", "a b.c", "a.b\xc3\xa9", "a.b/c"}) {
        EXPECT_FALSE(is_valid_plugin_id(bad)) << bad;
    }
}

// Only the first colon splits the type, and a type without a colon is its own key.
TEST(PluginSpecification, DeviceTypeKeyIsTheTextAfterTheFirstColon) {
    EXPECT_EQ(device_type_key("kestrane.v1"), "kestrane.v1");
    EXPECT_EQ(device_type_key("vendor:kestrane.v1"), "kestrane.v1");
    EXPECT_EQ(device_type_key("a:b:c"), "b:c");
}

TEST(PluginSpecification, ValidListPassesAndAsksForTypesOnce) {
    TypeSource types;
    std::vector<PluginSpecification> list{spec("com.merro-wind.kestrane"),
                                          spec("a.b", "x:kestrane.pro.v1")};
    // GUI sizes are given as initial, min and max; here the initial 960x440 lies between min
    // 960x400 and max 2760x1260.
    list[0].gui =
        PluginGuiSpec{GuiUrl{"kestrane://localhost/"}, {{960, 440}, {960, 400}, {2760, 1260}}};
    EXPECT_FALSE(validate_plugin_specifications(types.fn(), list).has_value());
    // Two specifications, yet the device types are fetched only once.
    EXPECT_EQ(types.calls, 1);
}

TEST(PluginSpecification, FailuresAndTheirTexts) {
    using Kind = PluginSpecificationError::Kind;
    TypeSource types;
    {
        // An empty list fails with NoPublicPlugin.
        auto e = validate_plugin_specifications(types.fn(), {});
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, Kind::NoPublicPlugin);
        EXPECT_EQ(e->text(), "公開プラグインが1件も設定されていません");
    }
    {
        // A duplicate fails before any device type is looked at.
        std::vector list{spec("a.b", "nope"), spec("a.b", "nope")};
        auto e = validate_plugin_specifications(types.fn(), list);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->text(), "plugin_id が重複しています: a.b");
        // The duplicate id is caught before the device types are fetched at all.
        EXPECT_EQ(types.calls, 0);
    }
    {
        std::vector list{spec("kestrane")};
        auto e = validate_plugin_specifications(types.fn(), list);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->text(),
                  "plugin_id の形式が不正です（ASCII の英数字・'.'・'-'のみ使用可）: kestrane");
    }
    {
        std::vector list{spec("a.b")};
        // The initial size 100x100 is below the minimum 200x200, so the validator reports the GUI
        // size.
        list[0].gui = PluginGuiSpec{GuiInlinePage{"<p>"}, {{100, 100}, {200, 200}, {300, 300}}};
        auto e = validate_plugin_specifications(types.fn(), list);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, Kind::InvalidGuiSize);
        EXPECT_EQ(e->text(),
                  "plugin 'a.b' の GUI initial size が min/max の範囲外です: initial=100x100, "
                  "min=200x200, "
                  "max=300x300");
    }
    {
        // The key "kestrane.v2" is not in the list, and the error text quotes the full
        // device_type, prefix included.
        std::vector list{spec("a.b"), spec("c.d", "vendor:kestrane.v2")};
        auto e = validate_plugin_specifications(types.fn(), list);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->text(), "存在しない device_type が指定されています: vendor:kestrane.v2");
    }
    {
        // With no types available, even the default type is unknown.
        TypeSource none;
        none.types.clear();
        std::vector list{spec("a.b")};
        auto e = validate_plugin_specifications(none.fn(), list);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, Kind::UnknownDeviceType);
    }
}

}  // namespace
}  // namespace kestrane

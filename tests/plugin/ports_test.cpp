// The instrument's ports and names under a host: presets, MIDI name data, hostile port values and
// hostile feature lists.
#include <gtest/gtest.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <string>
#include <vector>

#include "plugin/lv2_host.h"
#include "plugin/midi_names.h"
#include "plugin/port_layout.h"
#include "plugin/preset_ttl.h"
#include "songsrc/param_table.h"
#include "tools/tool_fixture.h"

namespace kestrune {
namespace {

using test::Lv2Host;
using test::Lv2World;
using test::ScratchDir;

constexpr int32_t RATE = 44100;

// Edits to program 3 and to a song global make the saved bank differ from a fresh instance's;
// applying the built-in preset must bring back the fresh bank text, set the program control to 0
// and show the same values as the fresh instance.
TEST(Lv2Ports, TheBuiltInBanksPresetRestoresItsBankAndShowsItsValues) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    std::vector<float> ignored;
    Lv2Host fresh(w, RATE), edited(w, RATE);
    fresh.run(64, ignored);
    edited.setControl("program", 3.0f);
    edited.setParam(0, "filter1_cutoff", 20);
    edited.setParam(0, "song_reverb_decayTime", 5);
    edited.run(64, ignored);
    ASSERT_FALSE(edited.savedBank() == fresh.savedBank());
    ASSERT_TRUE(edited.applyPreset(plugin::GM_PRESET_URI));
    edited.run(64, ignored);
    EXPECT_TRUE(edited.savedBank() == fresh.savedBank());
    EXPECT_EQ(edited.control("program"), 0.0f);
    EXPECT_EQ(edited.shown.at("filter1_cutoff"), 66) << "the piano's value (data/banks/gm.toml)";
    EXPECT_EQ(edited.shown, fresh.shown);
    EXPECT_NE(edited.savedBank().find("name = \"acoustic grand piano\""), std::string::npos);
}

TEST(Lv2Ports, MidiNameDataNamesTheBanksPrograms) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    ScratchDir dir;
    Lv2Host host(w, RATE);
    const auto* names =
        static_cast<const plugin::MidnamInterface*>(host.extension(plugin::MIDNAM_INTERFACE_URI));
    ASSERT_NE(names, nullptr);
    // Copies the document before handing the pointer back to the interface's own free, and treats
    // a null result as an empty document so the find calls below simply fail.
    auto document = [&] {
        char* text = names->midnam(host.handle());
        const std::string copy = text != nullptr ? text : "";
        names->free(text);
        return copy;
    };
    EXPECT_NE(document().find("<Patch Number=\"0\" Name=\"acoustic grand piano\""),
              std::string::npos);
    // The run below lets the worker's loaded bank be installed before the document is read again.
    // The name checks that "&" is escaped for XML, and that program 0, absent from this bank, gets
    // a generic "program 0" name.
    host.loadBank(0, dir.write("bank.toml", "[song]\n[[patch]]\nprogram = 3\nname = \"A & B\"\n"));
    std::vector<float> ignored;
    host.run(64, ignored);
    const std::string loaded = document();
    EXPECT_NE(loaded.find("<Patch Number=\"3\" Name=\"A &amp; B\""), std::string::npos);
    EXPECT_NE(loaded.find("<Patch Number=\"0\" Name=\"program 0\""), std::string::npos);
}

// Both hosts end with the same edits: the hostile one reaches them through NaN and out-of-range
// controls, the expected one through plain values. NaN leaves program 7 chosen, so gain 3 lands
// there; INFINITY clamps to 127, where gain 4 lands; -1e30 clamps to 0.
TEST(Lv2Ports, NonFiniteAndOutOfRangeValuesAreSanitised) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    std::vector<float> ignored;
    Lv2Host expected(w, RATE), hostile(w, RATE);
    for (Lv2Host* h : {&expected, &hostile}) {
        h->setControl("program", 7.0f);
        h->run(64, ignored);
    }
    // NaN keeps program 7 edited; infinities and far values clamp to the range.
    for (uint32_t p = plugin::EDIT_PROGRAM; p < plugin::PORT_COUNT; ++p) {
        const std::string symbol = lilv_node_as_string(
            lilv_port_get_symbol(w.plugin, lilv_plugin_get_port_by_index(w.plugin, p)));
        hostile.setControl(symbol.c_str(), NAN);
    }
    // A sounding note makes the finiteness check on `out` meaningful; `out` collects all four
    // 256-frame blocks.
    hostile.midi(0, {0x90, 60, 100});
    std::vector<float> out;
    hostile.run(256, out);
    hostile.setParam(0, "osc1_gain", 3);
    hostile.run(256, out);
    hostile.setControl("program", INFINITY);
    hostile.run(256, out);
    hostile.setParam(0, "osc1_gain", 4);
    hostile.run(256, out);
    hostile.setControl("program", -1e30f);
    hostile.run(256, out);
    expected.setParam(0, "osc1_gain", 3);
    expected.run(64, ignored);
    expected.setControl("program", 127.0f);
    expected.setParam(0, "osc1_gain", 4);
    expected.run(64, ignored);
    expected.setControl("program", 0.0f);
    expected.run(64, ignored);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(hostile.savedBank() == expected.savedBank());
    EXPECT_EQ(hostile.shown, expected.shown);
}

TEST(Lv2Ports, FeatureEntriesWithoutAUriAreSkipped) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    std::vector<std::string> uris;
    // Each URI gets its 1-based position in the list, so no id is 0, and a repeated URI gets a
    // fresh id.
    LV2_URID_Map map{&uris, [](LV2_URID_Map_Handle h, const char* uri) {
                         auto* list = static_cast<std::vector<std::string>*>(h);
                         list->emplace_back(uri);
                         return static_cast<LV2_URID>(list->size());
                     }};
    const LV2_Feature nameless{nullptr, nullptr};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    // The nameless entry comes before the map feature, so instantiation only succeeds if the
    // plugin steps past it and still finds the map.
    const LV2_Feature* features[] = {&nameless, &mapFeature, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(w.plugin, RATE, features);
    ASSERT_NE(instance, nullptr);
    lilv_instance_free(instance);
}

}  // namespace
}  // namespace kestrune

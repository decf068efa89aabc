// The instrument's patch parameters under a host: what the host is told after each cause that moves
// a value, what it may set, and how reports fit a small notify buffer.
#include "plugin/parameters.h"

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "plugin/bank_file.h"
#include "plugin/lv2_host.h"
#include "plugin/param_reports.h"
#include "plugin/port_layout.h"
#include "plugin/preset_ttl.h"
#include "tools/tool_fixture.h"

namespace kestrune {
namespace {

using test::Lv2Host;
using test::Lv2World;
using test::ScratchDir;

constexpr int32_t RATE = 44100;
constexpr const char* LOADED =
    "[song]\n[globals]\nreverb = { decayTime = 33 }\n"
    "[[patch]]\nprogram = 2\npolyphony = 3\n"
    "filter1 = { mode = \"HighPass\", cutoff = 12 }\n";

using Shown = std::map<std::string, int32_t>;

template <typename T>
std::vector<uint8_t> bytesOf(T value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// What a host should show while `program` of `bank` is edited.
Shown valuesOf(const plugin::Bank& bank, int program) {
    uint8_t values[plugin::PARAM_COUNT];
    plugin::paramValues(bank, program, values);
    Shown shown;
    for (int p = 0; p < plugin::PARAM_COUNT; ++p) shown[plugin::paramText(p).symbol] = values[p];
    return shown;
}

Shown valuesOf(const std::string& source, int program) {
    std::vector<std::string> warnings;
    return valuesOf(*plugin::bankFromSource(source, "bank", warnings), program);
}

TEST(Lv2Parameters, ANewInstanceReportsWhatItPlays) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    Lv2Host host(w, RATE);
    std::vector<float> ignored;
    host.run(64, ignored);
    EXPECT_EQ(host.lastReports, static_cast<size_t>(plugin::PARAM_COUNT));
    EXPECT_EQ(host.shown, valuesOf(*plugin::defaultBank(), 0));
    host.run(64, ignored);
    EXPECT_EQ(host.lastReports, 0u) << "nothing moved, nothing is reported";
}

TEST(Lv2Parameters, ValuesSetBeforeTheFirstBlockApplyAndAreReportedBack) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    std::vector<float> ignored;
    Lv2Host untouched(w, RATE), early(w, RATE), late(w, RATE);
    untouched.run(64, ignored);
    early.setControl("program", 5.0f);
    early.setParam(0, "filter1_cutoff", 20);
    early.setParam(0, "song_reverb_decayTime", 30.0f);
    early.run(64, ignored);
    late.run(64, ignored);
    late.setControl("program", 5.0f);
    late.run(64, ignored);
    late.setParam(10, "filter1_cutoff", 20);
    late.setParam(20, "song_reverb_decayTime", 30);
    late.run(64, ignored);
    // Compared whole: the texts are long.
    EXPECT_TRUE(early.savedBank() == late.savedBank());
    EXPECT_FALSE(early.savedBank() == untouched.savedBank());
    EXPECT_EQ(early.shown.at("filter1_cutoff"), 20);
    EXPECT_EQ(early.shown.at("song_reverb_decayTime"), 30);
    EXPECT_EQ(early.shown, late.shown);

    // A restored state describes the bank; the host shows it.
    Lv2Host restored(w, RATE);
    ASSERT_TRUE(restored.restore(early.save()));
    restored.setControl("program", 5.0f);
    restored.run(64, ignored);
    EXPECT_TRUE(restored.savedBank() == early.savedBank());
    EXPECT_EQ(restored.shown, early.shown);
}

TEST(Lv2Parameters, AnotherEditedProgramReportsItsValues) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    std::vector<float> ignored;
    Lv2Host host(w, RATE);
    host.run(64, ignored);
    const std::unique_ptr<plugin::Bank> gm = plugin::defaultBank();
    for (int program : {40, 0, 127}) {
        SCOPED_TRACE(program);
        host.setControl("program", static_cast<float>(program));
        host.run(64, ignored);
        EXPECT_EQ(host.lastReports, static_cast<size_t>(plugin::PATCH_PARAM_COUNT));
        EXPECT_EQ(host.shown, valuesOf(*gm, program));
    }
    // An edit goes to the program chosen, and choosing it again shows it.
    host.setParam(0, "osc1_gain", 7);
    host.run(64, ignored);
    host.setControl("program", 0.0f);
    host.run(64, ignored);
    EXPECT_EQ(host.shown.at("osc1_gain"), valuesOf(*gm, 0).at("osc1_gain"));
    host.setControl("program", 127.0f);
    host.run(64, ignored);
    EXPECT_EQ(host.shown.at("osc1_gain"), 7);
}

// Live drums lend programs to their kits, 127 downward: while a kit plays the edited program, the
// host is shown the kit's patch, and the program's own once the host takes it back.
TEST(Lv2Parameters, AKitBorrowingTheEditedProgramIsReported) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    std::vector<float> ignored;
    Lv2Host host(w, RATE);
    host.setControl("program", 127.0f);
    host.run(64, ignored);
    const Shown own = valuesOf(*plugin::defaultBank(), 127);
    ASSERT_EQ(host.shown, own);
    host.midi(0, {0x99, 36, 100});
    host.run(64, ignored);
    EXPECT_GT(host.lastReports, 0u);
    EXPECT_NE(host.shown, own);
    host.midi(0, {0xC0, 127});
    host.run(64, ignored);
    EXPECT_EQ(host.shown, own);
}

TEST(Lv2Parameters, ABankLoadARestoreAndThePresetReportEveryValue) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    ScratchDir dir;
    std::vector<float> ignored;
    Lv2Host host(w, RATE);
    host.setControl("program", 2.0f);
    host.run(64, ignored);
    host.loadBank(0, dir.write("bank.toml", LOADED));
    host.run(64, ignored);  // the worker's bank is installed after this block
    host.run(64, ignored);
    ASSERT_EQ(host.log, "");
    EXPECT_EQ(host.lastReports, static_cast<size_t>(plugin::PARAM_COUNT));
    EXPECT_EQ(host.shown, valuesOf(LOADED, 2));
    EXPECT_EQ(host.shown.at("filter1_cutoff"), 12);
    EXPECT_EQ(host.shown.at("polyphony"), 3);
    EXPECT_EQ(host.shown.at("song_reverb_decayTime"), 33);

    // A state saved from another instance, restored between blocks.
    Lv2Host other(w, RATE);
    other.setControl("program", 2.0f);
    other.setParam(0, "filter1_cutoff", 99);
    other.setParam(0, "song_reverb_decayTime", 44);
    other.run(64, ignored);
    ASSERT_TRUE(host.restore(other.save()));
    host.run(64, ignored);
    EXPECT_EQ(host.lastReports, static_cast<size_t>(plugin::PARAM_COUNT));
    EXPECT_EQ(host.shown, other.shown);
    EXPECT_EQ(host.shown.at("filter1_cutoff"), 99);

    ASSERT_TRUE(host.applyPreset(plugin::GM_PRESET_URI));
    host.run(64, ignored);
    EXPECT_EQ(host.shown, valuesOf(*plugin::defaultBank(), 0)) << "the preset edits program 0";
}

TEST(Lv2Parameters, GetReportsEveryValueOrTheOneAskedFor) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    ScratchDir dir;
    std::vector<float> ignored;
    Lv2Host host(w, RATE);
    host.run(64, ignored);
    host.getParams(0, "filter1_cutoff");
    host.run(64, ignored);
    EXPECT_EQ(host.lastReports, 1u);
    EXPECT_TRUE(host.notifiedPaths.empty());
    host.shown.clear();
    host.getParams(0);
    host.run(64, ignored);
    EXPECT_EQ(host.shown, valuesOf(*plugin::defaultBank(), 0));
    EXPECT_EQ(host.notifiedPaths, std::vector<std::string>{""}) << "the bank file, none yet";
    host.getParams(0, "urn:kestrune:lv2:unknown");
    host.run(64, ignored);
    EXPECT_EQ(host.lastReports, 0u);
}

// Every value a hostile host may send: numbers of any type are clamped to the range and rounded to
// nearest with ties to even; NaN, other types and short atoms leave the value as it was. The host
// hears the value that holds in every case.
TEST(Lv2Parameters, ValuesAreSanitisedAndWrongTypesIgnored) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    const int32_t before = valuesOf(*plugin::defaultBank(), 0).at("filter1_cutoff");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        const char* type;
        std::vector<uint8_t> body;
        int32_t expected;
    } cases[] = {
        {"Int", LV2_ATOM__Int, bytesOf(int32_t{1000}), 128},
        {"negative Int", LV2_ATOM__Int, bytesOf(int32_t{-5}), 0},
        {"Long", LV2_ATOM__Long, bytesOf(int64_t{1} << 40), 128},
        {"Bool", LV2_ATOM__Bool, bytesOf(int32_t{1}), 1},
        {"Float tie", LV2_ATOM__Float, bytesOf(30.5f), 30},
        {"Double tie", LV2_ATOM__Double, bytesOf(31.5), 32},
        {"Float NaN", LV2_ATOM__Float, bytesOf(nan), before},
        {"Float inf", LV2_ATOM__Float, bytesOf(inf), 128},
        {"Float -inf", LV2_ATOM__Float, bytesOf(-inf), 0},
        {"Double huge", LV2_ATOM__Double, bytesOf(1e300), 128},
        {"String", LV2_ATOM__String, {'2', '0', 0}, before},
        {"short Int", LV2_ATOM__Int, {20}, before},
        {"empty Double", LV2_ATOM__Double, {}, before},
        {"URID", LV2_ATOM__URID, bytesOf(int32_t{20}), before},
    };
    std::vector<float> ignored;
    Lv2Host reference(w, RATE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lv2Host host(w, RATE);
        host.run(64, ignored);
        host.setParam(0, "filter1_cutoff", c.type, c.body.data(),
                      static_cast<uint32_t>(c.body.size()));
        host.run(64, ignored);
        EXPECT_EQ(host.lastReports, 1u);
        EXPECT_EQ(host.shown.at("filter1_cutoff"), c.expected);
        reference.setParam(0, "filter1_cutoff", c.expected);
        reference.run(64, ignored);
        EXPECT_TRUE(host.savedBank() == reference.savedBank()) << "the bank holds what is shown";
    }
    // Polyphony starts at one; an unknown property or a Set without a value changes nothing.
    Lv2Host host(w, RATE);
    host.setParam(0, "polyphony", 0);
    host.setParam(0, "urn:kestrune:lv2:unknown", 5);
    host.setParam(0, "song_reverb_decayTime", LV2_ATOM__Int, nullptr, 0);
    std::vector<float> out;
    host.midi(0, {0x90, 60, 100});
    host.run(256, out);
    EXPECT_EQ(host.shown.at("polyphony"), 1);
    EXPECT_EQ(host.shown.at("song_reverb_decayTime"),
              valuesOf(*plugin::defaultBank(), 0).at("song_reverb_decayTime"));
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(Lv2Parameters, ReportsThatDoNotFitGoOutInLaterBlocks) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    ScratchDir dir;
    std::vector<float> ignored;
    Lv2Host host(w, RATE);
    // Room for the sequence's header only: nothing fits, and the sequence stays whole.
    host.setNotifyBytes(sizeof(LV2_Atom_Sequence) + plugin::REPORT_BYTES - 8);
    host.run(64, ignored);
    EXPECT_EQ(host.lastReports, 0u);
    // Ten reports a block, and a bank path longer than that room waits for a larger buffer.
    const uint32_t perBlock = 10;
    host.setNotifyBytes(sizeof(LV2_Atom_Sequence) + perBlock * plugin::REPORT_BYTES + 8);
    std::filesystem::path deep = dir.path;
    for (int d = 0; d < 7; ++d) deep /= std::string(100, static_cast<char>('a' + d));
    std::filesystem::create_directories(deep);
    const std::string path = (deep / "bank.toml").string();
    std::ofstream(path) << LOADED;
    host.loadBank(0, path);
    size_t blocks = 0;
    for (; blocks < 40 && host.shown != valuesOf(LOADED, 0); ++blocks) {
        host.run(64, ignored);
        EXPECT_LE(host.lastReports, perBlock);
    }
    EXPECT_EQ(host.shown, valuesOf(LOADED, 0));
    EXPECT_GE(blocks, (plugin::PARAM_COUNT + perBlock - 1) / perBlock);
    EXPECT_TRUE(host.notifiedPaths.empty());
    host.setNotifyBytes(plugin::NOTIFY_MINIMUM_BYTES);
    host.run(64, ignored);
    EXPECT_EQ(host.notifiedPaths, std::vector<std::string>{path});
    EXPECT_TRUE(host.notifyValid) << "every block wrote a sequence within its buffer";
}

}  // namespace
}  // namespace kestrune

// The instrument as a DAW drives it: live MIDI against a song rendered from the same MIDI, the
// transport restarting the engine, control values before the first block, and hostile values.
#include <gtest/gtest.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "plugin/lv2_host.h"
#include "plugin/midi_names.h"
#include "plugin/port_layout.h"
#include "plugin/preset_ttl.h"
#include "song/song_player.h"
#include "tools/param_table.h"
#include "tools/song_compiler.h"
#include "tools/tool_fixture.h"

namespace kestrune {
namespace {

using test::Lv2Host;
using test::Lv2World;
using test::MidiEvent;
using test::ScratchDir;

constexpr int32_t RATE = 44100;

// Where the player sent each batch of messages, in frames from the start.
struct BatchFrames : EngineObserver {
    uint64_t frames = 0;
    std::vector<uint64_t> at;
    void onMidi(const uint8_t*) override {
        if (at.empty() || at.back() != frames) at.push_back(frames);
    }
    void onRender(const float*, int32_t n, bool) override { frames += static_cast<uint64_t>(n); }
};

// `kestrune-song render`'s samples of a General MIDI song from events, and the frames at which
// each of the song's ticks reached the engine.
std::vector<float> renderSong(const std::vector<MidiEvent>& events, uint64_t total,
                              std::vector<uint64_t>& tickFrames) {
    ScratchDir dir;
    dir.write("song.mid", test::midiFile(events));
    const std::vector<uint8_t> image =
        compileSongText("[song]\nbank = \"gm\"\nmidi = \"song.mid\"\n", dir.file("song.toml"))
            .image;
    auto player = std::make_unique<SongPlayer>(1000);
    std::memset(player->workspace, 0, sizeof player->workspace);
    player->engine().fixSeed(plugin::PLUGIN_SEED);
    BatchFrames batches;
    player->observer = &batches;
    EXPECT_TRUE(player->open(image.data(), image.size(), RATE));
    player->play(0);
    std::vector<float> out(2 * total);
    for (uint64_t done = 0; done < total; done += 100) {
        player->render(out.data() + 2 * done,
                       static_cast<int32_t>(std::min<uint64_t>(100, total - done)), false);
    }
    tickFrames = batches.at;
    return out;
}

size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
    }
    return a.size() == b.size() ? a.size() : std::min(a.size(), b.size());
}

float peak(const std::vector<float>& s) {
    float p = 0.0f;
    for (float v : s) p = std::max(p, std::fabs(v));
    return p;
}

// Runs the host over `total` frames in blocks of `block`, sending each event at its frame.
std::vector<float> playLive(Lv2Host& host,
                            const std::vector<std::pair<uint64_t, MidiEvent>>& events,
                            uint64_t total, uint32_t block) {
    std::vector<float> out;
    size_t next = 0;
    for (uint64_t pos = 0; pos < total; pos += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, total - pos));
        for (; next < events.size() && events[next].first < pos + n; ++next)
            host.midi(static_cast<uint32_t>(events[next].first - pos), events[next].second.bytes);
        host.run(n, out);
    }
    return out;
}

// Plays events live, each at the frame where the song rendered from them sent its tick, and
// expects the song's samples; every tick must send something.
void expectLiveAsSong(const std::vector<MidiEvent>& events) {
    const uint64_t total = RATE * 3 / 2;
    std::vector<uint64_t> tickFrames;
    const std::vector<float> song = renderSong(events, total, tickFrames);
    std::vector<std::pair<uint64_t, MidiEvent>> timed;
    size_t tick = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (i > 0 && events[i].tick != events[i - 1].tick) ++tick;
        ASSERT_LT(tick, tickFrames.size()) << "one batch for each tick with events";
        timed.emplace_back(tickFrames[tick], events[i]);
    }
    ASSERT_EQ(tickFrames.size(), tick + 1) << "one batch for each tick with events";
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    for (uint32_t block : {64u, 1000u}) {
        SCOPED_TRACE(block);
        Lv2Host host(w, RATE);
        const std::vector<float> live = playLive(host, timed, total, block);
        EXPECT_GT(peak(live), 0.01f);
        EXPECT_EQ(firstDifference(live, song), live.size());
    }
}

TEST(Lv2LivePlay, ControllersPlayAsTheSongOfTheSameMidi) {
    // Every tick carries something the song sends on, so that its batches name every tick.
    const std::vector<MidiEvent> events = {
        {0, {0x90, 60, 100}},  {0, {0xC1, 48}},
        {0, {0x91, 55, 90}},   {0, {0xB0, 64, 127}},   // sustain down: the release below is held
        {48, {0x80, 60, 0}},   {48, {0xB1, 11, 70}},   // expression
        {72, {0xB0, 10, 20}},                          // pan left
        {96, {0xB0, 7, 60}},                           // volume
        {120, {0xB0, 64, 0}},                          // sustain up: the piano's note ends here
        {144, {0xB1, 1, 90}},                          // modulation wheel
        {168, {0xB1, 123, 0}},                         // all notes off
        {192, {0x90, 62, 80}}, {216, {0xB0, 120, 0}},  // all sound off
        {240, {0x80, 62, 0}},  {240, {0xB1, 11, 127}},
    };
    expectLiveAsSong(events);
}

TEST(Lv2LivePlay, TheDrumChannelPlaysTheKitsOnFreeChannelsAsTheSongSplitsThem) {
    const std::vector<MidiEvent> events = {
        {0, {0x90, 60, 100}},                        // the piano keeps channel 1
        {0, {0x99, 36, 110}},                        // kick: the drum channel itself
        {24, {0x99, 38, 100}}, {24, {0xB9, 7, 90}},  // snare: the first free channel
        {48, {0x99, 42, 90}},  {48, {0x89, 36, 0}},  // hats: the next one
        {72, {0xB9, 10, 30}},                        // pan goes to every kit's channel
        {96, {0x99, 36, 120}}, {120, {0x80, 60, 0}},
    };
    expectLiveAsSong(events);
}

// A patch whose sound follows free-running modulation and the engine's frame grid.
std::vector<std::pair<uint64_t, MidiEvent>> phrase() {
    return {{101, {0, {0x90, 60, 100}}},
            {101, {0, {0xC1, 81}}},
            {377, {0, {0x91, 67, 100}}},
            {9000, {0, {0x80, 60, 0}}}};
}

TEST(Lv2LivePlay, ABounceAfterARelocationRepeatsTheFirstSampleForSample) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    const uint64_t length = 12347;  // not a whole number of engine frames
    auto bounce = [&](Lv2Host& host, bool relocate) {
        if (relocate) host.position(0, 0, 1.0f);
        return playLive(host, phrase(), length, 256);
    };
    // At the player's rate, and at another through the resampler.
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        Lv2Host host(w, rate);
        const std::vector<float> first = bounce(host, true);
        EXPECT_GT(peak(first), 0.01f);
        // Stopped, then started again at the same place; then a jump back while rolling.
        std::vector<float> ignored;
        host.position(0, static_cast<int64_t>(length), 0.0f);
        host.run(500, ignored);
        EXPECT_EQ(firstDifference(bounce(host, true), first), first.size());
        std::vector<float> again = bounce(host, true);
        EXPECT_EQ(firstDifference(again, first), first.size());
        // Without the transport's word the engine runs on, and the same phrase sounds otherwise.
        EXPECT_LT(firstDifference(bounce(host, false), first), first.size());
    }
}

TEST(Lv2LivePlay, ARollingTransportDoesNotRestartTheEngine) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    Lv2Host plain(w, RATE), told(w, RATE);
    std::vector<float> a, b;
    told.position(0, 0, 1.0f);
    for (uint64_t pos = 0; pos < 4096; pos += 256) {
        if (pos == 0) {
            plain.midi(10, {0x90, 60, 100});
            told.midi(10, {0x90, 60, 100});
        } else {
            told.position(0, static_cast<int64_t>(pos), 1.0f);  // where it was expected
        }
        plain.run(256, a);
        told.run(256, b);
    }
    EXPECT_GT(peak(a), 0.01f);
    EXPECT_EQ(firstDifference(a, b), a.size());
}

std::string savedText(Lv2Host& host) {
    const test::SavedState state = host.save();
    const std::vector<uint8_t>& bytes = state.at(plugin::BANK_SOURCE_URI).bytes;
    return std::string(bytes.begin(), bytes.end());
}

TEST(Lv2Ports, ValuesSetBeforeTheFirstBlockApplyUnlessStateWasRestored) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    std::vector<float> ignored;
    Lv2Host untouched(w, RATE);
    untouched.run(64, ignored);
    Lv2Host early(w, RATE), late(w, RATE);
    early.setControl("program", 5.0f);
    early.setControl("filter1_cutoff", 20.0f);
    early.setControl("song_reverb_decayTime", 30.0f);
    early.run(64, ignored);
    late.run(64, ignored);
    late.setControl("program", 5.0f);
    late.run(64, ignored);
    late.setControl("filter1_cutoff", 20.0f);
    late.setControl("song_reverb_decayTime", 30.0f);
    late.run(64, ignored);
    // Compared whole: the texts are long.
    EXPECT_TRUE(savedText(early) == savedText(late));
    EXPECT_FALSE(savedText(early) == savedText(untouched));

    // A restored state describes the bank; the host's port values do not overwrite it.
    Lv2Host restored(w, RATE);
    restored.setControl("filter1_cutoff", 20.0f);
    ASSERT_TRUE(restored.restore(untouched.save()));
    restored.run(64, ignored);
    EXPECT_TRUE(savedText(restored) == savedText(untouched));
}

TEST(Lv2Ports, TheBuiltInBanksPresetRestoresItsBankAndShowsItsValues) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    std::vector<float> ignored;
    Lv2Host fresh(w, RATE), edited(w, RATE);
    fresh.run(64, ignored);
    edited.setControl("filter1_cutoff", 20.0f);
    edited.setControl("song_reverb_decayTime", 5.0f);
    edited.run(64, ignored);
    ASSERT_FALSE(savedText(edited) == savedText(fresh));
    ASSERT_TRUE(edited.applyPreset(plugin::GM_PRESET_URI));
    edited.run(64, ignored);
    EXPECT_TRUE(savedText(edited) == savedText(fresh));
    EXPECT_EQ(edited.control("filter1_cutoff"), 64.0f) << "the piano's value";
    EXPECT_EQ(edited.control("song_reverb_decayTime"), fresh.control("song_reverb_decayTime"));
    EXPECT_NE(savedText(edited).find("name = \"acoustic grand piano\""), std::string::npos);
}

TEST(Lv2Ports, MidiNameDataNamesTheBanksPrograms) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    ScratchDir dir;
    Lv2Host host(w, RATE);
    const auto* names =
        static_cast<const plugin::MidnamInterface*>(host.extension(plugin::MIDNAM_INTERFACE_URI));
    ASSERT_NE(names, nullptr);
    auto document = [&] {
        char* text = names->midnam(host.handle());
        const std::string copy = text != nullptr ? text : "";
        names->free(text);
        return copy;
    };
    EXPECT_NE(document().find("<Patch Number=\"0\" Name=\"acoustic grand piano\""),
              std::string::npos);
    host.loadBank(0, dir.write("bank.toml", "[song]\n[[patch]]\nprogram = 3\nname = \"A & B\"\n"));
    std::vector<float> ignored;
    host.run(64, ignored);
    const std::string loaded = document();
    EXPECT_NE(loaded.find("<Patch Number=\"3\" Name=\"A &amp; B\""), std::string::npos);
    EXPECT_NE(loaded.find("<Patch Number=\"0\" Name=\"program 0\""), std::string::npos);
}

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
    hostile.midi(0, {0x90, 60, 100});
    std::vector<float> out;
    hostile.run(256, out);
    hostile.setControl("osc1_gain", INFINITY);
    hostile.setControl("filter1_cutoff", -INFINITY);
    hostile.setControl("song_masterHighCut", -1e30f);
    hostile.run(256, out);
    expected.setControl("osc1_gain", patchParams()[findParam(patchParams(), "osc1.gain")].maxValue);
    expected.setControl("filter1_cutoff", 0.0f);
    expected.setControl("song_masterHighCut", 0.0f);
    expected.run(64, ignored);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(savedText(hostile) == savedText(expected));
}

TEST(Lv2Ports, FeatureEntriesWithoutAUriAreSkipped) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    std::vector<std::string> uris;
    LV2_URID_Map map{&uris, [](LV2_URID_Map_Handle h, const char* uri) {
                         auto* list = static_cast<std::vector<std::string>*>(h);
                         list->emplace_back(uri);
                         return static_cast<LV2_URID>(list->size());
                     }};
    const LV2_Feature nameless{nullptr, nullptr};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature* features[] = {&nameless, &mapFeature, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(w.plugin, RATE, features);
    ASSERT_NE(instance, nullptr);
    lilv_instance_free(instance);
}

}  // namespace
}  // namespace kestrune

// The LV2 instrument under a lilv host: discovery, rates, notes against the engine driven
// directly, bank files, parameters and saved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>

#include "plugin/lv2_host.h"
#include "plugin/parameters.h"
#include "plugin/port_layout.h"
#include "song/song_image.h"
#include "songsrc/param_table.h"
#include "songsrc/song_compiler.h"
#include "synth/synth_engine.h"
#include "tools/tool_fixture.h"

namespace kestrune {
namespace {

using test::firstDifference;
using test::peak;

using test::Lv2Host;
using test::Lv2World;
using test::ScratchDir;

// Two instruments and a speaking carrier for channel 16 (program 2).
constexpr const char* BANK = R"(
[song]
speech = ["!hEH_lOW !wER_ld "]
[globals]
reverb = { decayTime = 60, inputLevel = 90 }
delay = { wet = 90, delayLeft = 40 }
compressor = { detector = "Peak", ratio = 80, threshold = 80 }

[[patch]]
program = 0
osc1 = { mode = "Pulse", color = 40 }
filter1 = { mode = "LowPass", cutoff = 90, resonance = 30 }
reverbSend = 60
mod = [ { source = "lfo1", amount = 90, destination = "filter1.cutoff" } ]

[[patch]]
program = 1
polyphony = 2
osc1 = { mode = "Sine", gain = 110 }
osc2 = { mode = "TriSaw", coarse = 76, gain = 60 }
env1 = { attack = 8, release = 60 }
delaySend = 70

[[patch]]
program = 2
polyphony = 1
osc1 = { mode = "TriSaw", gain = 100 }
env1 = { decay = 0, sustain = 128, release = 24 }
)";

// A message at an absolute frame; `valid` false for what the plugin must not pass on.
struct Event {
    // Counted from frame 0 of the whole play, not from the start of a block. `play` turns it into
    // an offset within the block.
    uint64_t frame;
    std::vector<uint8_t> bytes;
    // Invalid events still go to the plugin, which must drop them. The reference renders up to
    // their frame but does not process them.
    bool valid = true;
};

// The engine driven directly, as the sequencer drives it.
struct Reference {
    // `layout` is parsed from this member, and the engine is handed `layout.speechTexts`, so these
    // bytes are kept for as long as the reference lives.
    std::vector<uint8_t> image;
    // `init` receives `patchMap.data()`, so a write through `patchByte` reaches the engine without
    // another call. The vector must never be resized, or that pointer goes stale.
    std::vector<uint8_t> patchMap;  // a copy, so bytes can be edited
    // A copy of the image's globals, so that `setGlobal` can change one value and hand the engine
    // the whole array again.
    uint8_t globals[GLOBAL_PARAM_COUNT] = {};
    ImageLayout layout{};
    SynthEngine* engine = nullptr;

    Reference(const std::vector<uint8_t>& songImage, int32_t rate) : image(songImage) {
        EXPECT_TRUE(parseImage(image.data(), image.size(), layout, nullptr));
        patchMap.assign(layout.patchMap, layout.patchMap + layout.patchMapSize);
        std::copy_n(layout.globalParams, GLOBAL_PARAM_COUNT, globals);
        // The engine is not constructed. It is given `getInstanceSize()` bytes, aligned to 64 and
        // zeroed. The destructor must free it with the same alignment.
        engine = static_cast<SynthEngine*>(
            ::operator new (SynthEngine::getInstanceSize(), std::align_val_t{64}));
        std::memset(static_cast<void*>(engine), 0, SynthEngine::getInstanceSize());
        // The same order of calls the fuzz target uses: seed, then `init` with the patch map and
        // rate, then globals, then speech texts. Fixing the seed makes the reference repeat itself
        // from run to run.
        engine->fixSeed(DEFAULT_SEED);
        engine->init(patchMap.data(), rate);
        engine->setGlobals(globals);
        engine->setSpeechTexts(layout.speechTexts);
    }
    ~Reference() { ::operator delete (engine, std::align_val_t{64}); }
    // A copy would free the same engine a second time.
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // The map starts with one 32-bit offset per program, measured from the start of the map.
    // Program 1's offset is in bytes 4 to 7, and the byte wanted lies `index` bytes past it. A
    // reference is returned so that tests can write the byte.
    uint8_t& patchByte(int program, int index) {
        return patchMap[readU32(patchMap.data() + 4 * program) + index];
    }
    void setGlobal(const char* name, uint8_t value) {
        globals[findParam(globalParams(), name)] = value;
        engine->setGlobals(globals);
    }
    // Renders what the plugin rendered before a test starts comparing.
    void skip(uint64_t frames) {
        std::vector<float> ignored;
        render(frames, ignored);
    }
    // Appends two floats per frame. With 100 floats already in `out`, rendering 64 frames grows it
    // to 228 and writes from index 100 on.
    void render(uint64_t frames, std::vector<float>& out) {
        const size_t at = out.size();
        out.resize(at + 2 * frames);
        engine->render(out.data() + at, static_cast<int32_t>(frames), nullptr, 0);
    }
};

// Plays events over `total` frames: the plugin in blocks of the given sizes, the reference by
// rendering up to each event and then processing it. `atBlock` runs before each plugin block
// (with its start frame) so a test can move controls there.
template <typename AtBlock>
void play(Lv2Host& host, Reference& ref, const std::vector<Event>& events, uint64_t start,
          uint64_t total, const std::vector<uint32_t>& blocks, std::vector<float>& fromPlugin,
          std::vector<float>& fromEngine, AtBlock&& atBlock) {
    // The plugin and the reference move separately, so each has its own position and its own index
    // into `events`. `events` must be sorted by frame.
    uint64_t pos = start;
    size_t next = 0;
    size_t refNext = 0;
    uint64_t refPos = start;
    // The reference renders up to each event before `until` and processes it.
    auto referenceEvents = [&](uint64_t until) {
        // Events on the same frame are processed in list order, each after rendering zero frames.
        // Only events strictly before `until` are taken.
        for (; refNext < events.size() && events[refNext].frame < until; ++refNext) {
            ref.render(events[refNext].frame - refPos, fromEngine);
            refPos = events[refNext].frame;
            if (!events[refNext].valid) continue;
            std::vector<uint8_t> message = events[refNext].bytes;
            message.push_back(MESSAGE_END);
            ref.engine->processMidi(message.data());
        }
    };
    // Block sizes repeat in a cycle, and the last block is cut to what is left. For example, a
    // total of 1000 with blocks {300} runs 300, 300, 300 and then 100.
    for (size_t b = 0; pos < start + total; ++b) {
        const uint32_t n = static_cast<uint32_t>(
            std::min<uint64_t>(blocks[b % blocks.size()], start + total - pos));
        // The reference catches up to the block start, where the plugin applies its controls.
        referenceEvents(pos);
        // Events that fall exactly on `pos` wait until after `atBlock`. That way an edit the test
        // makes there reaches the reference before that frame's notes, as it does in the plugin.
        ref.render(pos - refPos, fromEngine);
        refPos = pos;
        atBlock(pos);
        // Every event inside this block goes to the host, valid or not, at its offset from the
        // block start.
        for (; next < events.size() && events[next].frame < pos + n; ++next)
            host.midi(static_cast<uint32_t>(events[next].frame - pos), events[next].bytes);
        host.run(n, fromPlugin);
        pos += n;
    }
    // Processes the events still waiting, then renders the reference to the same end as the
    // plugin. Both outputs then grow by 2 × `total` floats.
    referenceEvents(UINT64_MAX);
    ref.render(start + total - refPos, fromEngine);
}

void play(Lv2Host& host, Reference& ref, const std::vector<Event>& events, uint64_t total,
          const std::vector<uint32_t>& blocks, std::vector<float>& a, std::vector<float>& b) {
    // Plays with no control changes between blocks.
    play(host, ref, events, 0, total, blocks, a, b, [](uint64_t) {});
}

// Notes on three channels (one speaking), a program change, controllers, notes sharing a frame,
// and messages the plugin must drop.
std::vector<Event> melody(uint64_t rate) {
    // One eighth of a second: 6000 frames at 48000 Hz, so the events span half a second.
    const uint64_t q = rate / 8;
    // 0x9F and 0x8F are on channel 16, the speaking one. 0xC1 moves channel 2 to program 1 just
    // before its next note. 0xB1 with controller 123 is the standard all-notes-off for channel 2.
    return {
        {0, {0x90, 60, 100}},
        {0, {0x91, 48, 90}},
        {0, {0x90, 64, 80}},
        {q / 3, {0xC1, 1}},
        {q / 3 + 1, {0x91, 55, 120}},
        {q, {0x80, 60, 0}},
        {q, {0x9F, 60, 100}},
        {q + 7, {0xB0, 7, 50}},
        {q + 9, {0x90, 67}, false},                // truncated
        {q + 9, {0xF0, 0x7E, 0x01, 0xF7}, false},  // system exclusive
        {q + 10, {0x90, 0x80, 0x40}, false},       // status byte where data belongs
        {q + 11, {0xFF}, false},                   // system reset: not a channel message
        {2 * q + 5, {0x90, 64, 0}},
        {2 * q + 5, {0x9F, 62, 100}},
        {3 * q, {0xE0, 0x00, 0x50}},
        {3 * q + 1, {0x81, 48, 0}},
        {4 * q, {0xB1, 123, 0}},
        {4 * q, {0x8F, 62, 0}},
    };
}

// Loads `source` into the host and returns the image the song compiler makes of it. The bank is
// swapped in after the block that asked for it, and SETTLE_FRAMES are rendered with it.
constexpr uint32_t SETTLE_FRAMES = 64;
// The first 64-frame run delivers the request and must log nothing and notify no path yet. The
// file is announced only after the next SETTLE_FRAMES, which the plugin already plays with the new
// bank. This is why callers have the reference skip that many frames.
std::vector<uint8_t> loadBank(Lv2Host& host, const ScratchDir& dir, const std::string& source) {
    const std::string path = dir.write("bank.toml", source);
    host.loadBank(0, path);
    std::vector<float> ignored;
    host.run(64, ignored);
    EXPECT_EQ(host.log, "");
    EXPECT_TRUE(host.notifiedPaths.empty());
    host.run(SETTLE_FRAMES, ignored);
    EXPECT_EQ(host.notifiedPaths, std::vector<std::string>{path}) << "the host learns the file";
    // The reference gets the image of the same source the plugin loaded, so both play one bank.
    return compileSongText(source, path).image;
}

// A property of a subject in the bundle's description, as a string ("" if it has none).
std::string described(const Lv2World& w, const std::string& subject, const char* property) {
    // lilv reads the plugin's data file when the plugin is first asked about.
    lilv_plugin_get_num_ports(w.plugin);
    // `lilv_world_get` returns one matching object, or null when the subject has none. In that
    // case "" is returned.
    LilvNode* s = lilv_new_uri(w.world, subject.c_str());
    LilvNode* p = lilv_new_uri(w.world, property);
    LilvNode* value = lilv_world_get(w.world, s, p, nullptr);
    const std::string text = value == nullptr ? "" : lilv_node_as_string(value);
    lilv_node_free(value);
    lilv_node_free(p);
    lilv_node_free(s);
    return text;
}

// Builds a full term in the LV2 core namespace, for example "minimum" or "scalePoint".
std::string lv2(const char* term) {
    return std::string("http://lv2plug.in/ns/lv2core#") + term;
}

TEST(Lv2Instrument, DescriptionHasEveryParameterWithItsRangeAndTheBuiltInBanksValue) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr) << "the bundle in " << KESTRUNE_LV2_BUNDLE << " was not found";
    ASSERT_EQ(lilv_plugin_get_num_ports(w.plugin), plugin::PORT_COUNT);
    // What a new instance plays: the General MIDI bank's piano and its song-wide settings.
    const std::vector<uint8_t> gm = compileSongText("[song]\nbank = \"gm\"\n", "gm.toml").image;
    ImageLayout layout;
    ASSERT_TRUE(parseImage(gm.data(), gm.size(), layout, nullptr));
    // Program 0's patch starts at the first offset in the map. Its bytes are the defaults a new
    // instance should advertise.
    const uint8_t* piano = layout.patchMap + readU32(layout.patchMap);
    LilvNode* writableKey = lilv_new_uri(w.world, "http://lv2plug.in/ns/ext/patch#writable");
    LilvNodes* writable =
        lilv_world_find_nodes(w.world, lilv_plugin_get_uri(w.plugin), writableKey, nullptr);
    // Each parameter once, beside the two files.
    EXPECT_EQ(lilv_nodes_size(writable), static_cast<unsigned>(plugin::PARAM_COUNT + 2));
    LilvNode* pointKey = lilv_new_uri(w.world, lv2("scalePoint").c_str());
    for (int p = 0; p < plugin::PARAM_COUNT; ++p) {
        const plugin::ParamText text = plugin::paramText(p);
        SCOPED_TRACE(text.symbol);
        LilvNode* node = lilv_new_uri(w.world, text.uri.c_str());
        EXPECT_TRUE(lilv_nodes_contains(writable, node));
        const bool songWide = plugin::isSongWide(p);
        // Polyphony has no ParamInfo. Its label, its minimum of 1 and its maximum of 64 are
        // special cases below. Song-wide parameters come after the patch parameters, so they index
        // `globalParams()` from p − PATCH_PARAM_COUNT.
        const ParamInfo* info = p == Patch::POLYPHONY ? nullptr
                                : songWide ? &globalParams()[p - plugin::PATCH_PARAM_COUNT]
                                           : &patchParams()[p];
        EXPECT_EQ(described(w, text.uri, "http://www.w3.org/2000/01/rdf-schema#label"),
                  info == nullptr ? "polyphony"
                  : songWide      ? std::string("song ") + info->name
                                  : std::string(info->name));
        EXPECT_EQ(described(w, text.uri, "http://www.w3.org/2000/01/rdf-schema#range"),
                  "http://lv2plug.in/ns/ext/atom#Int");
        EXPECT_EQ(described(w, text.uri, lv2("minimum").c_str()),
                  p == Patch::POLYPHONY ? "1" : "0");
        EXPECT_EQ(described(w, text.uri, lv2("maximum").c_str()),
                  std::to_string(info == nullptr ? 64 : info->maxValue));
        // A patch parameter's number is also its byte offset in the patch, so the piano's byte at
        // `p` is its default.
        const int value = songWide ? layout.globalParams[p - plugin::PATCH_PARAM_COUNT] : piano[p];
        EXPECT_EQ(described(w, text.uri, lv2("default").c_str()), std::to_string(value));
        LilvNodes* points = lilv_world_find_nodes(w.world, node, pointKey, nullptr);
        // The lilv lookup can return null when there are no points, so null is counted as zero.
        EXPECT_EQ(points ? lilv_nodes_size(points) : 0u, info ? info->choices.size() : 0u);
        lilv_nodes_free(points);
        lilv_node_free(node);
    }
    lilv_node_free(pointKey);
    lilv_nodes_free(writable);
    lilv_node_free(writableKey);
    // One concrete number, so that a wrong offset cannot pass just because both sides agree with
    // each other.
    EXPECT_EQ(described(w, plugin::PARAM_URI_PREFIX + std::string("filter1_cutoff"),
                        lv2("default").c_str()),
              "66")
        << "the piano's own value (data/banks/gm.toml)";

    // The edited-program control lists the programs by name.
    const LilvPort* program = lilv_plugin_get_port_by_index(w.plugin, plugin::EDIT_PROGRAM);
    // The control offers one point for each of the 128 programs, labelled with the number and then
    // the name.
    LilvScalePoints* points = lilv_port_get_scale_points(w.plugin, program);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(lilv_scale_points_size(points), 128u);
    std::map<int, std::string> labels;
    LILV_FOREACH(scale_points, i, points) {
        const LilvScalePoint* point = lilv_scale_points_get(points, i);
        labels[lilv_node_as_int(lilv_scale_point_get_value(point))] =
            lilv_node_as_string(lilv_scale_point_get_label(point));
    }
    lilv_scale_points_free(points);
    EXPECT_EQ(labels[0], "0 acoustic grand piano");
    EXPECT_EQ(labels.size(), 128u);
}

TEST(Lv2Instrument, DescriptionNamesTheLicenceAndTheMaintainer) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    // The licence and the author must both come from the bundle's own description.
    EXPECT_EQ(described(w, plugin::PLUGIN_URI, "http://usefulinc.com/ns/doap#license"),
              "http://opensource.org/licenses/MIT");
    LilvNode* author = lilv_plugin_get_author_name(w.plugin);
    ASSERT_NE(author, nullptr);
    EXPECT_STREQ(lilv_node_as_string(author), "The Kestrune developers");
    lilv_node_free(author);
}

// A unit only where the value is in it; the bytes on their own scales carry none.
TEST(Lv2Instrument, UnitsAreDeclaredOnlyWhereTheValueIsInThem) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    const std::string unitKey = "http://lv2plug.in/ns/extensions/units#unit";
    const std::string ns = "http://lv2plug.in/ns/extensions/units#";
    const struct {
        std::string symbol;
        std::string unit;
    } cases[] = {
        {"compressor_lookahead", ns + "ms"},
        {"song_compressor_lookahead", ns + "ms"},
        {"transpose", ""},
        {"volume", ""},
        {"compressor_attackTime", ""},
        {"song_reverb_decayTime", ""},
    };
    for (const auto& c : cases) {
        // Checks first that the symbol exists, so an empty unit cannot come from a parameter that
        // is missing.
        ASSERT_GE(plugin::paramBySymbol(c.symbol), 0) << c.symbol;
        EXPECT_EQ(described(w, plugin::PARAM_URI_PREFIX + c.symbol, unitKey.c_str()), c.unit)
            << c.symbol;
    }
    LilvNode* key = lilv_new_uri(w.world, unitKey.c_str());
    // The latency port has to declare exactly one unit, and that unit must be frames.
    LilvNodes* units = lilv_port_get_value(
        w.plugin, lilv_plugin_get_port_by_index(w.plugin, plugin::LATENCY_PORT), key);
    ASSERT_EQ(units ? lilv_nodes_size(units) : 0u, 1u);
    EXPECT_EQ(lilv_node_as_uri(lilv_nodes_get_first(units)), ns + "frame");
    lilv_nodes_free(units);
    lilv_node_free(key);
}

TEST(Lv2Instrument, PlaysAtEveryHostRateAndReportsTheResamplersDelay) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    // These rates include ones below 44100 Hz, so the resampler is exercised in both directions.
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 176400.0, 192000.0}) {
        SCOPED_TRACE(rate);
        Lv2Host host(w, rate);
        ASSERT_TRUE(host.ok());
        std::vector<float> out;
        host.midi(0, {0x90, 60, 100});
        // 40 blocks of 512 frames, 20480 frames in all, with the note started at frame 0.
        for (int b = 0; b < 40; ++b) host.run(512, out);
        EXPECT_GT(peak(out), 0.01f);
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
        const float latency = host.control("latency");
        if (rate == 44100.0) {
            EXPECT_EQ(latency, 0.0f);
        } else {
            // The delay is 256 frames at 44100 Hz, scaled to the host rate and rounded down. At
            // 48000 Hz that is 278.6, which gives 278; at 22050 Hz it gives 128.
            EXPECT_EQ(latency, std::floor(256.0 * rate / 44100.0));
        }
    }
    // A host rate of zero is refused when the instance is made.
    EXPECT_FALSE(Lv2Host(w, 0.0).ok());
}

TEST(Lv2Instrument, NotesSoundAsTheEngineDrivenDirectlyBitForBit) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    for (int32_t rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        ScratchDir dir;
        Lv2Host host(w, rate);
        ASSERT_TRUE(host.ok());
        // With the engine at the host's own rate no resampler is involved, so output can be
        // compared sample for sample.
        host.setControl("playerRate", 0.0f);  // the engine at the host's rate
        Reference ref(loadBank(host, dir, BANK), rate);
        ref.skip(SETTLE_FRAMES);
        std::vector<float> fromPlugin, fromEngine;
        // The odd block sizes, including a single frame, put events and block edges in many
        // relative positions. Three quarters of a second is 33075 frames at 44100 Hz.
        play(host, ref, melody(rate), rate * 3 / 4, {1, 37, 128, 300, 64, 511, 140}, fromPlugin,
             fromEngine);
        ASSERT_EQ(fromPlugin.size(), fromEngine.size());
        EXPECT_GT(peak(fromPlugin), 0.05f);
        // `firstDifference` returns the full size when nothing differs.
        EXPECT_EQ(firstDifference(fromPlugin, fromEngine), fromPlugin.size());
    }
}

TEST(Lv2Instrument, ParameterEditsAreHeardAndStateRestoresThem) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    const int32_t rate = 48000;
    ScratchDir dir;
    Lv2Host host(w, rate);
    host.setControl("playerRate", 0.0f);
    const std::vector<uint8_t> image = loadBank(host, dir, BANK);
    Reference ref(image, rate);
    Reference untouched(image, rate);
    ref.skip(SETTLE_FRAMES);
    untouched.skip(SETTLE_FRAMES);
    const std::vector<Event> notes = {{0, {0x90, 60, 100}}, {0, {0xC1, 1}}, {0, {0x91, 55, 110}}};
    const uint64_t total = rate / 2;
    const int cutoff = findParam(patchParams(), "filter1.cutoff");
    const int gain = findParam(patchParams(), "osc1.gain");
    std::vector<float> fromPlugin, fromEngine, plain;
    // Every block is 256 frames, so 2048, 4096, 6144 and 8192 are all block starts and `atBlock`
    // sees each of them.
    play(host, ref, notes, 0, total, {256}, fromPlugin, fromEngine, [&](uint64_t pos) {
        if (pos == 2048) {
            // The plugin rounds 30.4 to 30. The reference writes the same byte into program 0.
            host.setParam(0, "filter1_cutoff", 30.4f);  // rounds to 30
            ref.patchByte(0, cutoff) = 30;
        } else if (pos == 4096) {
            // Choosing program 1 writes nothing into it; setting a parameter afterwards does.
            host.setControl("program", 1.0f);
        } else if (pos == 6144) {
            host.setParam(0, "osc1_gain", 50);
            // This edit lands on program 1, the one chosen at 4096.
            ref.patchByte(1, gain) = 50;
        } else if (pos == 8192) {
            host.setParam(0, "song_masterHighCut", 40.0f);
            ref.setGlobal("masterHighCut", 40);
        }
    });
    EXPECT_EQ(firstDifference(fromPlugin, fromEngine), fromPlugin.size());
    // `untouched` plays the same notes with no edits at all, so it shows whether the edits were
    // heard.
    for (const Event& e : notes) {
        std::vector<uint8_t> message = e.bytes;
        message.push_back(MESSAGE_END);
        untouched.engine->processMidi(message.data());
    }
    untouched.render(total, plain);
    ASSERT_EQ(plain.size(), fromPlugin.size());
    // No edit comes before frame 2048, so at least those 4096 floats must match.
    EXPECT_GE(firstDifference(fromPlugin, plain), 2u * 2048);
    // 2 × 256 floats at 4 bytes each: exactly the 256-frame block that starts at frame 2048.
    EXPECT_NE(std::memcmp(fromPlugin.data() + 2 * 2048, plain.data() + 2 * 2048, 2 * 256 * 4), 0)
        << "the cutoff change is heard from the block it arrives in";

    // A new instance restored from the saved state plays the edited bank.
    const test::SavedState saved = host.save();
    // The state carries the bank as source text under one key.
    ASSERT_EQ(saved.count(plugin::BANK_SOURCE_URI), 1u);
    Lv2Host restored(w, rate);
    restored.setControl("playerRate", 0.0f);
    ASSERT_TRUE(restored.restore(saved));
    // The three edits applied to a fresh copy of the loaded image make the bank that the restored
    // instance should play.
    Reference edited(image, rate);
    edited.patchByte(0, cutoff) = 30;
    edited.patchByte(1, gain) = 50;
    edited.setGlobal("masterHighCut", 40);
    std::vector<float> again, expected;
    // Neither side has rendered yet, so no frames are skipped. The block sizes differ from the
    // first play.
    play(restored, edited, melody(rate), rate / 2, {100, 333}, again, expected);
    EXPECT_GT(peak(again), 0.05f);
    EXPECT_EQ(firstDifference(again, expected), again.size());

    // The bank written to a file is the saved text; with a MIDI file named it builds a song that
    // carries the edited bank.
    const std::vector<uint8_t>& text = saved.at(plugin::BANK_SOURCE_URI).bytes;
    // Leaves out the saved value's last byte, which the exported file does not contain.
    std::string source(text.begin(), text.end() - 1);
    std::vector<float> ignored;
    host.exportBank(0, dir.file("exported.toml"));
    host.run(16, ignored);
    const std::vector<uint8_t> exported = test::readBytes(dir.file("exported.toml"));
    EXPECT_EQ(std::string(exported.begin(), exported.end()), source);
    // 7 is the length of "[song]\n". The MIDI line is placed directly after it.
    source.replace(source.find("[song]\n"), 7, "[song]\nmidi = \"song.mid\"\n");
    // A note on at tick 0, ended at tick 96 by a note on with velocity 0.
    dir.write("song.mid", test::midiFile({{0, {0x90, 60, 100}}, {96, {0x90, 60, 0}}}));
    const std::vector<uint8_t> song = compileSongText(source, dir.file("song.toml")).image;
    ImageLayout built;
    ASSERT_TRUE(parseImage(song.data(), song.size(), built, nullptr));
    // Compares each program's header and its modulation entries, MOD_ENTRY_BYTES apiece, as many
    // as that program's MOD_COUNT.
    for (int program = 0; program < 3; ++program) {
        const uint8_t* want =
            edited.patchMap.data() + readU32(edited.patchMap.data() + 4 * program);
        const uint8_t* got = built.patchMap + readU32(built.patchMap + 4 * program);
        EXPECT_EQ(std::memcmp(want, got,
                              PATCH_HEADER_BYTES + Patch::MOD_ENTRY_BYTES * want[Patch::MOD_COUNT]),
                  0)
            << program;
    }
    EXPECT_EQ(std::memcmp(built.globalParams, edited.globals, GLOBAL_PARAM_COUNT), 0);
    EXPECT_STREQ(built.speechTexts[0], "!hEH_lOW !wER_ld ");
}

TEST(Lv2Instrument, BadBankFileKeepsTheBankAndSaysWhy) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    ScratchDir dir;
    Lv2Host host(w, 44100);
    Reference ref(loadBank(host, dir, BANK), 44100);
    ref.skip(SETTLE_FRAMES);
    const std::string missing = dir.file("missing.song");
    const std::string garbage = dir.write("garbage.song", std::string(100, 'x'));
    const std::string badSource =
        dir.write("bad.toml", "[song]\n[[patch]]\nprogram = 0\npan = 300\n");
    std::vector<float> fromPlugin, fromEngine;
    // Each load is requested at a block start while the note plays. The reference never changes
    // its bank, so matching output shows the old bank stayed in place.
    play(host, ref, {{0, {0x90, 60, 100}}}, 0, 4096, {512}, fromPlugin, fromEngine,
         [&](uint64_t pos) {
             if (pos == 512) host.loadBank(3, missing);
             if (pos == 1024) host.loadBank(0, garbage);
             if (pos == 1536) host.loadBank(0, badSource);
         });
    EXPECT_EQ(firstDifference(fromPlugin, fromEngine), fromPlugin.size())
        << "the playing bank stays and the notes go on";
    // The log must name each file: missing, unreadable, and source with a bad value.
    EXPECT_NE(host.log.find(missing + ": cannot open"), std::string::npos) << host.log;
    EXPECT_NE(host.log.find(garbage + ":"), std::string::npos) << host.log;
    EXPECT_NE(host.log.find("bad.toml:4: value out of range: pan = 300"), std::string::npos)
        << host.log;
}

}  // namespace
}  // namespace kestrune

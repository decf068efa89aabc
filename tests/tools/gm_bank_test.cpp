// The built-in General MIDI bank: MIDI files without a manifest, drum groups on their own
// channels, the speech channel's notes moved, manifests that start from the bank, and levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "songsrc/gm_arrange.h"
#include "songsrc/param_table.h"
#include "songsrc/song_compiler.h"
#include "songsrc/song_info.h"
#include "support/pitch_probe.h"
#include "tool_fixture.h"
#include "tools/render/render.h"

namespace kestrune {
namespace {

using test::MidiEvent;
using test::ScratchDir;

SongInfo infoOf(const CompiledSong& song) {
    return describeSong(song.image.data(), song.image.size(), "song");
}

const PatchInfo& patchOf(const SongInfo& info, int program) {
    for (const PatchInfo& p : info.patches) {
        if (p.program == program) return p;
    }
    throw std::runtime_error("no patch for program " + std::to_string(program));
}

int programOf(const SongInfo& info, int channel) {
    const auto& changes = info.channels[channel].programChanges;
    return changes.empty() ? 0 : changes.front().value;
}

bool mentions(const std::vector<std::string>& warnings, const std::string& text) {
    for (const std::string& w : warnings) {
        if (w.find(text) != std::string::npos) return true;
    }
    return false;
}

// A short note on channel c at tick t.
void note(std::vector<MidiEvent>& e, uint32_t t, uint8_t c, uint8_t key, uint8_t velocity = 100) {
    e.push_back({t, {static_cast<uint8_t>(0x90 | c), key, velocity}});
    e.push_back({t + 20, {static_cast<uint8_t>(0x80 | c), key, 0}});
}

std::vector<uint8_t> sorted(std::vector<MidiEvent> e) {
    std::stable_sort(e.begin(), e.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    return test::midiFile(e);
}

TEST(GmBank, EveryProgramHasItsOwnPatch) {
    // Fourteen channels step through all 128 programs, a note after each change.
    std::vector<MidiEvent> e;
    int program = 0;
    for (uint32_t step = 0; program < 128; ++step) {
        for (uint8_t c = 0; c < 16 && program < 128; ++c) {
            if (c == GM_DRUM_CHANNEL || c == SPEECH_SONG_CHANNEL) continue;
            e.push_back(
                {step * 40, {static_cast<uint8_t>(0xC0 | c), static_cast<uint8_t>(program++)}});
            note(e, step * 40 + 1, c, 60);
        }
    }
    ScratchDir dir;
    const SongInfo info = infoOf(compileMidiWithBank(dir.write("all.mid", sorted(e))));
    std::set<std::string> distinct;
    const int transpose = findParam(patchParams(), "transpose");
    const int bendUp = findModSource("controller4"), bendDown = findModSource("controller5");
    const int pan = findParam(patchParams(), "pan"), panStream = findModSource("controller3");
    for (int p = 0; p < 128; ++p) {
        const PatchInfo& patch = patchOf(info, p);
        EXPECT_TRUE(patch.problem.empty()) << p;
        EXPECT_GE(patch.polyphony, 1) << p;
        // The bend streams move the pitch by 1/32 semitone a step, up and down alike.
        int bends = 0;
        for (const ModInfo& m : patch.mods) {
            if (m.destination != transpose) continue;
            if (m.source == bendUp && m.amount == 66) ++bends;
            if (m.source == bendDown && m.amount == 62) ++bends;
        }
        EXPECT_EQ(bends, 2) << p;
        // Pan follows controller 10 step for step, through the mirrored stream.
        for (const int cc : {0, 20, 64, 127}) {
            float v = patch.params[pan];
            for (const ModInfo& m : patch.mods) {
                if (m.destination == pan && m.source == panStream)
                    v = std::clamp(v + float(127 - cc) * float(m.amount - 64) / 64.0f, 0.0f,
                                   128.0f);
            }
            EXPECT_EQ(v, float(cc)) << p << " at " << cc;
        }
        std::vector<uint8_t> bytes = patch.params;
        for (const ModInfo& m : patch.mods)
            bytes.insert(bytes.end(), {m.source, m.amount, m.destination});
        distinct.insert(std::string(bytes.begin(), bytes.end()));
    }
    EXPECT_EQ(distinct.size(), 128u);
    EXPECT_TRUE(info.problems.empty());
}

TEST(GmBank, DrumGroupsPlayTheirKitsOnChannelsOfTheirOwn) {
    std::vector<MidiEvent> e = {{0, {0xC0, 0}}, {0, {0xC9, 25}}};
    note(e, 0, 0, 60);
    for (const uint8_t key : {36, 38, 42, 46, 49, 36}) note(e, 10 * key, GM_DRUM_CHANNEL, key);
    ScratchDir dir;
    const CompiledSong song = compileMidiWithBank(dir.write("drums.mid", sorted(e)));
    const SongInfo info = infoOf(song);

    // Kick stays on the drum channel; snare, hats and cymbals take the first free channels.
    EXPECT_EQ(info.channels[GM_DRUM_CHANNEL].noteOns, 2u);
    EXPECT_EQ(info.channels[1].noteOns, 1u);
    EXPECT_EQ(info.channels[2].noteOns, 2u) << "closed and open hat";
    EXPECT_EQ(info.channels[3].noteOns, 1u);
    std::set<int> kits;
    for (const int c : {GM_DRUM_CHANNEL, 1, 2, 3}) {
        const int program = programOf(info, c);
        EXPECT_NE(program, 0) << "channel " << c << " must not play the piano";
        EXPECT_EQ(info.channels[c].programChanges.size(), 1u);
        kits.insert(program);
    }
    EXPECT_EQ(kits.size(), 4u);
    // The kits differ from each other: the kick is a sine, the snare and hats are noise.
    const int mode = findParam(patchParams(), "osc1.mode");
    EXPECT_EQ(patchOf(info, programOf(info, GM_DRUM_CHANNEL)).params[mode], 3);
    EXPECT_EQ(patchOf(info, programOf(info, 2)).params[mode], 4);
    EXPECT_TRUE(mentions(song.warnings, "1 drum kit changes on MIDI channel 10 left out"));
}

TEST(GmBank, DrumGroupsWithoutAFreeChannelShareARelatedKit) {
    std::vector<MidiEvent> e;
    for (uint8_t c = 0; c < 15; ++c) {
        if (c != GM_DRUM_CHANNEL) note(e, 0, c, 60);
    }
    note(e, 0, GM_DRUM_CHANNEL, 36);
    note(e, 30, GM_DRUM_CHANNEL, 38);
    ScratchDir dir;
    const CompiledSong song = compileMidiWithBank(dir.write("full.mid", sorted(e)));
    const SongInfo info = infoOf(song);
    EXPECT_EQ(info.channels[GM_DRUM_CHANNEL].noteOns, 2u) << "the snare joins the kick";
    EXPECT_TRUE(mentions(song.warnings, "no free channel for the drum groups snare"));
}

TEST(GmBank, SpeechChannelNotesMoveWhenThereIsNothingToSay) {
    std::vector<MidiEvent> e = {{0, {0xCF, 40}}};
    note(e, 0, 0, 60);
    note(e, 5, 15, 72);
    ScratchDir dir;
    const std::string midi = dir.write("m.mid", sorted(e));
    const CompiledSong bare = compileMidiWithBank(midi);
    const SongInfo info = infoOf(bare);
    EXPECT_FALSE(info.hasNotes[15]);
    EXPECT_EQ(info.channels[1].noteOns, 1u);
    EXPECT_EQ(programOf(info, 1), 40);
    EXPECT_TRUE(mentions(bare.warnings, "its notes play on channel 2 instead"));

    // With speech texts the channel keeps its notes and speaks.
    const CompiledSong spoken = compileSongFile(
        dir.write("s.toml", "[song]\nmidi = \"m.mid\"\nbank = \"gm\"\nspeech = [\"!hEH_lOW \"]\n"));
    EXPECT_TRUE(infoOf(spoken).hasNotes[15]);
    EXPECT_FALSE(mentions(spoken.warnings, "channel 16"));
}

TEST(GmBank, ManifestStartsFromTheBankAndOverridesPrograms) {
    std::vector<MidiEvent> e = {{0, {0xC1, 1}}};
    note(e, 0, 0, 60);
    note(e, 0, 1, 64);
    note(e, 0, GM_DRUM_CHANNEL, 36);
    ScratchDir dir;
    const std::string midi = dir.write("m.mid", sorted(e));
    const SongInfo bank = infoOf(compileMidiWithBank(midi));
    const CompiledSong song = compileSongFile(dir.write("s.toml", R"([song]
midi = "m.mid"
bank = "gm"
channels = { 3 = 3 }
[globals]
reverb.decayTime = 20
[[patch]]
program = 0
osc1.mode = "Sine"
[[drum]]
group = "kick"
osc1.mode = "Pulse"
)"));
    const SongInfo info = infoOf(song);
    const int mode = findParam(patchParams(), "osc1.mode");
    EXPECT_EQ(patchOf(info, 0).params[mode], 3);
    EXPECT_EQ(patchOf(info, 0).mods.size(), 0u) << "an override replaces the whole patch";
    EXPECT_EQ(patchOf(info, 1).params, patchOf(bank, 1).params);
    EXPECT_EQ(patchOf(info, programOf(info, GM_DRUM_CHANNEL)).params[mode], 2);
    EXPECT_EQ(info.globals[findParam(globalParams(), "reverb.decayTime")], 20);
    EXPECT_EQ(info.globals[findParam(globalParams(), "compressor.detector")],
              bank.globals[findParam(globalParams(), "compressor.detector")])
        << "globals the manifest leaves alone come from the bank";
    // A mapped channel without notes is named with the manifest's line.
    EXPECT_TRUE(
        mentions(song.warnings, "s.toml:4: channels names MIDI channel 3, which has no notes"));
}

TEST(GmBank, ManifestBankErrorsNameTheLine) {
    ScratchDir dir;
    std::vector<MidiEvent> e;
    note(e, 0, 0, 60);
    dir.write("m.mid", sorted(e));
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[song]\nmidi = \"m.mid\"\nbank = \"xg\"\n", "s.toml:3: unknown bank \"xg\""},
        {"[song]\nmidi = \"m.mid\"\nbank = \"gm\"\ncontrollers = { 74 = 1 }\n",
         "s.toml:4: controllers cannot be mapped with bank = \"gm\""},
        {"[song]\nmidi = \"m.mid\"\nbank = \"gm\"\n[[drum]]\ngroup = \"gong\"\n",
         "s.toml:5: unknown drum group \"gong\""},
        {"[song]\nmidi = \"m.mid\"\n[[drum]]\ngroup = \"kick\"\n",
         "[[drum]] kits play only with bank = \"gm\""},
    };
    for (const auto& c : cases) {
        try {
            compileSongFile(dir.write("s.toml", c.text));
            ADD_FAILURE() << c.text;
        } catch (const std::exception& err) {
            EXPECT_NE(std::string(err.what()).find(c.message), std::string::npos) << err.what();
        }
    }
}

// Rising zero crossings per second of the left channel between from and to seconds.
double crossingRate(const std::vector<float>& left, double from, double to) {
    const size_t a = size_t(from * DEFAULT_RENDER_RATE), b = size_t(to * DEFAULT_RENDER_RATE);
    int rising = 0;
    for (size_t i = a + 1; i < b; ++i) rising += left[i - 1] < 0.0f && left[i] >= 0.0f;
    return rising / (to - from);
}

// The left channel of a song rendered for seconds.
std::vector<float> renderLeft(const CompiledSong& song, double seconds) {
    RenderOptions o;
    o.seconds = seconds;
    std::vector<float> left;
    renderSong(song.image.data(), song.image.size(), "drums", o, [&](const float* s, size_t n) {
        for (size_t i = 0; i < n; ++i) left.push_back(s[2 * i]);
    });
    return left;
}

// Note 69 of half a second, straight and then again after the bend events in e.
CompiledSong noteTwiceAroundBend(std::vector<MidiEvent> e) {
    note(e, 0, 0, 69);
    note(e, 192, 0, 69);
    for (MidiEvent& m : e) {
        if ((m.bytes[0] & 0xF0) == 0x80) m.tick += 76;  // notes of half a second
    }
    ScratchDir dir;
    return compileMidiWithBank(dir.write("bend.mid", sorted(e)));
}

TEST(GmBank, PitchBendIsHeardWithTheDefaultRange) {
    // The ocarina, near a sine: note 69 straight, then again with the bend full up.
    const CompiledSong song = noteTwiceAroundBend({{0, {0xC0, 79}}, {144, {0xE0, 127, 127}}});
    const std::vector<float> left = renderLeft(song, 1.6);
    const double straight = crossingRate(left, 0.15, 0.45);
    const double bent = crossingRate(left, 1.15, 1.45);
    EXPECT_GT(straight, 100.0) << "the note sounds";
    EXPECT_NEAR(bent / straight, std::pow(2.0, 2.0 / 12.0), 0.01) << "two semitones up";
}

double pitchHz(const std::vector<float>& left, double from, double to) {
    return test::pitchHz(left, from, to, DEFAULT_RENDER_RATE);
}

TEST(GmBank, WideBendsSoundAtTheirPitch) {
    // A range of 12 semitones (RPN 0) on the ocarina; the furthest bend of each file sets the
    // streams' step, so each file bends as far as it says. Tolerance: half the song's step
    // (5.5 cents at 7/64 semitone) and a cent of measuring.
    struct {
        const char* name;
        uint8_t lsb, msb;
        double semitones;
        int step;  // 64ths of a semitone
    } cases[] = {
        {"up 6", 0, 96, 6.0, 4},
        {"up 12", 127, 127, 12.0 * 8191 / 8192, 7},
        {"down 12", 0, 0, -12.0, 7},
        {"down 3", 0, 48, -3.0, 2},  // within the bank's own reach: its patches as they are
    };
    for (const auto& c : cases) {
        const CompiledSong song = noteTwiceAroundBend({{0, {0xC0, 79}},
                                                       {0, {0xB0, 101, 0}},
                                                       {0, {0xB0, 100, 0}},
                                                       {0, {0xB0, 6, 12}},
                                                       {144, {0xE0, c.lsb, c.msb}}});
        const int transpose = findParam(patchParams(), "transpose");
        const SongInfo info = infoOf(song);  // held: the patch is a reference into it
        for (const ModInfo& m : patchOf(info, 79).mods) {
            if (m.destination != transpose) continue;
            if (m.source == findModSource("controller4")) {
                EXPECT_EQ(m.amount, 64 + c.step) << c.name;
            } else if (m.source == findModSource("controller5")) {
                EXPECT_EQ(m.amount, 64 - c.step) << c.name;
            }
        }
        const std::vector<float> left = renderLeft(song, 1.6);
        const double straight = pitchHz(left, 0.15, 0.45);
        const double cents = 1200.0 * std::log2(pitchHz(left, 1.15, 1.45) / straight);
        EXPECT_NEAR(straight, 440.0, 440.0 * 0.01) << c.name;
        EXPECT_NEAR(cents, c.semitones * 100.0, 6.5) << c.name;
    }
}

double rms(const std::vector<float>& x, double from, double to) {
    const size_t a = size_t(from * DEFAULT_RENDER_RATE), b = size_t(to * DEFAULT_RENDER_RATE);
    double sum = 0.0;
    for (size_t i = a; i < b; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(b - a));
}

TEST(GmBank, ControllerNinetyThreeSendsToAChorus) {
    // The ocarina (near a sine) holds note 69 for 1.67 s at the centre, its reverb send off, so
    // that only the chorus can part the sides or make the level beat.
    auto render = [](std::vector<MidiEvent> e) {
        e.insert(e.end(),
                 {{0, {0xC0, 79}}, {0, {0xB0, 91, 0}}, {0, {0x90, 69, 100}}, {320, {0x80, 69, 0}}});
        ScratchDir dir;
        const CompiledSong song = compileMidiWithBank(dir.write("chorus.mid", sorted(e)));
        RenderOptions o;
        o.seconds = 1.6;
        std::vector<float> left, right;
        renderSong(song.image.data(), song.image.size(), "chorus", o,
                   [&](const float* x, size_t n) {
                       for (size_t i = 0; i < n; ++i) {
                           left.push_back(x[2 * i]);
                           right.push_back(x[2 * i + 1]);
                       }
                   });
        return std::pair{left, right};
    };
    // Level in 50 ms windows over the held part: the largest over the smallest, in dB.
    auto beating = [](const std::vector<float>& x) {
        double lo = 1e9, hi = 0.0;
        for (double t = 0.3; t < 1.5; t += 0.05) {
            lo = std::min(lo, rms(x, t, t + 0.05));
            hi = std::max(hi, rms(x, t, t + 0.05));
        }
        return 20.0 * std::log10(hi / lo);
    };
    auto sidesApart = [](const std::pair<std::vector<float>, std::vector<float>>& s) {
        std::vector<float> d(s.first.size());
        for (size_t i = 0; i < d.size(); ++i) d[i] = s.first[i] - s.second[i];
        return rms(d, 0.3, 1.5) / rms(s.first, 0.3, 1.5);
    };
    const auto absent = render({});
    const auto off = render({{0, {0xB0, 93, 0}}});
    const auto full = render({{0, {0xB0, 93, 127}}});
    EXPECT_TRUE(absent == off) << "the chorus send starts at 0";
    EXPECT_GT(rms(off.first, 0.3, 1.5), 0.01);
    EXPECT_LT(sidesApart(off), 1e-3) << "a centred note without chorus or reverb is mono";
    EXPECT_LT(beating(off.first), 0.5);
    // The delayed copy, swept against the dry note, beats with it and differs between the sides.
    EXPECT_GT(sidesApart(full), 0.2);
    EXPECT_GT(beating(full.first), 3.0);
}

TEST(GmBank, EveryDrumNoteSounds) {
    // Notes 35 to 81 half a second apart: the kits shape their notes through clamped note
    // entries, which must leave none of them silent or out of range.
    std::vector<MidiEvent> e;
    for (uint8_t key = 35; key <= 81; ++key) note(e, (key - 35) * 96u, GM_DRUM_CHANNEL, key);
    ScratchDir dir;
    const CompiledSong song = compileMidiWithBank(dir.write("kit.mid", sorted(e)));
    const std::vector<float> left = renderLeft(song, 47 * 0.5);
    for (const float v : left) ASSERT_TRUE(std::isfinite(v));
    for (int key = 35; key <= 81; ++key) {
        const double at = (key - 35) * 0.5;
        EXPECT_GT(rms(left, at, at + 0.1), 1e-3) << "drum note " << key;
    }
}

TEST(GmBank, AClosedHatCutsAnOpenOne) {
    // The open hat (46) rings near a second; a closed hat (42) a tenth of a second later ends it.
    ScratchDir dir;
    std::vector<MidiEvent> open;
    note(open, 0, GM_DRUM_CHANNEL, 46);
    std::vector<MidiEvent> cut = open;
    note(cut, 19, GM_DRUM_CHANNEL, 42);
    const std::vector<float> ringing =
        renderLeft(compileMidiWithBank(dir.write("o.mid", sorted(open))), 1.0);
    const std::vector<float> choked =
        renderLeft(compileMidiWithBank(dir.write("c.mid", sorted(cut))), 1.0);
    // Against its own onset, so that the kit's level does not decide it.
    EXPECT_GT(rms(ringing, 0.5, 0.7), 0.05 * rms(ringing, 0.0, 0.1)) << "the open hat still rings";
    EXPECT_LT(rms(choked, 0.5, 0.7), 0.3 * rms(ringing, 0.5, 0.7));
}

TEST(GmBank, ALoudDenseArrangementDoesNotClip) {
    // Fifteen channels at full volume and expression hammer chords at velocity 127.
    std::vector<MidiEvent> e;
    const uint8_t programs[] = {0, 16, 19, 24, 30, 33, 38, 48, 50, 61, 62, 81, 90, 0, 66};
    for (uint8_t c = 0; c < 15; ++c) {
        e.push_back({0, {static_cast<uint8_t>(0xB0 | c), 7, 127}});
        e.push_back({0, {static_cast<uint8_t>(0xB0 | c), 11, 127}});
        if (c != GM_DRUM_CHANNEL) e.push_back({0, {static_cast<uint8_t>(0xC0 | c), programs[c]}});
    }
    for (uint32_t beat = 0; beat < 8; ++beat) {
        for (uint8_t c = 0; c < 15; ++c) {
            if (c == GM_DRUM_CHANNEL) {
                for (const uint8_t k : {36, 38, 42, 49}) note(e, beat * 48, c, k, 127);
            } else {
                for (const uint8_t k : {48, 55, 60, 64}) note(e, beat * 48, c, k, 127);
            }
        }
    }
    ScratchDir dir;
    const CompiledSong song = compileMidiWithBank(dir.write("loud.mid", sorted(e)));
    RenderOptions o;
    o.seconds = 4.0;
    const RenderStats s =
        renderSong(song.image.data(), song.image.size(), "loud", o, [](const float*, size_t) {});
    EXPECT_EQ(s.clippedSamples, 0u);
    EXPECT_LT(s.truePeakDb, -1.0);
    EXPECT_GT(s.loudnessLufs, -20.0) << "and it is not silent either";
}

}  // namespace
}  // namespace kestrune

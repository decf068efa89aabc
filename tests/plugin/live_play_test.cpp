// The instrument as a DAW drives it: live MIDI against a song rendered from the same MIDI, and the
// transport restarting the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "plugin/lv2_host.h"
#include "plugin/port_layout.h"
#include "song/song_player.h"
#include "songsrc/song_compiler.h"
#include "support/pitch_probe.h"
#include "tools/tool_fixture.h"

namespace kestrune {
namespace {

using test::firstDifference;
using test::Lv2Host;
using test::Lv2World;
using test::MidiEvent;
using test::peak;
using test::ScratchDir;

constexpr int32_t RATE = 44100;

// The bank as the host saves it.
std::string bankText(Lv2Host& host) {
    const std::vector<uint8_t> bytes = host.save().at(plugin::BANK_SOURCE_URI).bytes;
    return std::string(bytes.begin(), bytes.end());
}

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
    player->engine().fixSeed(DEFAULT_SEED);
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
        {0, {0x91, 55, 90}},   {0, {0xB0, 64, 127}},    // sustain down: the release below is held
        {48, {0x80, 60, 0}},   {48, {0xB1, 11, 70}},    // expression
        {72, {0xB0, 10, 20}},                           // pan left
        {96, {0xB0, 7, 60}},                            // volume
        {120, {0xB0, 64, 0}},                           // sustain up: the piano's note ends here
        {144, {0xB1, 1, 90}},  {144, {0xB1, 93, 127}},  // modulation wheel, chorus send
        {168, {0xB1, 123, 0}},                          // all notes off
        {192, {0x90, 62, 80}}, {216, {0xB0, 120, 0}},   // all sound off
        {240, {0x80, 62, 0}},  {240, {0xB1, 11, 127}},
    };
    expectLiveAsSong(events);
}

TEST(Lv2LivePlay, BendsPressureAndReverbPlayAsTheSongOfTheSameMidi) {
    const std::vector<MidiEvent> events = {
        {0, {0x90, 60, 100}},  {0, {0xB0, 101, 0}},  // RPN 0: a bend range of 3 semitones
        {0, {0xB0, 100, 0}},   {0, {0xB0, 6, 3}},      {24, {0xE0, 0, 96}},  // half up
        {48, {0xB0, 1, 30}},   {72, {0xD0, 90}},        // pressure above the wheel
        {96, {0xB0, 91, 100}},                          // reverb send
        {108, {0xB0, 93, 60}}, {108, {0xB0, 10, 100}},  // chorus send, pan right
        {120, {0xC0, 5}},                               // the streams are sent again
        {144, {0xE0, 0, 32}},                           // half down
        {168, {0xB0, 121, 0}},                          // reset: centre, wheel and pressure off
        {192, {0x80, 60, 0}},
    };
    expectLiveAsSong(events);
}

TEST(Lv2LivePlay, TheDrumChannelPlaysTheKitsOnFreeChannelsAsTheSongSplitsThem) {
    const std::vector<MidiEvent> events = {
        {0, {0x90, 60, 100}},                         // the piano keeps channel 1
        {0, {0x99, 36, 110}},                         // kick: the drum channel itself
        {24, {0x99, 38, 100}}, {24, {0xB9, 7, 90}},   // snare: the first free channel
        {48, {0x99, 42, 90}},  {48, {0x89, 36, 0}},   // hats: the next one
        {72, {0xB9, 10, 30}},  {72, {0xB9, 93, 80}},  // pan and chorus reach every kit's channel
        {84, {0xE9, 0, 80}},                          // and so does a bend
        {96, {0x99, 36, 120}}, {120, {0x80, 60, 0}},
    };
    expectLiveAsSong(events);
}

TEST(Lv2LivePlay, BendsWithinTheDefaultRangePlayAsTheSongOfTheSameMidi) {
    // Two semitones either way: the step the bank's patches come with, as before ranges widened.
    const std::vector<MidiEvent> events = {
        {0, {0xC0, 79}},    {0, {0x90, 69, 100}}, {24, {0xE0, 127, 127}},
        {72, {0xE0, 0, 0}}, {120, {0xE0, 0, 80}}, {168, {0x80, 69, 0}},
    };
    expectLiveAsSong(events);
}

// The left channel of events played live for `seconds`.
std::vector<float> liveLeft(Lv2Host& host,
                            const std::vector<std::pair<uint64_t, MidiEvent>>& events,
                            double seconds) {
    const std::vector<float> both = playLive(host, events, uint64_t(seconds * RATE), 256);
    std::vector<float> left(both.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = both[2 * i];
    return left;
}

// Cents between the pitch of `left` over two spans of seconds.
double centsBetween(const std::vector<float>& left, double a0, double a1, double b0, double b1) {
    return 1200.0 *
           std::log2(test::pitchHz(left, b0, b1, RATE) / test::pitchHz(left, a0, a1, RATE));
}

// RPN 0 on a channel: a bend range of `semitones`.
std::vector<std::pair<uint64_t, MidiEvent>> bendRange(int channel, uint8_t semitones) {
    const auto cc = static_cast<uint8_t>(0xB0 | channel);
    return {{0, {0, {cc, 101, 0}}}, {0, {0, {cc, 100, 0}}}, {0, {0, {cc, 6, semitones}}}};
}

TEST(Lv2LivePlay, BendsReachTheRangeTheHostSets) {
    // The ocarina (near a sine) holds note 69; the bend moves at 0.6 s. Tolerance: half the step
    // the widest range takes (7/64 semitone at 12, 13/64 at 24) and a cent of measuring.
    struct {
        const char* name;
        uint8_t range, lsb, msb;
        double semitones, tolerance;
    } cases[] = {
        {"up 12", 12, 127, 127, 12.0 * 8191 / 8192, 5.5 + 1.0},
        {"down 12", 12, 0, 0, -12.0, 5.5 + 1.0},
        {"down 24", 24, 0, 0, -24.0, 10.2 + 1.0},
        {"up 2", 2, 127, 127, 2.0 * 8191 / 8192, 1.6 + 1.0},
    };
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lv2Host host(w, RATE);
        auto events = bendRange(0, c.range);
        events.push_back({0, {0, {0xC0, 79}}});
        events.push_back({0, {0, {0x90, 69, 100}}});
        events.push_back({uint64_t(0.6 * RATE), {0, {0xE0, c.lsb, c.msb}}});
        const std::vector<float> left = liveLeft(host, events, 1.4);
        EXPECT_NEAR(test::pitchHz(left, 0.15, 0.55, RATE), 440.0, 440.0 * 0.01);
        EXPECT_NEAR(centsBetween(left, 0.15, 0.55, 0.9, 1.3), c.semitones * 100.0, c.tolerance);
    }
}

TEST(Lv2LivePlay, AWiderRangeElsewhereKeepsAHeldBendWhereItWas) {
    // Channel 1 bends two semitones up and holds; at 0.6 s channel 2 widens its range to 12,
    // which coarsens every channel's step to 7/64 semitone: the held note moves by less than
    // half of that (measured with a cent to spare), not to seven semitones with the old streams.
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    Lv2Host host(w, RATE);
    std::vector<float> ignored;
    host.run(64, ignored);
    const std::string before = bankText(host);
    std::vector<std::pair<uint64_t, MidiEvent>> events = {
        {0, {0, {0xC0, 79}}}, {0, {0, {0x90, 69, 100}}}, {0, {0, {0xE0, 127, 127}}}};
    for (auto e : bendRange(1, 12)) events.push_back({uint64_t(0.6 * RATE), e.second});
    const std::vector<float> left = liveLeft(host, events, 1.2);
    EXPECT_NEAR(test::pitchHz(left, 0.15, 0.55, RATE), 440.0 * std::pow(2.0, 2.0 / 12), 4.0);
    EXPECT_NEAR(centsBetween(left, 0.15, 0.55, 0.75, 1.15), 0.0, 5.5 + 1.0);
    // The widened step is live play's: the bank the host saves keeps its own.
    EXPECT_TRUE(bankText(host) == before);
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

}  // namespace
}  // namespace kestrune

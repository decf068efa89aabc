// Tests of the sequencer: what reaches the engine, when, and how the output is shaped.
#include "song/song_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "song_fixture.h"

namespace kestrune {
namespace {

using test::baseSong;
using test::buildOrFail;

// Writes the engine calls as text: "m[c0 05 90 3c 64]" for a message buffer
// (without its end byte), "r200" for a render of 200 frames.
struct Recorder : EngineObserver {
    std::string log;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint8_t> globals;

    void onGlobals(const uint8_t* g) override { globals.assign(g, g + GLOBAL_PARAM_COUNT); }
    void onMidi(const uint8_t* bytes) override {
        std::vector<uint8_t> b;
        while (*bytes != MESSAGE_END) b.push_back(*bytes++);
        log += "m[";
        for (size_t i = 0; i < b.size(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", b[i]);
            log += hex;
        }
        log += "] ";
        buffers.push_back(b);
    }
    void onRender(const float*, int32_t frames, bool) override {
        char text[16];
        std::snprintf(text, sizeof text, "r%d ", int(frames));
        log += text;
    }
};

// 441 ticks per quarter at 1000000 microseconds per quarter: 100 samples per tick at 44100 Hz.
SongDescription hundredSamplesPerTick() {
    SongDescription song = baseSong();
    song.ticksPerQuarter = 441;
    song.tempo = {{0, 1000000}};
    return song;
}

struct PlayerTest : ::testing::Test {
    std::unique_ptr<SongPlayer> player = std::make_unique<SongPlayer>(1000);
    Recorder recorder;
    std::vector<uint8_t> image;
    std::vector<float> buffer;

    void open(const SongDescription& song, uint32_t rate = 44100) {
        image = buildOrFail(song);
        ImageError error{};
        ASSERT_TRUE(player->open(image.data(), image.size(), rate, &error));
        player->observer = &recorder;
    }
    void render(int32_t frames, bool add = false) {
        buffer.assign(size_t(frames) * 2, 0.0f);
        player->render(buffer.data(), frames, add);
    }
};

TEST_F(PlayerTest, FirstRenderSendsTickZeroBeforeAnySample) {
    SongDescription song = hundredSamplesPerTick();
    song.patches.assign(6, makePlainPatch());
    ChannelEvents& c0 = song.channels[0];
    c0.programs = {{0, 5}};
    c0.notes = {{0, 60, 100}, {0, 64, 100}, {1, 60, 0}};
    song.channels[1].programs = {{0, 0}};
    song.channels[1].notes = {{1, 48, 90}};
    open(song);
    player->play(0);
    EXPECT_EQ(recorder.log, "");
    render(150);
    // Program and notes of one channel and tick: both status bytes, one for the two notes.
    EXPECT_EQ(recorder.log, "m[c0 05 90 3c 64 40 64 c1 00] r100 m[90 3c 00 91 30 5a] r50 ");
    EXPECT_EQ(player->playState(), PlayState::Ended);
}

TEST_F(PlayerTest, BlockIsSplitAtEventsAndSameTickControllersTakeTwoPasses) {
    SongDescription song = hundredSamplesPerTick();
    ChannelEvents& c0 = song.channels[0];
    c0.notes = {{0, 60, 100}, {2, 60, 0}, {3, 64, 100}};
    c0.controllers[0] = {{2, 10}, {2, 20}};
    open(song);
    player->play(0);
    render(1000);
    // The second controller event comes zero samples later: no render call between.
    EXPECT_EQ(recorder.log,
              "m[90 3c 64] r200 m[b0 01 0a 90 3c 00] m[b0 01 14] r100 m[90 40 64] r700 ");
    EXPECT_EQ(player->playState(), PlayState::Ended);
    recorder.log.clear();
    render(64);
    EXPECT_EQ(recorder.log, "r64 ");
}

TEST_F(PlayerTest, TimingEntryChangesTheIntervalThatStartsAtItsTick) {
    SongDescription song = hundredSamplesPerTick();
    song.tempo.push_back({2, 2000000});
    song.channels[0].notes = {{0, 60, 100}, {3, 60, 0}, {4, 62, 100}};
    open(song);
    player->play(0);
    render(1000);
    EXPECT_EQ(recorder.log, "m[90 3c 64] r200 m[] r200 m[90 3c 00] r200 m[90 3e 64] r400 ");
}

// A tempo entry keeps the song's pace at a rate that is no whole multiple of 100 Hz: at
// 22050 Hz three ticks of 100 samples at 44100 Hz are 150 (they were 149, the rate's half
// hertz lost).
TEST_F(PlayerTest, TimingEntryKeepsThePaceAtEveryRate) {
    SongDescription song = hundredSamplesPerTick();
    song.channels[0].notes = {{0, 60, 100}, {3, 60, 0}};
    open(song, 22050);
    player->play(0);
    render(200);
    EXPECT_EQ(recorder.log, "m[90 3c 64] r150 m[90 3c 00] r50 ");
}

TEST_F(PlayerTest, SeekSendsEarlierMessagesWithoutRenderingAndStartsAtTheTarget) {
    SongDescription song = hundredSamplesPerTick();
    song.channels[0].notes = {{0, 60, 100}, {2, 61, 100}, {4, 62, 100}, {6, 63, 100}};
    open(song);
    player->play(10);  // 441 samples: 41 samples past tick 4
    EXPECT_EQ(recorder.log, "m[90 3c 64] m[90 3d 64] m[90 3e 64] ");
    recorder.log.clear();
    render(300);
    EXPECT_EQ(recorder.log, "r159 m[90 3f 64] r141 ");
}

TEST_F(PlayerTest, SeekPastTheEndEndsTheSong) {
    SongDescription song = hundredSamplesPerTick();
    song.channels[0].notes = {{0, 60, 100}, {2, 60, 0}};
    open(song);
    player->play(60000);
    EXPECT_EQ(recorder.log, "m[90 3c 64] m[90 3c 00] ");
    EXPECT_EQ(player->playState(), PlayState::Ended);
}

TEST_F(PlayerTest, CrowdedTickIsSplitIntoSeveralBuffers) {
    SongDescription song = hundredSamplesPerTick();
    for (int i = 0; i < 2500; ++i) song.channels[3].notes.push_back({5, uint8_t(i % 128), 1});
    open(song);
    player->play(0);
    render(600);
    size_t pairs = 0;
    for (const auto& b : recorder.buffers) {
        EXPECT_LT(b.size(), MESSAGE_BUFFER_BYTES);
        if (b.empty()) continue;
        EXPECT_EQ(b[0], 0x93);  // each buffer states its status again
        pairs += (b.size() - 1) / 2;
    }
    EXPECT_EQ(pairs, 2500u);
    EXPECT_GT(recorder.buffers.size(), 2u);
    // Tick 0 (the tempo entry), 500 samples, the crowded tick, the rest: two render calls.
    EXPECT_EQ(recorder.log.rfind("m[] r500 m[93", 0), 0u);
    EXPECT_EQ(std::count(recorder.log.begin(), recorder.log.end(), 'r'), 2);
    EXPECT_EQ(recorder.log.substr(recorder.log.size() - 7), "] r100 ");
}

TEST_F(PlayerTest, FadeRampsToSilenceOverOneSecondThenStops) {
    SongDescription song = hundredSamplesPerTick();
    song.channels[0].notes = {{100000, 60, 100}};  // nothing sounds meanwhile
    open(song);
    player->play(0);
    player->stop(1000);
    const int32_t frames = 44300;
    buffer.assign(size_t(frames) * 2, 1.0f);
    player->render(buffer.data(), frames, true);
    for (int32_t i = 0; i < 44100; i += 4410) {
        EXPECT_NEAR(buffer[2 * size_t(i)], 1.0f - float(i) / 44100.0f, 1e-3f) << i;
        EXPECT_NEAR(buffer[2 * size_t(i) + 1], 1.0f - float(i) / 44100.0f, 1e-3f) << i;
    }
    // The volume steps down by a rounded 1/44100, so it reaches 0 within a few dozen frames of
    // 44100.
    int32_t silentFrom = 0;
    while (silentFrom < frames && buffer[2 * size_t(silentFrom)] != 0.0f) ++silentFrom;
    EXPECT_NEAR(silentFrom, 44100, 50);
    for (int32_t i = silentFrom; i < frames; ++i) ASSERT_EQ(buffer[2 * size_t(i) + 1], 0.0f) << i;
    EXPECT_EQ(player->playState(), PlayState::Stopped);
    // A faded player scales whatever it is asked to add to until the next play.
    buffer.assign(200, 1.0f);
    player->render(buffer.data(), 100, true);
    EXPECT_EQ(buffer, std::vector<float>(200, 0.0f));
}

TEST_F(PlayerTest, StoppedPlayerLeavesAddedBufferAloneAndClearsOtherwise) {
    open(hundredSamplesPerTick());
    buffer.assign(64, 0.5f);
    player->render(buffer.data(), 32, true);
    EXPECT_EQ(buffer, std::vector<float>(64, 0.5f));
    player->render(buffer.data(), 32, false);
    EXPECT_EQ(buffer, std::vector<float>(64, 0.0f));
    EXPECT_EQ(recorder.log, "");
}

TEST_F(PlayerTest, RejectedImageLeavesPlayerClosedAndSilent) {
    std::vector<uint8_t> bad = buildOrFail(baseSong());
    ASSERT_FALSE(bad.empty());
    bad.pop_back();
    player->observer = &recorder;
    ImageError error{};
    EXPECT_FALSE(player->open(bad.data(), bad.size(), 44100, &error));
    EXPECT_EQ(error.fault, ImageFault::Truncated);
    EXPECT_FALSE(player->isOpen());
    player->play(0);
    buffer.assign(64, 0.5f);
    player->render(buffer.data(), 32, false);
    EXPECT_EQ(buffer, std::vector<float>(64, 0.0f));
    EXPECT_EQ(recorder.log, "");
}

TEST_F(PlayerTest, ShortGlobalParamsArePaddedWithZeros) {
    SongDescription song = baseSong();
    song.globalParams = {1, 2, 3};
    image = buildOrFail(song);
    player->observer = &recorder;
    ASSERT_TRUE(player->open(image.data(), image.size(), 44100));
    std::vector<uint8_t> expected(GLOBAL_PARAM_COUNT, 0);
    expected[0] = 1;
    expected[1] = 2;
    expected[2] = 3;
    EXPECT_EQ(recorder.globals, expected);
}

TEST(SongPlayerTicks, RemainderCarriesOnlyOn32BitOverflow) {
    auto player = std::make_unique<SongPlayer>(1000);
    struct Case {
        uint32_t interval, tempoFactor, divisor, remainderBefore, expected, remainderAfter;
    };
    const Case cases[] = {
        {3, 100, 7, 0, 42, 6},                           // 300 / 7 = 42 r 6
        {3, 100, 7, 5, 42, 11},                          // reaching the divisor carries nothing
        {3, 100, 7, 0xFFFFFFFBu, 43, 1},                 // wrapping past 2^32 carries one
        {1000, 220500000u, 1280000, 0, 172265, 800000},  // 128 per quarter, 120 bpm
        {70000, 4294967295u, 1280000, 0, 234881023, 1210000},  // 64-bit product
    };
    for (const Case& c : cases) {
        player->currentTick = 10;
        player->nextTick = 10 + c.interval;
        player->tempoFactor = c.tempoFactor;
        player->tickDivisor = c.divisor;
        player->sampleRemainder = c.remainderBefore;
        EXPECT_EQ(player->ticksToSamples(), c.expected) << c.interval;
        EXPECT_EQ(player->sampleRemainder, c.remainderAfter) << c.interval;
    }
}

}  // namespace
}  // namespace kestrune

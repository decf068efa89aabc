/*
 * Tests SoundOutput against a fake PCM device whose play cursor the test sets by hand, with a
 * render callback that writes a numbered ramp so each written region shows which samples it got.
 * SetUp inits the output on the fake device; each pass then reads the cursor, renders behind it
 * and writes the result, and each write moves the cursor back by the frames it took. The cases
 * cover the refill threshold, wraparound, 16-bit conversion, volume, position, recovery, repeated
 * close and the feeder thread.
 */
#include "audio/sound_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/pcm_convert.h"

namespace kestrune {
namespace {

// A device whose play cursor the test moves by hand.
struct FakeDevice : PcmDevice {
    uint32_t grant = STREAM_BUFFER_FRAMES;
    int32_t playedFrames = 0;
    // Nonzero makes the next played() return this code instead of the cursor, once.
    int32_t failNextPlayed = 0;  // error code to report once
    int recovered = 0;
    bool started = false;
    std::vector<std::vector<int16_t>> regions;

    uint32_t open(uint32_t, const char**) override { return grant; }
    bool start() override { return started = true; }
    int32_t played() override {
        if (failNextPlayed) {
            int32_t e = failNextPlayed;
            failNextPlayed = 0;
            return e;
        }
        return playedFrames;
    }
    bool write(const int16_t* frames, uint32_t count) override {
        // Frames are stereo, so count frames hold count * 2 samples.
        regions.emplace_back(frames, frames + count * 2);
        playedFrames -= static_cast<int32_t>(count);
        return true;
    }
    bool recover(int32_t) override {
        ++recovered;
        playedFrames = 0;
        return true;
    }
    void close() override {}
};

// Writes a ramp so the test can see which frames went where.
struct Counter {
    float next = 0.0f;
    int calls = 0;
    std::vector<int32_t> counts;
    static void render(void* user, float* buffer, int32_t frames) {
        auto* self = static_cast<Counter*>(user);
        ++self->calls;
        self->counts.push_back(frames);
        for (int32_t i = 0; i < frames * 2; ++i) {
            // Counts 1 to 30000, then wraps to 0; divided by 32768, each value turns back into
            // itself at a 32768 scale, staying below the 32600 clamp.
            self->next = self->next >= 30000.0f ? 0.0f : self->next + 1.0f;
            buffer[i] = self->next / 32768.0f;
        }
    }
};

struct SoundOutputTest : ::testing::Test {
    FakeDevice device;
    Counter counter;
    std::unique_ptr<SoundOutput> out = std::make_unique<SoundOutput>();
    void SetUp() override { ASSERT_TRUE(out->init(&Counter::render, &counter, &device, false)); }
};

TEST_F(SoundOutputTest, LessThanEightFramesPlayedRendersNothing) {
    // Seven played frames render nothing; 13 render 8.
    device.playedFrames = 7;  // 28 bytes
    out->pass();
    EXPECT_EQ(counter.calls, 0);
    device.playedFrames = 13;
    out->pass();
    ASSERT_EQ(counter.counts, std::vector<int32_t>{8});
}

TEST_F(SoundOutputTest, WrappingRefillWritesTwoRegionsInOrder) {
    // The first pass refills all but the ring's last 104 frames, so 304 played frames then wrap:
    // 104 up to the ring's end, then 200 from its start.
    device.playedFrames = STREAM_BUFFER_FRAMES - 104;
    out->pass();
    device.playedFrames = 304;
    out->pass();
    ASSERT_EQ(device.regions.size(), 3u);
    EXPECT_EQ(device.regions[1].size(), 104u * 2);
    EXPECT_EQ(device.regions[2].size(), 200u * 2);
    // The second pass's samples continue the first region's ramp into the second.
    EXPECT_EQ(device.regions[2].front(), device.regions[1].back() + 1);
}

TEST(PcmConvert, ClampsAtTheLimitAndRoundsToEven) {
    const struct {
        float in;
        int16_t out;
    } cases[] = {{1.0f, 32600},        {-1.0f, -32600},       {2.5f / 32768.0f, 2},
                 {3.5f / 32768.0f, 4}, {-0.5f / 32768.0f, 0}, {0.99f, 32440}};
    for (auto c : cases) EXPECT_EQ(toPcm16(c.in, 32768.0f), c.out) << c.in;
}

TEST_F(SoundOutputTest, SetVolumeHalvesTheScale) {
    out->setVolume(0.5f);
    EXPECT_EQ(out->outputScale(), 16384.0f);
}

TEST_F(SoundOutputTest, PositionIsNegativeUntilRenderedAudioIsHeard) {
    device.playedFrames = 0;
    EXPECT_EQ(out->position(), -65536);
    device.playedFrames = 1000;
    // Position counts bytes: 1000 played frames add 4000, four bytes per stereo 16-bit frame.
    EXPECT_EQ(out->position(), -65536 + 4000);
    out->pass();  // refills the 1000 frames: total becomes -65536 + 4000
    device.playedFrames = 10;
    EXPECT_EQ(out->position(), -65536 + 4000 + 40);
    // A cursor 16384 bytes or more past the refill is implausible.
    device.playedFrames = 4096;
    EXPECT_EQ(out->position(), -65536 + 4000 + 40);
}

TEST_F(SoundOutputTest, LostDeviceIsRecoveredAndPassRetried) {
    // The error is reported once; pass recovers, which resets the cursor to 0, so the retried pass
    // finds nothing to refill.
    device.failNextPlayed = -32;  // broken pipe
    device.playedFrames = 64;
    out->pass();
    EXPECT_EQ(device.recovered, 1);
    EXPECT_EQ(out->recoveries(), 1u);
    EXPECT_EQ(counter.calls, 0);  // after recovery the ring is full of silence
    device.playedFrames = 64;
    out->pass();
    EXPECT_EQ(counter.calls, 1);
}

TEST(SoundOutput, CloseAfterFailedInitAndTwiceIsHarmless) {
    // open grants no frames and gives an error text, which init's failure keeps for lastError.
    struct Refusing : FakeDevice {
        uint32_t open(uint32_t, const char** error) override {
            *error = "no device here";
            return 0;
        }
    } device;
    auto out = std::make_unique<SoundOutput>();
    EXPECT_FALSE(out->init(&Counter::render, nullptr, &device, true));
    EXPECT_STREQ(out->lastError(), "no device here");
    out->close();
    out->close();
}

TEST(SoundOutput, FeederThreadRefillsWhenKickedAndStopsOnClose) {
    FakeDevice device;
    Counter counter;
    auto out = std::make_unique<SoundOutput>();
    ASSERT_TRUE(out->init(&Counter::render, &counter, &device, true));
    out->lock();
    // The cursor is moved under the output's lock, which the feeder thread also takes; kick wakes
    // it, and the loop polls up to 200 times 5 ms for its first render.
    device.playedFrames = 512;
    out->unlock();
    out->kick();
    for (int i = 0; i < 200; ++i) {
        out->lock();
        int calls = counter.calls;
        out->unlock();
        if (calls > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    out->close();
    EXPECT_EQ(counter.counts.front(), 512);
}

}  // namespace
}  // namespace kestrune

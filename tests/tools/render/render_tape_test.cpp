// A recorded render replayed with a gain gives the samples of a fresh render with that gain.
#include "tools/render/render_tape.h"

#include <gtest/gtest.h>

#include <vector>

#include "data/embedded_song.h"
#include "tools/render/render.h"

namespace kestrune {
namespace {

struct Rendered {
    std::vector<float> samples;
    RenderStats stats;
};

Rendered render(const RenderOptions& o) {
    Rendered r;
    r.stats = renderSong(
        EMBEDDED_SONG, EMBEDDED_SONG_SIZE, "embedded", o,
        [&](const float* s, size_t n) { r.samples.insert(r.samples.end(), s, s + 2 * n); });
    return r;
}

TEST(RenderTape, ReplayWithAGainEqualsAFreshRender) {
    RenderOptions base;
    base.startMs = 199000;  // the song's last seconds and its tail
    const struct {
        float gain;
        double seconds;  // 0: until the song has ended and fallen silent
        uint64_t tapeFrames;
    } cases[] = {
        {0.5f, 0.0, RenderTape::DEFAULT_MAX_FRAMES},
        {1.0f, 0.0, RenderTape::DEFAULT_MAX_FRAMES},
        {40.0f, 0.0, RenderTape::DEFAULT_MAX_FRAMES},  // a louder tail ends later than the tape
        {40.0f, 3.3, RenderTape::DEFAULT_MAX_FRAMES},
        {40.0f, 0.0, 44100},  // too long to keep: the replay renders afresh
    };
    for (const auto& c : cases) {
        RenderOptions fresh = base;
        fresh.seconds = c.seconds;
        fresh.gain = c.gain;
        const Rendered expected = render(fresh);

        RenderTape tape(c.tapeFrames);
        RenderOptions record = fresh;
        record.gain = 1.0f;
        record.tape = &tape;
        const Rendered recorded = render(record);
        EXPECT_EQ(tape.replays(), c.tapeFrames != 44100);
        if (tape.replays()) {
            EXPECT_EQ(tape.frames(), recorded.stats.frames);
        }
        tape.rewind();
        RenderOptions replay = fresh;
        replay.tape = &tape;
        const Rendered replayed = render(replay);

        EXPECT_EQ(replayed.samples, expected.samples) << "gain " << c.gain;
        EXPECT_EQ(replayed.stats.frames, expected.stats.frames) << "gain " << c.gain;
        EXPECT_EQ(replayed.stats.truePeakDb, expected.stats.truePeakDb) << "gain " << c.gain;
        EXPECT_EQ(replayed.stats.loudnessLufs, expected.stats.loudnessLufs) << "gain " << c.gain;
        EXPECT_EQ(replayed.stats.clippedSamples, expected.stats.clippedSamples) << c.gain;
        EXPECT_EQ(replayed.stats.nonFiniteFrames, expected.stats.nonFiniteFrames) << c.gain;
        if (c.gain > 1.0f && c.seconds == 0.0) {
            EXPECT_GT(expected.stats.frames, recorded.stats.frames) << "the tail outlasts the tape";
        }
    }
}

}  // namespace
}  // namespace kestrune

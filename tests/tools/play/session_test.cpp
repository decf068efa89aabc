// The live player's hand-overs: seeks, loops, rebuilds and pauses render what a fresh player
// would, to the sample.
#include "tools/play/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "data/embedded_song.h"
#include "songsrc/song_error.h"

namespace kestrune {
namespace {

constexpr uint32_t SEED = 7;
constexpr int32_t BLOCK = 900;  // about what one feeder pass asks for

std::shared_ptr<const std::vector<uint8_t>> embedded() {
    return std::make_shared<const std::vector<uint8_t>>(EMBEDDED_SONG,
                                                        EMBEDDED_SONG + EMBEDDED_SONG_SIZE);
}

// What a player of its own renders from startMs on.
std::vector<float> reference(int32_t startMs, size_t frames) {
    auto player = std::make_unique<SongPlayback>(1000);
    player->engine().fixSeed(SEED);
    EXPECT_TRUE(player->open(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, PLAY_RATE));
    player->play(startMs);
    std::vector<float> out(2 * frames);
    player->render(out.data(), static_cast<int32_t>(frames), false);
    return out;
}

// Renders in feeder-sized blocks, tidying between them as the main loop does.
std::vector<float> renderBlocks(PlaySession& s, size_t frames) {
    std::vector<float> out(2 * frames);
    for (size_t at = 0; at < frames; at += BLOCK) {
        s.tidy();
        const auto n = static_cast<int32_t>(std::min<size_t>(BLOCK, frames - at));
        s.render(out.data() + 2 * at, n);
    }
    return out;
}

std::vector<float> slice(const std::vector<float>& v, size_t fromFrame, size_t frames) {
    return {v.begin() + 2 * fromFrame, v.begin() + 2 * (fromFrame + frames)};
}

bool hasSound(const std::vector<float>& v) {
    return std::any_of(v.begin(), v.end(), [](float x) { return x != 0.0f; });
}

TEST(PlaySession, RendersAndSeeksLikeAFreshPlayer) {
    PlaySession s(SEED, false, nullptr);
    s.start(embedded(), 10 * PLAY_RATE, 0, "song");
    const std::vector<float> head = renderBlocks(s, 3 * PLAY_RATE);
    ASSERT_TRUE(hasSound(head));
    EXPECT_EQ(head, reference(0, 3 * PLAY_RATE));

    s.seek(5 * PLAY_RATE);
    EXPECT_EQ(s.snapshot().position, 5 * PLAY_RATE);
    EXPECT_EQ(renderBlocks(s, PLAY_RATE), reference(5000, PLAY_RATE));
    // Beyond either end the seek stops at it.
    s.seek(-int64_t{PLAY_RATE});
    EXPECT_EQ(s.snapshot().position, 0u);
    s.seek(100 * PLAY_RATE);
    EXPECT_EQ(s.snapshot().position, 10u * PLAY_RATE);
}

TEST(PlaySession, LoopStartsAgainAtTheExactFrame) {
    // A length that falls inside a block, so the splice splits one.
    const uint64_t length = 2 * PLAY_RATE + 77;
    PlaySession s(SEED, true, nullptr);
    s.start(embedded(), length, 0, "song");
    const std::vector<float> out = renderBlocks(s, 2 * length + 1000);
    const std::vector<float> first = slice(out, 0, length);
    ASSERT_TRUE(hasSound(first));
    EXPECT_EQ(slice(out, length, length), first);
    EXPECT_EQ(slice(out, 2 * length, 1000), slice(first, 0, 1000));
}

TEST(PlaySession, RebuildContinuesWhereThePlayerWas) {
    PlaySession s(SEED, false, nullptr);
    s.start(embedded(), 10 * PLAY_RATE, 0, "song");
    renderBlocks(s, PLAY_RATE + 500);
    s.start(embedded(), 10 * PLAY_RATE, CONTINUE_FRAME, "song");
    // The player seeks in whole milliseconds, so it goes back to the last one at most.
    const PlaySnapshot snap = s.snapshot();
    EXPECT_LE(snap.position, PLAY_RATE + 500u);
    EXPECT_GT(snap.position + PLAY_RATE / 1000, PLAY_RATE + 500u);
    EXPECT_EQ(renderBlocks(s, PLAY_RATE),
              reference(static_cast<int32_t>(snap.position * 1000 / PLAY_RATE), PLAY_RATE));
}

TEST(PlaySession, ARefusedImageLeavesTheLastOnePlaying) {
    PlaySession s(SEED, false, nullptr);
    s.start(embedded(), 10 * PLAY_RATE, 0, "song");
    renderBlocks(s, PLAY_RATE);
    auto broken = std::make_shared<const std::vector<uint8_t>>(5, uint8_t{1});
    try {
        s.start(broken, PLAY_RATE, CONTINUE_FRAME, "edited.song");
        FAIL() << "a truncated image was accepted";
    } catch (const SongError& e) {
        EXPECT_NE(std::string(e.what()).find("edited.song: "), std::string::npos) << e.what();
    }
    EXPECT_EQ(s.snapshot().position, PLAY_RATE);
    EXPECT_EQ(s.lengthFrames(), 10u * PLAY_RATE);
    EXPECT_EQ(renderBlocks(s, PLAY_RATE), slice(reference(0, 2 * PLAY_RATE), PLAY_RATE, PLAY_RATE));
}

TEST(PlaySession, PauseRendersSilenceAndHoldsThePosition) {
    PlaySession s(SEED, false, nullptr);
    s.start(embedded(), 10 * PLAY_RATE, 0, "song");
    renderBlocks(s, PLAY_RATE);
    s.setPaused(true);
    EXPECT_FALSE(hasSound(renderBlocks(s, PLAY_RATE)));
    EXPECT_EQ(s.snapshot().position, PLAY_RATE);
    s.setPaused(false);
    EXPECT_EQ(renderBlocks(s, PLAY_RATE), slice(reference(0, 2 * PLAY_RATE), PLAY_RATE, PLAY_RATE));
}

}  // namespace
}  // namespace kestrune

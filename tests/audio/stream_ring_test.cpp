// Tests of the stream buffer's byte bookkeeping shared by the sound outputs.
#include "audio/stream_ring.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(StreamRing, ClaimsWholeGranulesAndFollowsACursorAroundTheRing) {
    StreamRing ring;
    const struct {
        uint32_t cursor;
        uint32_t expected;  // bytes claimed
        uint32_t writeAfter;
    } steps[] = {
        {28, 0, 0},             // less than 32 bytes played: nothing
        {100, 96, 96},          // rounded down to 8 frames
        {100, 0, 96},           // the cursor has not moved on
        {65000, 64896, 64992},  // 65000 rounds down to 64992
        {40, 576, 32},          // across the end of the ring
    };
    int32_t total = -65536;
    for (const auto& s : steps) {
        const uint32_t n = ring.claim(ring.distance(s.cursor));
        total += static_cast<int32_t>(n);
        EXPECT_EQ(n, s.expected) << s.cursor;
        EXPECT_EQ(ring.lastWritePosition, s.writeAfter) << s.cursor;
        EXPECT_EQ(ring.totalBytes, total) << s.cursor;
    }
}

TEST(StreamRing, PositionIsNegativeUntilRenderedAudioPlaysAndIgnoresImplausibleCursors) {
    StreamRing ring;
    EXPECT_EQ(ring.position(ring.distance(0)), -65536);
    EXPECT_EQ(ring.position(ring.distance(4000)), -65536 + 4000);
    ring.claim(ring.distance(4000));
    EXPECT_EQ(ring.position(ring.distance(4040)), -65536 + 4000 + 40);
    // 16384 bytes or more past the last refill: the last answer stands.
    EXPECT_EQ(ring.position(ring.distance(4000 + 16384)), -65536 + 4000 + 40);
    EXPECT_EQ(ring.position(ring.distance(4000 + 16383)), -65536 + 4000 + 16383);
    // A cursor just behind the write position is almost a whole ring ahead.
    EXPECT_EQ(ring.position(ring.distance(3990)), -65536 + 4000 + 16383);
}

}  // namespace
}  // namespace kestrune

// The block worker: blocks consumed in order on the second thread, and its failures handed back.
#include "tools/render/block_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrune {
namespace {

// Each block holds up to 64 floats, and the test's block lengths run from 1 to this value, so the
// last length of each cycle fills a whole block.
constexpr size_t BLOCK_FLOATS = 64;

TEST(BlockWorker, ConsumesEveryBlockInOrderThroughFewBuffers) {
    std::vector<std::pair<float, size_t>> seen;
    bool whole = true;
    // With only three buffers for 200 blocks, the worker has to reuse them. The consumer checks
    // that every float of a block equals its first, so a buffer refilled while still being read
    // would show mixed values and clear `whole`.
    BlockWorker worker(BLOCK_FLOATS, 3, [&](const float* block, size_t frames) {
        whole = whole && std::all_of(block, block + frames, [&](float v) { return v == block[0]; });
        seen.emplace_back(block[0], frames);
    });
    std::vector<std::pair<float, size_t>> sent;
    for (int i = 0; i < 200; ++i) {
        float* block = worker.acquire();
        // Lengths cycle from 1 to 64. For example, i = 70 gives 1 + 70 % 64 = 7.
        const size_t frames = 1 + static_cast<size_t>(i) % BLOCK_FLOATS;
        std::fill(block, block + frames, static_cast<float>(i));
        worker.submit(frames);
        sent.emplace_back(static_cast<float>(i), frames);
    }
    worker.finish();
    EXPECT_EQ(seen, sent);
    EXPECT_TRUE(whole) << "no buffer was refilled while it was being consumed";
}

// What the consumer throws comes back to the renderer, which stops within the queue's depth.
TEST(BlockWorker, AConsumerFailureReachesTheRenderer) {
    struct Case {
        int failingBlock;
        int blocks;
    };
    constexpr size_t DEPTH = 4;
    // In {5, 1000} the failure comes at the sixth block, long before the loop ends, so acquire or
    // submit has to throw it. In {2, 3} every block may be submitted before the consumer fails, so
    // finish has to rethrow it.
    for (const Case c : {Case{5, 1000}, Case{2, 3}}) {
        int consumed = 0;
        int submitted = 0;
        try {
            BlockWorker worker(BLOCK_FLOATS, DEPTH, [&](const float*, size_t) {
                if (consumed == c.failingBlock) throw std::runtime_error("disk full");
                ++consumed;
            });
            for (; submitted < c.blocks; ++submitted) {
                worker.acquire()[0] = 0.0f;
                worker.submit(1);
            }
            worker.finish();
            ADD_FAILURE() << "block " << c.failingBlock << ": no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "disk full");
        }
        EXPECT_EQ(consumed, c.failingBlock) << "nothing consumed after the failure";
        // The renderer gets at most the queue's depth of blocks past the one that failed. For the
        // first case that is 5 + 4 = 9.
        EXPECT_LE(submitted, c.failingBlock + static_cast<int>(DEPTH));
    }
}

}  // namespace
}  // namespace kestrune

// The block conversion and clamp count agree with the player's one-sample conversion everywhere.
#include "tools/render/pcm_block.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "audio/pcm_convert.h"

namespace kestrune {
namespace {

// Values at and beside every boundary: the clamp, its rounding tie, ties elsewhere, signed zero,
// denormals, infinities and NaN.
std::vector<float> edgeValues() {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            inf,
                            -inf,
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            1.0f,
                            -1.0f};
    for (float scaled : {PCM_CLAMP - 0.5f, PCM_CLAMP - 1.5f, PCM_CLAMP, PCM_CLAMP + 0.5f, 0.5f,
                         1.5f, 2.5f, 32767.5f}) {
        for (float s : {scaled, -scaled}) {
            const float x = s / 32768.0f;
            v.insert(v.end(), {x, std::nextafter(x, inf), std::nextafter(x, -inf)});
        }
    }
    return v;
}

TEST(PcmBlock, MatchesTheSampleConversionOnEdgesAndNoise) {
    std::vector<float> in = edgeValues();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> wide(-1.2f, 1.2f);
    for (int i = 0; i < 100000; ++i) in.push_back(wide(random));
    // Every length up to two vectors and more, at every offset, so that each tail path runs.
    for (size_t offset = 0; offset < 9; ++offset) {
        for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15},
                             size_t{17}, in.size() - offset}) {
            std::vector<int16_t> out(count, 12345);
            convertBlockToPcm16(in.data() + offset, out.data(), count);
            uint64_t clamped = 0;
            for (size_t i = 0; i < count; ++i) {
                const int16_t expected = toPcm16(in[offset + i]);
                ASSERT_EQ(out[i], expected) << "value " << in[offset + i] << " (bits 0x" << std::hex
                                            << std::bit_cast<uint32_t>(in[offset + i]) << ")";
                if (expected == PCM_CLAMP || expected == -PCM_CLAMP) ++clamped;
            }
            EXPECT_EQ(countClampedSamples(in.data() + offset, count), clamped)
                << "offset " << offset << ", count " << count;
        }
    }
}

}  // namespace
}  // namespace kestrune

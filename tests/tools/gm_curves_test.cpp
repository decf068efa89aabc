// General MIDI level curves: the gain stream follows 40 log10 of volume and of expression.
#include "songsrc/gm_curves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrune {
namespace {

TEST(GmCurves, VolumeAndExpressionFollowTheSquareLawTogether) {
    struct Case {
        int volume, expression, stream;
    };
    // 127 x (v/127)^2 x (e/127)^2, rounded: 64 is -12 dB, 16 is -36 dB.
    const Case cases[] = {{127, 127, 127}, {100, 127, 79}, {64, 127, 32},  {127, 64, 32},
                          {16, 127, 2},    {100, 100, 49}, {80, 100, 31},  {1, 127, 0},
                          {0, 127, 0},     {127, 0, 0},    {200, 127, 127}};
    for (const Case& c : cases) {
        EXPECT_EQ(gmGainStream(uint8_t(c.volume), uint8_t(c.expression)), c.stream)
            << c.volume << ", " << c.expression;
    }
    const double db64 = 20 * std::log10(gmGainStream(64, 127) / 127.0);
    EXPECT_NEAR(db64, 40 * std::log10(64 / 127.0), 0.2);
}

TEST(GmCurves, GainNeverRisesWhenEitherControllerFalls) {
    for (int v = 1; v < 128; ++v) {
        EXPECT_LE(gmGainStream(uint8_t(v - 1), 127), gmGainStream(uint8_t(v), 127));
        EXPECT_LE(gmGainStream(100, uint8_t(v - 1)), gmGainStream(100, uint8_t(v)));
    }
}

}  // namespace
}  // namespace kestrune

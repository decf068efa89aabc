// The four-lane approximations give exactly the scalar functions' results, lane by lane.
#include "synth/dsp/lanes_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "synth/dsp/dsp_math.h"
#include "synth/dsp/filter.h"

namespace kestrune {
namespace {

// Edge values, branch boundaries and their neighbours, and a sweep over the audio range and far
// beyond it.
std::vector<float> inputs() {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            0.5f,
                            -0.5f,
                            1e-30f,
                            -1e-30f,
                            1e-45f,
                            8388608.0f,
                            -8388607.5f,
                            3e9f,
                            -3e9f,
                            1e30f,
                            inf,
                            -inf,
                            std::nanf(""),
                            1.5707963705062866f,
                            4.71238899230957f,
                            6.2831854820251465f,
                            -6.2831854820251465f,
                            3.1415927410125732f};
    // The hand-picked values are counted before the loop so only they get neighbours, not the
    // neighbours pushed here. For NaN, nextafter gives NaN, and for an infinity pushed toward
    // itself it stays infinite.
    const size_t fixed = v.size();
    for (size_t k = 0; k < fixed; ++k) {
        v.push_back(std::nextafter(v[k], inf));
        v.push_back(std::nextafter(v[k], -inf));
    }
    // A step of 0.0137 gives roughly 14600 points, and float accumulation makes them not round
    // decimals. That does not matter, since each lane is compared with the scalar result for the
    // very same x.
    for (float x = -100.0f; x < 100.0f; x += 0.0137f) v.push_back(x);
    while (v.size() % LANES != 0) v.push_back(0.25f);
    // The padding with 0.25 just above keeps the size a multiple of LANES, so each load in
    // expectLaneByLane stays inside the vector.
    return v;
}

// Bit patterns are compared rather than values, so 0.0 against -0.0 fails and NaN against the same
// NaN passes, neither of which float equality would give.
template <class Vector, class Scalar>
void expectLaneByLane(Vector vector, Scalar scalar) {
    const std::vector<float> x = inputs();
    for (size_t i = 0; i < x.size(); i += LANES) {
        float out[LANES];
        // load reads LANES consecutive inputs starting at i, and store writes the LANES results in
        // the same order, so out[k] pairs with x[i + k].
        vector(Lanes::load(x.data() + i)).store(out);
        for (int k = 0; k < LANES; ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(out[k]), std::bit_cast<uint32_t>(scalar(x[i + k])))
                << "x = " << x[i + k];
        }
    }
}

TEST(LanesMath, SineApproxMatchesTheScalarFunction) {
    expectLaneByLane([](Lanes x) { return SineApprox(x); }, [](float x) { return SineApprox(x); });
}

TEST(LanesMath, AtanApproxMatchesTheScalarFunction) {
    expectLaneByLane([](Lanes x) { return AtanApprox(x); }, [](float x) { return AtanApprox(x); });
}

TEST(LanesMath, TruncateKeepsTheSignOfZeroAndLeavesLargeValues) {
    // The inputs include -0.5, -1e-30 and values at and above 2^23, so std::trunc's signed zeros
    // and already integral magnitudes are the reference here.
    expectLaneByLane([](Lanes x) { return truncate(x); }, [](float x) { return std::trunc(x); });
}

TEST(LanesMath, BoundMatchesTheScalarLimit) {
    // The vector form takes the limit broadcast to every lane, and the scalar form takes it as a
    // float. Infinities and NaN are among the inputs.
    expectLaneByLane([](Lanes x) { return bound(x, Lanes(LADDER_CLIP_LIMIT)); },
                     [](float x) { return bound(x, LADDER_CLIP_LIMIT); });
}

}  // namespace
}  // namespace kestrune

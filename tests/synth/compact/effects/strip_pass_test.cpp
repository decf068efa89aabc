// The compact build's strip pass, whose stages are chosen as it runs, gives what the strip's
// units give one after another, for each set of stages a pass can gather.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/dsp/dsp_math.h"
#include "synth/effects/channel.h"

namespace kestrune {
namespace {

// Frames per block; each stereo buffer below holds 2 * N floats.
constexpr int N = 128;
using Params = std::array<float, 29>;

// The optional stages a pass may gather; the two DC filters run in every case.
struct Case {
    const char* name;
    bool boost;
    bool distortion;
    bool compressor;
};

// Starts from a strip whose optional stages all pass signal through, then switches on only those
// the case names; the assertions after each strip is built check that the switch took.
Params paramsFor(const Case& c) {
    Params p{};
    p[0] = 128;                                     // volume
    p[10] = 32, p[11] = 64, p[12] = 64;             // distortion off, unity drive
    p[13] = 64, p[14] = 64, p[18] = 0, p[19] = 64;  // chorus frozen
    p[24] = 64, p[28] = 64;                         // compressor bypassed
    if (c.boost) p[8] = 100;
    if (c.distortion) p[9] = 2, p[10] = 70, p[11] = 100, p[12] = 80;
    if (c.compressor) {
        p[20] = 1, p[21] = 0, p[22] = 0, p[23] = 2, p[24] = 40, p[25] = 90, p[26] = 10, p[27] = 30;
    }
    return p;
}

// A zeroed channel whose chorus owns its rings, as the engine sets it up.
struct Strip {
    std::unique_ptr<Channel> ch = std::make_unique<Channel>();
    std::vector<float> ringL = std::vector<float>(2048), ringR = std::vector<float>(2048);
    // The rings are 2048 floats, a power of two, so masking an index with 2047 wraps it around.
    Strip(const Params& p, const RateConstants& rates) {
        ch->modDelay.ringLeft = ringL.data();
        ch->modDelay.ringRight = ringR.data();
        ch->modDelay.indexMask = 2047;
        ch->init();
        ch->update(p.data(), rates);
    }
};

TEST(StripPass, MatchesTheUnitsOneAfterAnother) {
    const RateConstants rates = makeRateConstants(44100);
    const float dc = rates.dcCoefficient;
    const Case cases[] = {
        {"DC filters only", false, false, false},
        {"bass boost", true, false, false},
        {"distortion", false, true, false},
        {"bass boost and distortion", true, true, false},
        {"compressor and bass boost", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Params p = paramsFor(c);
        // Two strips from the same bytes: one runs the gathered pass, the other runs its units by
        // hand, and each keeps its own filter and compressor state.
        Strip strip(p, rates);
        Strip ref(p, rates);
        ASSERT_EQ(c.boost, strip.ch->boostFilter.enabled != 0);
        ASSERT_EQ(c.distortion, !strip.ch->distortion.passesThrough());
        ASSERT_EQ(c.compressor, !strip.ch->compressor.bypassed());

        float channel[2 * N], main[2 * N] = {}, auxA[2 * N] = {}, auxB[2 * N] = {};
        float reverb[N] = {}, delay[N] = {}, levels[2 * N];
        const ChannelBuses buses{channel, main, auxA, auxB, reverb, delay, levels};
        float expected[2 * N];
        uint32_t seed = 7;
        // Four blocks, so that state carried from one block into the next is compared as well.
        for (int block = 0; block < 4; ++block) {
            for (int i = 0; i < 2 * N; ++i) {
                // Seed 7 repeats the same input on every run; the signed value times about 2^-31
                // gives noise within ±0.5, around 0.3.
                seed = nextRandom(seed);
                // An offset the DC filters have to remove.
                channel[i] =
                    0.3f + 0.5f * static_cast<float>(static_cast<int32_t>(seed)) * 4.656613e-10f;
            }
            std::memcpy(expected, channel, sizeof channel);
            Channel& r = *ref.ch;
            // The reference order is input DC filter, compressor, bass boost, distortion, then the
            // distortion DC filter, which the pass must reproduce.
            r.inputDcFilter.renderStereo(expected, expected, N, dc);
            if (c.compressor) r.compressor.render(expected, N, levels);
            if (c.boost) r.boostFilter.render(expected, N);
            if (c.distortion) r.distortion.renderStereo(expected, expected, N);
            r.distortionDcFilter.renderStereo(expected, expected, N, dc);

            strip.ch->render(N, buses, rates);
            // memcmp compares bit patterns, so a difference in rounding alone fails the case.
            ASSERT_EQ(0, std::memcmp(channel, expected, sizeof channel)) << "block " << block;
        }
    }
}

}  // namespace
}  // namespace kestrune

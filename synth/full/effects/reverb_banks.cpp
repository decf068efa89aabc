// The full-speed build's reverb: the combs of a frame first, in SIMD lanes, then each side's
// all-passes and low-cut sample by sample.
#include <cfenv>

#include "synth/dsp/dsp_math.h"
#include "synth/full/effects/reverb_combs.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

// One bank's all-passes and low-cut, with their settings, states and line positions in locals:
// the delay lines live in the same record, so with the fields read through it every store to a
// line would force them to be read again.
struct Bank {
    float* rings[2];
    int32_t positions[2];
    int32_t lengths[2];
    float gains[2];
    float cutCoef, cut;

    Bank(Reverb& r, int bank) {
        for (int k = 0; k < 2; ++k) {
            const int line = bank * 6 + 4 + k;
            rings[k] = r.lines + REVERB_LINE_OFFSETS[line];
            positions[k] = r.positions[line];
            lengths[k] = r.lengths[line];
            gains[k] = r.allpassGain[k];
        }
        cutCoef = r.outCutCoef;
        cut = r.outCutState[bank];
    }

    void keep(Reverb& r, int bank) const {
        for (int k = 0; k < 2; ++k) r.positions[bank * 6 + 4 + k] = positions[k];
        r.outCutState[bank] = cut;
    }

    // The same operations on the same values as the compact build's step, from the comb sum on.
    float step(float y) {
        for (int k = 0; k < 2; ++k) {
            int32_t& p = positions[k];
            y = reverbAllpassStep(rings[k], p, gains[k], y);
            if (++p == lengths[k]) p = 0;
        }
        cut = cut + cutCoef * (y - cut);
        return y - cut;
    }
};

void renderBanks(Reverb& r, const float* send, float* mainBus, int frames) {
    float input[MAX_FRAME_SAMPLES];
    const float scale = r.inputScale;
    for (int i = 0; i < frames; ++i) input[i] = send[i] * scale + DENORMAL_OFFSET;
    // The combs first: their lines are longer than a frame, so they need nothing from the
    // all-passes of this frame (whose short lines must run sample by sample).
    float left[MAX_FRAME_SAMPLES];
    float right[MAX_FRAME_SAMPLES];
    float* const sums[2] = {left, right};
    renderReverbCombs(r, input, sums, frames);
    Bank a(r, 0);
    Bank b(r, 1);
    for (int i = 0; i < frames; ++i) {
        mainBus[2 * i] += a.step(left[i]);
        mainBus[2 * i + 1] += b.step(right[i]);
    }
    a.keep(r, 0);
    b.keep(r, 1);
}

}  // namespace

void Reverb::render(const float* send, float* mainBus, int frames) {
    std::feclearexcept(FE_ALL_EXCEPT);
    renderBanks(*this, send, mainBus, frames);
    if (std::fetestexcept(FE_UNDERFLOW)) clearState();
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

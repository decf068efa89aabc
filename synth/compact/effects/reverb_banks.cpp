// The compact build's reverb: each side's combs, all-passes and low-cut for one sample in turn.
#include <cfenv>

#include "synth/dsp/dsp_math.h"
#include "synth/effects/reverb.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

// One side for one sample: combs, all-passes and low-cut. Returns the side's output.
inline float renderBank(Reverb& r, int bank, float x) {
    const int first = bank * 6;
    float* combState = r.combState + bank * 4;
    float outputs[4];
    for (int j = 0; j < 4; ++j) {
        const int line = first + j;
        int32_t p = r.positions[line];
        float z = combState[j];
        outputs[j] = reverbCombStep(r.lines + REVERB_LINE_OFFSETS[line], p, r.combGain[j], x,
                                    (j & 1) != 0, r.combDamp, z);
        combState[j] = z;
        // Each line wraps to 0 at its own length, so each line is a ring of lengths[line] samples
        // read and written at one position.
        if (++p == r.lengths[line]) p = 0;
        r.positions[line] = p;
    }
    // The four combs run side by side and are summed; the two all-passes then run one after the
    // other on that sum.
    float y = outputs[0] + outputs[1] + outputs[2] + outputs[3];
    for (int k = 0; k < 2; ++k) {
        const int line = first + 4 + k;
        int32_t p = r.positions[line];
        y = reverbAllpassStep(r.lines + REVERB_LINE_OFFSETS[line], p, r.allpassGain[k], y);
        if (++p == r.lengths[line]) p = 0;
        r.positions[line] = p;
    }
    float c = r.outCutState[bank];
    // A one-pole low-pass follows y, and subtracting it from y leaves only what lies above it, a
    // low cut.
    c = c + r.outCutCoef * (y - c);
    r.outCutState[bank] = c;
    return y - c;
}

void renderBanks(Reverb& r, const float* send, float* mainBus, int frames) {
    for (int i = 0; i < frames; ++i) {
        // Both banks take the same mono input; they differ only in their lines' lengths.
        const float x = send[i] * r.inputScale + DENORMAL_OFFSET;
        mainBus[2 * i] += renderBank(r, 0, x);
        mainBus[2 * i + 1] += renderBank(r, 1, x);
    }
}

}  // namespace

void Reverb::render(const float* send, float* mainBus, int frames) {
    // Cleared first, so that only an underflow raised during this call's banks clears the reverb's
    // state.
    std::feclearexcept(FE_ALL_EXCEPT);
    renderBanks(*this, send, mainBus, frames);
    if (std::fetestexcept(FE_UNDERFLOW)) clearState();
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

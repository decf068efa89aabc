// The song-wide stages between the reverb and the compressor (the delay's send, the DC filter,
// the low and high cuts) in one pass over the main bus, so that their recursions overlap.
#include "synth/synth_engine.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// The stages' states in locals: the buses are part of the engine record, so stores to them
// could alias its fields.
template <bool DELAY, bool HIGH_OFF>
void SynthEngine::delayFilterAndCutPass(int n) {
    ModDelayTaps taps(songDelay);
    const float wet = songDelay.wetGain;
    const float r = rates.dcCoefficient;
    DcFilter& dc = dcFilter;
    float xl = dc.inLeft, yl = dc.outLeft, xr = dc.inRight, yr = dc.outRight;
    LowHighCut left{lowCutCoef, highCutCoef, lowCutState[0], highCutState[0]};
    LowHighCut right{lowCutCoef, highCutCoef, lowCutState[1], highCutState[1]};
    float* bus = mainBus;
    const float* send = delaySendBus;
    for (int i = 0; i < n; ++i) {
        float l = bus[2 * i];
        float rt = bus[2 * i + 1];
        if constexpr (DELAY) {
            const float x = send[i] + DENORMAL_OFFSET;
            float vL, vR;
            taps.step(x, x, vL, vR);
            l += vL * wet;
            rt += vR * wet;
        }
        bus[2 * i] = left.step<HIGH_OFF>(DcFilter::step<float>(l, xl, yl, r));
        bus[2 * i + 1] = right.step<HIGH_OFF>(DcFilter::step<float>(rt, xr, yr, r));
    }
    if constexpr (DELAY) taps.keep(songDelay);
    dc.inLeft = xl;
    dc.outLeft = yl;
    dc.inRight = xr;
    dc.outRight = yr;
    lowCutState[0] = left.low;
    lowCutState[1] = right.low;
    highCutState[0] = left.high;
    highCutState[1] = right.high;
}

void SynthEngine::delayFilterAndCut(int n) {
    // Exactly zero wet leaves the delay alone, as its own render does.
    const bool delay = songDelay.wetGain != 0.0f;
    if (highCutCoef == 1.0f) {
        delay ? delayFilterAndCutPass<true, true>(n) : delayFilterAndCutPass<false, true>(n);
    } else {
        delay ? delayFilterAndCutPass<true, false>(n) : delayFilterAndCutPass<false, false>(n);
    }
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

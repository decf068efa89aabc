// The song-wide stages between the reverb and the compressor (the delay's send, the DC filter,
// the low and high cuts) in one pass over the main bus, so that their recursions overlap.
#include "synth/full/engine_master.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// The stages' states in locals: the buses are part of the engine record, so stores to them
// could alias its fields.
template <bool DELAY, bool HIGH_OFF>
void MasterPasses::fusedPass(SynthEngine& e, int n) {
    ModDelayTaps taps(e.songDelay);
    const float wet = e.songDelay.wetGain;
    const float r = e.rates.dcCoefficient;
    DcFilter& dc = e.dcFilter;
    float xl = dc.inLeft, yl = dc.outLeft, xr = dc.inRight, yr = dc.outRight;
    LowHighCut left{e.lowCutCoef, e.highCutCoef, e.lowCutState[0], e.highCutState[0]};
    LowHighCut right{e.lowCutCoef, e.highCutCoef, e.lowCutState[1], e.highCutState[1]};
    float* bus = e.mainBus;
    const float* send = e.delaySendBus;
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
    if constexpr (DELAY) taps.keep(e.songDelay);
    dc.inLeft = xl;
    dc.outLeft = yl;
    dc.inRight = xr;
    dc.outRight = yr;
    e.lowCutState[0] = left.low;
    e.lowCutState[1] = right.low;
    e.highCutState[0] = left.high;
    e.highCutState[1] = right.high;
}

void MasterPasses::delayFilterAndCut(SynthEngine& e, int n) {
    // Exactly zero wet leaves the delay alone, as its own render does.
    const bool delay = e.songDelay.wetGain != 0.0f;
    if (e.highCutCoef == 1.0f) {
        delay ? fusedPass<true, true>(e, n) : fusedPass<false, true>(e, n);
    } else {
        delay ? fusedPass<true, false>(e, n) : fusedPass<false, false>(e, n);
    }
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

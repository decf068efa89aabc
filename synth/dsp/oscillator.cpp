// Voice oscillator: band-limited triangle/saw and pulse, sine, coloured noise, FM and aux
// read-outs.
#include "synth/dsp/oscillator.h"

#include <algorithm>
#include <cmath>

#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void Oscillator::reset(int index) {
    phase = 0;
    noiseLow = 0.0f;
    noiseBand = 0.0f;
    noiseSeed = NOISE_SEEDS[index];
}

void Oscillator::set(const float* s, const RateConstants& rates) {
    const float key[9] = {s[0],           s[1], s[2], s[3], s[4], s[5], note, rates.pitchBaseStep,
                          rates.rateRatio};
    if (memo.unchanged(key)) return;
    mode = roundToInt(s[0]);
    ring = roundToInt(s[1]);
    pitchOffset = (s[2] - 64.0f) + (s[3] - 64.0f) * (1.0f / 128.0f);
    updatePitch(rates);
    amplitude = s[5] * (1.0f / 128.0f);
    noiseAmplitude = amplitude * rates.noiseScale;
    // Colours above 128 would make the noise filter's damping negative.
    const float c = std::min(s[4], 128.0f) * (1.0f / 128.0f);
    colorPoint = unitToPhase(c);
    noiseDamp = 1.0f - std::sqrt(c);
}

void Oscillator::updatePitch(const RateConstants& rates) {
    // The noise filter is stable up to about 1.23 with damping up to 1; pitch settings reach
    // 1.03 at 44100 Hz, so only wild bytes or low sample rates meet the bound.
    noiseFreq =
        std::min(ExpCurve10((pitchOffset + 64.0f) * (1.0f / 128.0f)) * rates.rateRatio, 1.2f);
    const float semis = note + pitchOffset - 60.0f;
    phaseStep =
        static_cast<uint32_t>(roundToInt(Exp2(semis * 0.0833333358168602f) * rates.pitchBaseStep));
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

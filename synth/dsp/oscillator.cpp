// Voice oscillator: band-limited triangle/saw and pulse, sine, coloured noise, FM and aux
// read-outs.
#include "synth/dsp/oscillator.h"

#include <algorithm>
#include <cmath>

#include "synth/core/param_layout.h"
#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void Oscillator::reset(int index) {
    phase = 0;
    noiseLow = 0.0f;
    noiseBand = 0.0f;
    noiseSeed = NOISE_SEEDS[index];
}

void Oscillator::set(const float* s, const RateConstants& rates) {
    using S = OscSetting;
    const float key[S::COUNT + 3] = {s[S::MODE], s[S::RING],          s[S::COARSE],
                                     s[S::FINE], s[S::COLOR],         s[S::GAIN],
                                     note,       rates.pitchBaseStep, rates.rateRatio};
    if (memo.unchanged(key)) return;
    mode = roundToInt(s[S::MODE]);
    ring = roundToInt(s[S::RING]);
    pitchOffset = (s[S::COARSE] - 64.0f) + (s[S::FINE] - 64.0f) * (1.0f / 128.0f);
    updatePitch(rates);
    amplitude = s[S::GAIN] * (1.0f / 128.0f);
    noiseAmplitude = amplitude * rates.noiseScale;
    // Colours above 128 would make the noise filter's damping negative.
    const float c = std::min(s[S::COLOR], 128.0f) * (1.0f / 128.0f);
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

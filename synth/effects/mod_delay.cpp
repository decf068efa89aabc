// Stereo delay line with a triangle-LFO-swept tap, used as chorus/flanger and as the song-wide
// delay.
#include "synth/effects/mod_delay.h"

#include <algorithm>
#include <cmath>

#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void ModDelay::init() {
    writeIndex = 0;
    phase = 0;
    const int32_t length = indexMask + 1;
    for (int32_t i = 0; i < length; ++i) {
        ringLeft[i] = 0.0f;
        ringRight[i] = 0.0f;
    }
}

void ModDelay::set(const float* s, const RateConstants& rc) {
    const float key[9] = {
        s[0], s[1], s[2], s[3], s[4], s[5], s[6], rc.rateRatio, static_cast<float>(indexMask)};
    if (memo.unchanged(key)) return;
    wetGain = (s[0] - 64.0f) / 64.0f;
    dryGain = 1.0f - std::fabs(wetGain);
    // Beyond 128 the loop gain passes 1 and the echoes grow without end.
    feedbackGain = (std::min(s[1], 128.0f) - 64.0f) / 64.0f;
    // Delays are set in samples at 44100 Hz; the division keeps their times at other rates.
    // Above it the longest settings reach round the ring, whose length is fixed, as the
    // longest bytes do at 44100 Hz: the taps are masked, so this only shortens the echo.
    const float step = static_cast<float>((indexMask - 1023) / 128) / rc.rateRatio;
    baseDelayLeft = roundToInt(s[2] * step);
    baseDelayRight = roundToInt(s[3] * step);
    phaseStep = static_cast<uint32_t>(
        roundToInt(ExpCurve10(s[4] * 0.0078125f) * 1973915.5f * rc.rateRatio));
    depthSamples = roundToInt(s[5] * 0.0078125f * 1023.0f / rc.rateRatio);
    phaseOffset = unitToPhase((s[6] - 64.0f) * 0.0078125f);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// Song-wide stereo reverb: four damped combs and two all-passes per side, then a low-cut.
#include "synth/effects/reverb.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "synth/core/param_layout.h"
#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void Reverb::init(int32_t sampleRate) {
    std::memset(this, 0, sizeof(*this));
    initCleared(sampleRate);
}

void Reverb::initCleared(int32_t sampleRate) {
    // Rounded up, so that every line has a sample; bounded so that it fits its capacity,
    // whatever rate a caller passes.
    const int64_t rate = std::clamp(sampleRate, int32_t{1}, REVERB_MAX_RATE);
    for (int line = 0; line < 12; ++line)
        lengths[line] = static_cast<int32_t>((REVERB_LINE_LENGTHS[line] * rate + 44099) / 44100);
}

void Reverb::clearState() {
    std::fill(std::begin(positions), std::end(positions), 0);
    std::fill(std::begin(combState), std::end(combState), 0.0f);
    std::fill(std::begin(outCutState), std::end(outCutState), 0.0f);
    std::fill(std::begin(lines), std::end(lines), 0.0f);
}

void Reverb::set(const float* s, const RateConstants& rc) {
    using S = ReverbSetting;
    const float q = 64.0f / (s[S::DECAY_TIME] + 1.0f);
    // The lines keep their times at every rate, so a pass through one keeps its gain.
    const float e = q * q;
    for (int i = 0; i < 4; ++i) combGain[i] = Power(REVERB_BASE_GAINS[i], e);
    for (int i = 0; i < 2; ++i) allpassGain[i] = Power(REVERB_BASE_GAINS[4 + i], e);
    // Both one-poles follow their input fully at 1; above it they overshoot, and in the combs'
    // loops that makes the tail grow.
    combDamp = std::min(coefficientAtRate(s[S::BRIGHTNESS] / 128.0f, rc.rateRatio), 1.0f);
    inputScale = s[S::INPUT_LEVEL] / 128.0f;
    const float cut = s[S::LOW_CUT] / 128.0f;
    const float cut2 = cut * cut;
    outCutCoef = std::min(coefficientAtRate(cut2 * cut2, rc.rateRatio), 1.0f);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

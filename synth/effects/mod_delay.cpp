// Stereo delay line with a triangle-LFO-swept tap, used as chorus/flanger and as the song-wide
// delay.
#include "synth/effects/mod_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "synth/core/param_layout.h"
#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void ModDelay::init() {
    writeIndex = 0;
    phase = 0;
    // Cleared as blocks: every engine init clears each channel's ring, and a loop over both
    // rings ran store by store in the sanitizer builds.
    const size_t bytes = (static_cast<size_t>(indexMask) + 1) * sizeof(float);
    std::memset(ringLeft, 0, bytes);
    std::memset(ringRight, 0, bytes);
}

void ModDelay::set(const float* s, const RateConstants& rc) {
    using S = ModDelaySetting;
    const float key[S::COUNT + 2] = {
        s[S::WET],         s[S::FEEDBACK], s[S::DELAY_LEFT],
        s[S::DELAY_RIGHT], s[S::MOD_RATE], s[S::MOD_DEPTH],
        s[S::MOD_PHASE],   rc.rateRatio,   static_cast<float>(indexMask)};
    if (memo.unchanged(key)) return;
    wetGain = (s[S::WET] - 64.0f) / 64.0f;
    dryGain = 1.0f - std::fabs(wetGain);
    // Beyond 128 the loop gain passes 1 and the echoes grow without end.
    feedbackGain = (std::min(s[S::FEEDBACK], 128.0f) - 64.0f) / 64.0f;
    // Delays are set in samples at 44100 Hz; the division keeps their times at other rates.
    const float step = static_cast<float>((indexMask - 1023) / 128) / rc.rateRatio;
    phaseStep = static_cast<uint32_t>(
        roundToInt(ExpCurve10(s[S::MOD_RATE] * 0.0078125f) * 1973915.5f * rc.rateRatio));
    // Above 44100 Hz the longest settings would reach round the ring and come back as a short
    // echo; the sweep and then the delay are held at its end instead (no setting gets there at
    // 44100 Hz).
    depthSamples =
        std::min(roundToInt(s[S::MOD_DEPTH] * 0.0078125f * 1023.0f / rc.rateRatio), indexMask);
    const int32_t longest = indexMask - depthSamples;
    baseDelayLeft = std::min(roundToInt(s[S::DELAY_LEFT] * step), longest);
    baseDelayRight = std::min(roundToInt(s[S::DELAY_RIGHT] * step), longest);
    phaseOffset = unitToPhase((s[S::MOD_PHASE] - 64.0f) * 0.0078125f);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

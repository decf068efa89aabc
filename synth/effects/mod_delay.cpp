// Stereo delay line with a triangle-LFO-swept tap, used as chorus/flanger and as the song-wide
// delay.
#include "synth/effects/mod_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

#if KESTRUNE_COMPACT_SYNTH
namespace {

// modDelayTap as one out-of-line copy for the four calls below, the compact build's form.
[[gnu::noinline]] float tapAndWrite(float* ring, uint32_t mask, uint32_t w, uint32_t u,
                                    int32_t base, int32_t depth, float x, float feedback,
                                    bool rightSide) {
    return modDelayTap(ring, mask, w, u, base, depth, x, feedback, rightSide);
}

}  // namespace

void ModDelay::renderChannel(float* buffer, int frames) {
    // Exactly zero wet freezes the unit: no offset, no LFO, no ring writes.
    if (wetGain == 0.0f) return;
    const uint32_t mask = static_cast<uint32_t>(indexMask);
    uint32_t w = static_cast<uint32_t>(writeIndex);
    for (int i = 0; i < frames; ++i) {
        const float xL = buffer[2 * i] + DENORMAL_OFFSET;
        const float xR = buffer[2 * i + 1] + DENORMAL_OFFSET;
        const float vR = tapAndWrite(ringRight, mask, w, phase + phaseOffset, baseDelayRight,
                                     depthSamples, xR, feedbackGain, true);
        const float vL = tapAndWrite(ringLeft, mask, w, phase, baseDelayLeft, depthSamples, xL,
                                     feedbackGain, false);
        buffer[2 * i] = vL * wetGain + xL * dryGain;
        buffer[2 * i + 1] = vR * wetGain + xR * dryGain;
        phase += phaseStep;
        w = (w + 1u) & mask;
    }
    writeIndex = static_cast<int32_t>(w);
}

void ModDelay::renderSend(const float* send, float* mix, int frames) {
    if (wetGain == 0.0f) return;
    const uint32_t mask = static_cast<uint32_t>(indexMask);
    uint32_t w = static_cast<uint32_t>(writeIndex);
    for (int i = 0; i < frames; ++i) {
        const float x = send[i] + DENORMAL_OFFSET;
        const float vR = tapAndWrite(ringRight, mask, w, phase + phaseOffset, baseDelayRight,
                                     depthSamples, x, feedbackGain, true);
        const float vL = tapAndWrite(ringLeft, mask, w, phase, baseDelayLeft, depthSamples, x,
                                     feedbackGain, false);
        mix[2 * i] += vL * wetGain;
        mix[2 * i + 1] += vR * wetGain;
        phase += phaseStep;
        w = (w + 1u) & mask;
    }
    writeIndex = static_cast<int32_t>(w);
}
#else
void ModDelay::renderChannel(float* buffer, int frames) {
    // Exactly zero wet freezes the unit: no offset, no LFO, no ring writes.
    if (wetGain == 0.0f) return;
    ModDelayTaps t(*this);
    const float wet = wetGain;
    const float dry = dryGain;
    for (int i = 0; i < frames; ++i) {
        const float xL = buffer[2 * i] + DENORMAL_OFFSET;
        const float xR = buffer[2 * i + 1] + DENORMAL_OFFSET;
        float vL, vR;
        t.step(xL, xR, vL, vR);
        buffer[2 * i] = vL * wet + xL * dry;
        buffer[2 * i + 1] = vR * wet + xR * dry;
    }
    t.keep(*this);
}

void ModDelay::renderSend(const float* send, float* mix, int frames) {
    if (wetGain == 0.0f) return;
    ModDelayTaps t(*this);
    const float wet = wetGain;
    for (int i = 0; i < frames; ++i) {
        const float x = send[i] + DENORMAL_OFFSET;
        float vL, vR;
        t.step(x, x, vL, vR);
        mix[2 * i] += vL * wet;
        mix[2 * i + 1] += vR * wet;
    }
    t.keep(*this);
}
#endif

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

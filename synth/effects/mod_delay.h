// Stereo delay line with a triangle-LFO-swept tap, used as chorus/flanger and as the song-wide
// delay.
#pragma once

#include <cstdint>

#include "synth/dsp/settings_memo.h"
#include "synth/rate_constants.h"

namespace kestrune {

struct ModDelay {
    // The owner provides both rings (indexMask + 1 floats each) before init.
    float* ringLeft;
    float* ringRight;
    int32_t indexMask;  // ring length - 1, a power of two minus one
    int32_t writeIndex;
    int32_t baseDelayLeft;
    int32_t baseDelayRight;
    uint32_t phase;
    uint32_t phaseStep;
    uint32_t phaseOffset;  // added to phase for the right side
    int32_t depthSamples;
    float feedbackGain;
    float dryGain;  // channel form only
    float wetGain;
    SettingsMemo<9> memo;  // settings, the rate ratio and the ring size

    void init();
    // settings: wet, feedback, delayLeft, delayRight, modRate, modDepth, modPhase.
    void set(const float* settings, const RateConstants& rc);
    // Chorus/flanger on an interleaved stereo buffer, in place.
    // Exactly zero wet freezes the channel unit: renderChannel then does nothing.
    bool frozen() const { return wetGain == 0.0f; }
    void renderChannel(float* buffer, int frames);
    // Reads a mono send and adds only the delayed signal to an interleaved stereo mix.
    void renderSend(const float* send, float* mix, int frames);
};

}  // namespace kestrune

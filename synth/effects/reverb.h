// Song-wide stereo reverb: four damped combs and two all-passes per side, then a low-cut.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/core/rate_constants.h"
#include "synth/core/reverb_tuning.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// The lengths above are for 44100 Hz; the lines stretch with the rate so that the echoes keep
// their times, and the record holds them at the highest rate the engine runs at.
inline constexpr int32_t REVERB_MAX_RATE = 96468;
constexpr int32_t reverbLineCapacity(int line) {
    return REVERB_LINE_LENGTHS[line] * REVERB_MAX_RATE / 44100 + 1;
}
constexpr int32_t reverbLineOffset(int line) {
    int32_t offset = 0;
    for (int i = 0; i < line; ++i) offset += reverbLineCapacity(i);
    return offset;
}
inline constexpr int32_t REVERB_LINES_TOTAL = reverbLineOffset(12);
inline constexpr int32_t REVERB_LINE_OFFSETS[12] = {
    reverbLineOffset(0), reverbLineOffset(1), reverbLineOffset(2),  reverbLineOffset(3),
    reverbLineOffset(4), reverbLineOffset(5), reverbLineOffset(6),  reverbLineOffset(7),
    reverbLineOffset(8), reverbLineOffset(9), reverbLineOffset(10), reverbLineOffset(11)};

struct Reverb {
    float combGain[4];
    float allpassGain[2];
    float inputScale;
    float combDamp;
    float outCutCoef;
    int32_t lengths[12];  // REVERB_LINE_LENGTHS at the engine's rate
    // State: everything from here on is cleared by clearState.
    int32_t positions[12];
    float combState[8];  // left combs 1..4, right combs 1..4
    float outCutState[2];
    float lines[REVERB_LINES_TOTAL];  // the twelve delay lines back to back

    void init(int32_t sampleRate);
    // init on a record that is already all zero: only the lines' lengths.
    void initCleared(int32_t sampleRate);
    void clearState();
    // settings: decayTime, brightness, lowCut, inputLevel.
    void set(const float* settings, const RateConstants& rc);
    // Reads frames mono floats of send, adds frames interleaved stereo frames to mainBus. Each
    // build of the engine has its own (synth/full, synth/compact). A result too small for a
    // normal float means the tail has decayed into denormals, which are slow and inaudible: both
    // detect it per frame and start again from silence.
    void render(const float* send, float* mainBus, int frames);
};

// One comb for one sample at position p; odd combs (negate) take the input negated.
inline float reverbCombStep(float* ring, int32_t p, float gain, float x, bool negate, float damp,
                            float& z) {
    const float v = negate ? ring[p] * gain - x : ring[p] * gain + x;
    z = z + damp * (v - z);
    ring[p] = z;
    return z;
}

// One all-pass for one sample at position p.
inline float reverbAllpassStep(float* ring, int32_t p, float gain, float y) {
    const float d = ring[p];
    const float w = y + d * gain;
    ring[p] = w;
    return d - w * gain;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

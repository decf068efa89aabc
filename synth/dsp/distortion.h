// Multi-mode signal stage: overdrive, clip, bit crusher, decimator and a second filter stage.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/core/rate_constants.h"
#include "synth/dsp/filter.h"
#include "synth/dsp/settings_memo.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

struct Distortion {
    int32_t mode;
    float drive;
    float outGain;
    float bias;
    float crushPreScale;
    int32_t crushFactor;
    int32_t crushMask;
    uint32_t holdCounter;
    uint32_t holdStep;
    float heldLeft;
    float heldRight;
    Filter filter1;        // mono, or left side
    Filter filter2;        // right side
    SettingsMemo<5> memo;  // settings and the rate ratio

    void reset();
    // settings: mode, inputGain, paramA, paramB.
    void set(const float* settings, const RateConstants& rc);
    // True when the mode leaves the signal as it is (off, or a value outside the modes).
    bool passesThrough() const { return mode < 1 || mode > 11; }
    // In place allowed.
    void renderMono(const float* input, float* output, int count);
    // Interleaved left/right frames; in place allowed.
    void renderStereo(const float* input, float* output, int frames);
    // The overdrive over count floats; each build of the engine has its own (synth/full,
    // synth/compact).
    void overdrive(const float* input, float* output, int count) const;
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

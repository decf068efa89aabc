// The per-sample end of a voice: its finished mono signal ramped, panned and added or written.
#pragma once

#include "synth/core/build.h"
#include "synth/dsp/dsp_math.h"
#include "synth/voice.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

struct VoiceOutput {
    float* out;
    float left, right, step, a;

    VoiceOutput(const Voice& v, float* channelBus)
        : out(channelBus), left(v.panLeft), right(v.panRight), step(v.ampStep), a(v.amp) {}
    void add(int i, float m) {
        const float y = m * a;
        // The offset on both sides keeps the channel strip's recursive filters out of denormals.
        out[2 * i] = (y * left + DENORMAL_OFFSET) + out[2 * i];
        out[2 * i + 1] = (y * right + DENORMAL_OFFSET) + out[2 * i + 1];
        a += step;
    }
    void write(int i, float m) {
        const float y = m * a;
        out[2 * i] = y * left + DENORMAL_OFFSET;
        out[2 * i + 1] = y * right + DENORMAL_OFFSET;
        a += step;
    }
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

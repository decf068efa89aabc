// Stereo delay line with a triangle-LFO-swept tap, used as chorus/flanger and as the song-wide
// delay.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/core/rate_constants.h"
#include "synth/dsp/dsp_math.h"
#include "synth/dsp/settings_memo.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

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

// Reads one side's tap and writes its ring; returns the delayed value v.
// rightSide selects the tap pair (w-d-1, w-d) instead of (w-d, w-d+1), which
// makes the left tap one sample shorter for equal settings.
inline float modDelayTap(float* ring, uint32_t mask, uint32_t w, uint32_t u, int32_t base,
                         int32_t depth, float x, float feedback, bool rightSide) {
    const uint32_t doubled = u << 1;
    const uint32_t tri = (u & 0x80000000u) ? ~doubled : doubled;
    const uint64_t product = static_cast<uint64_t>(tri) * static_cast<uint32_t>(depth);
    const uint32_t whole = static_cast<uint32_t>(product >> 32);
    const float f = phaseToUnit(static_cast<uint32_t>(product));
    const uint32_t d = static_cast<uint32_t>(base) + whole;
    const uint32_t newer = rightSide ? w - d : w - d + 1u;
    const float a = ring[(newer - 1u) & mask];
    const float b = ring[newer & mask];
    const float v = a + (1.0f - f) * (b - a);
    ring[w] = x + v * feedback;
    return v;
}

// The unit's settings and running state in locals for a frame: the rings are plain floats that
// the compiler cannot tell apart from the unit's fields, so every ring write would otherwise
// force the fields to be read again. Also lets a pass run other stages in the same loop.
struct ModDelayTaps {
    float* left;
    float* right;
    uint32_t mask, w, phase, phaseStep, phaseOffset;
    int32_t baseLeft, baseRight, depth;
    float feedback;

    explicit ModDelayTaps(const ModDelay& m)
        : left(m.ringLeft),
          right(m.ringRight),
          mask(static_cast<uint32_t>(m.indexMask)),
          w(static_cast<uint32_t>(m.writeIndex)),
          phase(m.phase),
          phaseStep(m.phaseStep),
          phaseOffset(m.phaseOffset),
          baseLeft(m.baseDelayLeft),
          baseRight(m.baseDelayRight),
          depth(m.depthSamples),
          feedback(m.feedbackGain) {}

    // Both sides' taps for one sample, right first as the unit always runs them.
    void step(float xL, float xR, float& vL, float& vR) {
        vR = modDelayTap(right, mask, w, phase + phaseOffset, baseRight, depth, xR, feedback, true);
        vL = modDelayTap(left, mask, w, phase, baseLeft, depth, xL, feedback, false);
        phase += phaseStep;
        w = (w + 1u) & mask;
    }

    void keep(ModDelay& m) const {
        m.phase = phase;
        m.writeIndex = static_cast<int32_t>(w);
    }
};

// The bodies of ModDelay::renderChannel and renderSend, which each build of the engine runs with
// its own taps (synth/full, synth/compact): Taps is made from the unit and has step and keep as
// ModDelayTaps has.
template <class Taps>
void renderModDelayChannel(ModDelay& m, float* buffer, int frames) {
    // Exactly zero wet freezes the unit: no offset, no LFO, no ring writes.
    if (m.wetGain == 0.0f) return;
    Taps t(m);
    const float wet = m.wetGain;
    const float dry = m.dryGain;
    for (int i = 0; i < frames; ++i) {
        const float xL = buffer[2 * i] + DENORMAL_OFFSET;
        const float xR = buffer[2 * i + 1] + DENORMAL_OFFSET;
        float vL, vR;
        t.step(xL, xR, vL, vR);
        buffer[2 * i] = vL * wet + xL * dry;
        buffer[2 * i + 1] = vR * wet + xR * dry;
    }
    t.keep(m);
}

template <class Taps>
void renderModDelaySend(ModDelay& m, const float* send, float* mix, int frames) {
    if (m.wetGain == 0.0f) return;
    Taps t(m);
    const float wet = m.wetGain;
    for (int i = 0; i < frames; ++i) {
        const float x = send[i] + DENORMAL_OFFSET;
        float vL, vR;
        t.step(x, x, vL, vR);
        mix[2 * i] += vL * wet;
        mix[2 * i + 1] += vR * wet;
    }
    t.keep(m);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

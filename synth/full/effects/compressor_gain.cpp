// The full-speed build's compressor gain stage: both sides in one pass.
#include "synth/effects/compressor.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

// The gain stage's settings in locals: the buffer may alias the record, which would otherwise
// force them to be read again after every store.
struct GainSide {
    float threshold, ratio, makeup, attack, release, g;

    float step(float x, float level, float* slot) {
        const float d = *slot;
        *slot = x * threshold;
        const float target = level < 1.0f ? 1.0f : 1.0f / (1.0f + (level - 1.0f) * ratio);
        const float coef = target < g ? attack : release;
        g = g + coef * (target - g);
        return d * makeup * g;
    }
};

}  // namespace

// Both sides' gain passes in one loop, so that their recursions overlap; each side computes
// what its own pass over the frame would.
void Compressor::applyGain(float* buffer, const float* levels, int frames) {
    Compressor& c = *this;
    GainSide left{c.thresholdRecip, c.ratioAmount, c.makeupGain,
                  c.attackCoef,     c.releaseCoef, c.gainLeft};
    GainSide right = left;
    right.g = c.gainRight;
    const int32_t length = c.lookaheadLength;
    float* ring = c.lookaheadRing;
    int32_t p = c.lookaheadIndex;
    for (int i = 0; i < frames; ++i) {
        float* slot = ring + 2 * p;
        if (++p > length) p = 0;
        buffer[2 * i] = left.step(buffer[2 * i], levels[2 * i], slot);
        buffer[2 * i + 1] = right.step(buffer[2 * i + 1], levels[2 * i + 1], slot + 1);
    }
    c.gainLeft = left.g;
    c.gainRight = right.g;
    c.lookaheadIndex = p;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// The compact build's compressor gain stage: one pass per side.
#include "synth/effects/compressor.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

// One side's gain pass over the frame; stride 2 over interleaved data.
float gainPass(const Compressor& c, float* buffer, float* ring, const float* levels, int frames,
               float g, int32_t& p) {
    for (int i = 0; i < frames; ++i) {
        const float d = ring[2 * p];
        ring[2 * p] = buffer[2 * i] * c.thresholdRecip;
        if (++p > c.lookaheadLength) p = 0;
        const float level = levels[2 * i];
        const float target = level < 1.0f ? 1.0f : 1.0f / (1.0f + (level - 1.0f) * c.ratioAmount);
        const float coef = target < g ? c.attackCoef : c.releaseCoef;
        g = g + coef * (target - g);
        buffer[2 * i] = d * c.makeupGain * g;
    }
    return g;
}

}  // namespace

void Compressor::applyGain(float* buffer, const float* levels, int frames) {
    // One side after the other, each from the frame's first ring position.
    float* const gains[2] = {&gainLeft, &gainRight};
    int32_t p = lookaheadIndex;
    for (int side = 0; side < 2; ++side) {
        p = lookaheadIndex;
        *gains[side] = gainPass(*this, buffer + side, lookaheadRing + side, levels + side, frames,
                                *gains[side], p);
    }
    lookaheadIndex = p;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

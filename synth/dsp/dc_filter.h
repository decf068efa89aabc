// One-pole, one-zero DC-blocking high-pass, mono or stereo.
#pragma once

#include "synth/core/build.h"
#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

struct DcFilter {
    // Mono uses the first pair; stereo runs left then right.
    float inLeft, outLeft, inRight, outRight;

    // One sample through a filter whose state the caller holds in x1 (previous input) and y1
    // (previous output); shared by the block renders and the fused passes that use this filter.
    // T is float, or Wide<N> (N registers of four lanes) for several filters side by side.
    template <class T>
    static T step(T x, T& x1, T& y1, T r) {
        T y = (r * y1 - x1) + x;
        // Flushes outputs below about 2^-42 to exactly zero.
        y = (y + T(DENORMAL_OFFSET)) - T(DENORMAL_OFFSET);
        x1 = x;
        y1 = y;
        return y;
    }

    // One side's previous input and output (0 left, 1 right), for passes that hold each side's
    // state in locals.
    float& in(int side) { return side == 0 ? inLeft : inRight; }
    float& out(int side) { return side == 0 ? outLeft : outRight; }
    float in(int side) const { return side == 0 ? inLeft : inRight; }
    float out(int side) const { return side == 0 ? outLeft : outRight; }

    void reset();
    // r is the engine's dcCoefficient. In place allowed.
    void renderMono(const float* input, float* output, int count, float r);
    void renderStereo(const float* input, float* output, int frames, float r);
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// One-pole, one-zero DC-blocking high-pass, mono or stereo.
#pragma once

namespace kestrune {

struct DcFilter {
    // Mono uses the first pair; stereo runs left then right.
    float inLeft, outLeft, inRight, outRight;

    void reset();
    // r is the engine's dcCoefficient. In place allowed.
    void renderMono(const float* input, float* output, int count, float r);
    void renderStereo(const float* input, float* output, int frames, float r);
};

}  // namespace kestrune

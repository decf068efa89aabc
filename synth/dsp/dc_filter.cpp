// One-pole, one-zero DC-blocking high-pass.
#include "synth/dsp/dc_filter.h"

#include "synth/dsp/dsp_math.h"

namespace kestrune {

namespace {
inline float step(float x, float& x1, float& y1, float r) {
    float y = (r * y1 - x1) + x;
    // Flushes outputs below about 2^-42 to exactly zero.
    y = (y + DENORMAL_OFFSET) - DENORMAL_OFFSET;
    x1 = x;
    y1 = y;
    return y;
}
}  // namespace

void DcFilter::reset() { inLeft = outLeft = inRight = outRight = 0.0f; }

void DcFilter::renderMono(const float* input, float* output, int count, float r) {
    for (int i = 0; i < count; ++i) output[i] = step(input[i], inLeft, outLeft, r);
}

void DcFilter::renderStereo(const float* input, float* output, int frames, float r) {
    for (int i = 0; i < frames; ++i) {
        output[2 * i] = step(input[2 * i], inLeft, outLeft, r);
        output[2 * i + 1] = step(input[2 * i + 1], inRight, outRight, r);
    }
}

}  // namespace kestrune

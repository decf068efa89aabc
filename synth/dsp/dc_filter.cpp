// One-pole, one-zero DC-blocking high-pass.
#include "synth/dsp/dc_filter.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void DcFilter::reset() {
    inLeft = outLeft = inRight = outRight = 0.0f;
}

// The state stays in locals: the output may alias the record, which would otherwise force every
// sample's state through memory.
void DcFilter::renderMono(const float* input, float* output, int count, float r) {
    float x1 = inLeft, y1 = outLeft;
    for (int i = 0; i < count; ++i) output[i] = step<float>(input[i], x1, y1, r);
    inLeft = x1;
    outLeft = y1;
}

void DcFilter::renderStereo(const float* input, float* output, int frames, float r) {
    float xl = inLeft, yl = outLeft, xr = inRight, yr = outRight;
    for (int i = 0; i < frames; ++i) {
        output[2 * i] = step<float>(input[2 * i], xl, yl, r);
        output[2 * i + 1] = step<float>(input[2 * i + 1], xr, yr, r);
    }
    inLeft = xl;
    outLeft = yl;
    inRight = xr;
    outRight = yr;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

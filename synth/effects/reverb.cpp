// Song-wide stereo reverb: four damped combs and two all-passes per side, then a low-cut.
#include "synth/effects/reverb.h"

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <iterator>

#include "synth/dsp/dsp_math.h"

namespace kestrune {

namespace {

constexpr int32_t LINE_OFFSETS[12] = {
    reverbLineOffset(0), reverbLineOffset(1), reverbLineOffset(2),  reverbLineOffset(3),
    reverbLineOffset(4), reverbLineOffset(5), reverbLineOffset(6),  reverbLineOffset(7),
    reverbLineOffset(8), reverbLineOffset(9), reverbLineOffset(10), reverbLineOffset(11)};

// One side for one sample: combs, all-passes and low-cut. Returns the side's output.
inline float renderBank(Reverb& r, int bank, float x) {
    const int first = bank * 6;
    float* combState = r.combState + bank * 4;
    float outputs[4];
    for (int j = 0; j < 4; ++j) {
        const int line = first + j;
        float* ring = r.lines + LINE_OFFSETS[line];
        int32_t p = r.positions[line];
        // Comb inputs alternate in sign: +, -, +, -.
        float v = (j & 1) == 0 ? ring[p] * r.combGain[j] + x : ring[p] * r.combGain[j] - x;
        float z = combState[j];
        z = z + r.combDamp * (v - z);
        combState[j] = z;
        ring[p] = z;
        outputs[j] = z;
        if (++p == REVERB_LINE_LENGTHS[line]) p = 0;
        r.positions[line] = p;
    }
    float y = outputs[0] + outputs[1] + outputs[2] + outputs[3];
    for (int k = 0; k < 2; ++k) {
        const int line = first + 4 + k;
        float* ring = r.lines + LINE_OFFSETS[line];
        int32_t p = r.positions[line];
        float d = ring[p];
        float w = y + d * r.allpassGain[k];
        ring[p] = w;
        y = d - w * r.allpassGain[k];
        if (++p == REVERB_LINE_LENGTHS[line]) p = 0;
        r.positions[line] = p;
    }
    float c = r.outCutState[bank];
    c = c + r.outCutCoef * (y - c);
    r.outCutState[bank] = c;
    return y - c;
}

}  // namespace

void Reverb::init() {
    std::memset(this, 0, sizeof(*this));
}

void Reverb::clearState() {
    std::fill(std::begin(positions), std::end(positions), 0);
    std::fill(std::begin(combState), std::end(combState), 0.0f);
    std::fill(std::begin(outCutState), std::end(outCutState), 0.0f);
    std::fill(std::begin(lines), std::end(lines), 0.0f);
}

void Reverb::set(const float* s, const RateConstants& rc) {
    const float q = 64.0f / (s[0] + 1.0f);
    const float e = q * q * rc.rateRatio;
    for (int i = 0; i < 4; ++i) combGain[i] = Power(REVERB_BASE_GAINS[i], e);
    for (int i = 0; i < 2; ++i) allpassGain[i] = Power(REVERB_BASE_GAINS[4 + i], e);
    // Both one-poles follow their input fully at 1; above it they overshoot, and in the combs'
    // loops that makes the tail grow. The rate scaling crosses 1 below 44100 Hz.
    combDamp = std::min(s[1] / 128.0f * rc.rateRatio, 1.0f);
    inputScale = s[3] / 128.0f;
    const float cut = s[2] / 128.0f;
    const float cut2 = cut * cut;
    outCutCoef = std::min(cut2 * cut2 * rc.rateRatio, 1.0f);
}

void Reverb::render(const float* send, float* mainBus, int frames) {
    // A result too small for a normal float means the tail has decayed into denormals, which
    // are slow and inaudible: detect it per frame and start again from silence.
    std::feclearexcept(FE_ALL_EXCEPT);
    for (int i = 0; i < frames; ++i) {
        const float x = send[i] * inputScale + DENORMAL_OFFSET;
        mainBus[2 * i] += renderBank(*this, 0, x);
        mainBus[2 * i + 1] += renderBank(*this, 1, x);
    }
    if (std::fetestexcept(FE_UNDERFLOW)) clearState();
}

}  // namespace kestrune

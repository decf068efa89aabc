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

#if KESTRUNE_COMPACT_SYNTH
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

void renderBanks(Reverb& r, const float* send, float* mainBus, int frames) {
    for (int i = 0; i < frames; ++i) {
        const float x = send[i] * r.inputScale + DENORMAL_OFFSET;
        mainBus[2 * i] += renderBank(r, 0, x);
        mainBus[2 * i + 1] += renderBank(r, 1, x);
    }
}
#else
// One bank's settings and state in locals: the delay lines live in the same record, so with
// the fields read through it every store to a line would force them to be read again.
struct Bank {
    float* rings[6];
    int32_t positions[6];
    float gains[4], state[4];
    float allpass0, allpass1, damp, cutCoef, cut;

    Bank(Reverb& r, int bank) {
        for (int j = 0; j < 6; ++j) {
            rings[j] = r.lines + LINE_OFFSETS[bank * 6 + j];
            positions[j] = r.positions[bank * 6 + j];
        }
        for (int j = 0; j < 4; ++j) {
            gains[j] = r.combGain[j];
            state[j] = r.combState[bank * 4 + j];
        }
        allpass0 = r.allpassGain[0];
        allpass1 = r.allpassGain[1];
        damp = r.combDamp;
        cutCoef = r.outCutCoef;
        cut = r.outCutState[bank];
    }

    void keep(Reverb& r, int bank) const {
        for (int j = 0; j < 6; ++j) r.positions[bank * 6 + j] = positions[j];
        for (int j = 0; j < 4; ++j) r.combState[bank * 4 + j] = state[j];
        r.outCutState[bank] = cut;
    }

    float allpass(int k, float y, float gain, int32_t length) {
        float* ring = rings[k];
        int32_t& p = positions[k];
        const float d = ring[p];
        const float w = y + d * gain;
        ring[p] = w;
        if (++p == length) p = 0;
        return d - w * gain;
    }

    // The same operations on the same values as the one-bank step above.
    float step(float x, const int32_t* lengths) {
        float outputs[4];
        for (int j = 0; j < 4; ++j) {
            float* ring = rings[j];
            int32_t& p = positions[j];
            // Comb inputs alternate in sign: +, -, +, -.
            const float v = (j & 1) == 0 ? ring[p] * gains[j] + x : ring[p] * gains[j] - x;
            const float z = state[j] + damp * (v - state[j]);
            state[j] = z;
            ring[p] = z;
            outputs[j] = z;
            if (++p == lengths[j]) p = 0;
        }
        float y = outputs[0] + outputs[1] + outputs[2] + outputs[3];
        y = allpass(4, y, allpass0, lengths[4]);
        y = allpass(5, y, allpass1, lengths[5]);
        cut = cut + cutCoef * (y - cut);
        return y - cut;
    }
};

void renderBanks(Reverb& r, const float* send, float* mainBus, int frames) {
    Bank left(r, 0);
    Bank right(r, 1);
    const float scale = r.inputScale;
    for (int i = 0; i < frames; ++i) {
        const float x = send[i] * scale + DENORMAL_OFFSET;
        mainBus[2 * i] += left.step(x, REVERB_LINE_LENGTHS);
        mainBus[2 * i + 1] += right.step(x, REVERB_LINE_LENGTHS + 6);
    }
    left.keep(r, 0);
    right.keep(r, 1);
}
#endif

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
    renderBanks(*this, send, mainBus, frames);
    if (std::fetestexcept(FE_UNDERFLOW)) clearState();
}

}  // namespace kestrune

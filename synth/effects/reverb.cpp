// Song-wide stereo reverb: four damped combs and two all-passes per side, then a low-cut.
#include "synth/effects/reverb.h"

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <iterator>

#include "synth/core/param_layout.h"
#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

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
        if (++p == r.lengths[line]) p = 0;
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
        if (++p == r.lengths[line]) p = 0;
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
// One bank's all-passes and low-cut, with their settings, states and line positions in locals:
// the delay lines live in the same record, so with the fields read through it every store to a
// line would force them to be read again.
struct Bank {
    float* rings[2];
    int32_t positions[2];
    int32_t lengths[2];
    float gains[2];
    float cutCoef, cut;

    Bank(Reverb& r, int bank) {
        for (int k = 0; k < 2; ++k) {
            const int line = bank * 6 + 4 + k;
            rings[k] = r.lines + LINE_OFFSETS[line];
            positions[k] = r.positions[line];
            lengths[k] = r.lengths[line];
            gains[k] = r.allpassGain[k];
        }
        cutCoef = r.outCutCoef;
        cut = r.outCutState[bank];
    }

    void keep(Reverb& r, int bank) const {
        for (int k = 0; k < 2; ++k) r.positions[bank * 6 + 4 + k] = positions[k];
        r.outCutState[bank] = cut;
    }

    // The same operations on the same values as the one-bank step above, from the comb sum on.
    float step(float y) {
        for (int k = 0; k < 2; ++k) {
            float* ring = rings[k];
            int32_t& p = positions[k];
            const float d = ring[p];
            const float w = y + d * gains[k];
            ring[p] = w;
            if (++p == lengths[k]) p = 0;
            y = d - w * gains[k];
        }
        cut = cut + cutCoef * (y - cut);
        return y - cut;
    }
};

void renderBanks(Reverb& r, const float* send, float* mainBus, int frames) {
    float input[MAX_FRAME_SAMPLES];
    const float scale = r.inputScale;
    for (int i = 0; i < frames; ++i) input[i] = send[i] * scale + DENORMAL_OFFSET;
    // The combs first: their lines are longer than a frame, so they need nothing from the
    // all-passes of this frame (whose short lines must run sample by sample).
    float left[MAX_FRAME_SAMPLES];
    float right[MAX_FRAME_SAMPLES];
    float* const sums[2] = {left, right};
    renderReverbCombs(r, input, sums, frames);
    Bank a(r, 0);
    Bank b(r, 1);
    for (int i = 0; i < frames; ++i) {
        mainBus[2 * i] += a.step(left[i]);
        mainBus[2 * i + 1] += b.step(right[i]);
    }
    a.keep(r, 0);
    b.keep(r, 1);
}
#endif

}  // namespace

void Reverb::init(int32_t sampleRate) {
    std::memset(this, 0, sizeof(*this));
    // Rounded up, so that every line has a sample; bounded so that it fits its capacity,
    // whatever rate a caller passes.
    const int64_t rate = std::clamp(sampleRate, int32_t{1}, REVERB_MAX_RATE);
    for (int line = 0; line < 12; ++line)
        lengths[line] = static_cast<int32_t>((REVERB_LINE_LENGTHS[line] * rate + 44099) / 44100);
}

void Reverb::clearState() {
    std::fill(std::begin(positions), std::end(positions), 0);
    std::fill(std::begin(combState), std::end(combState), 0.0f);
    std::fill(std::begin(outCutState), std::end(outCutState), 0.0f);
    std::fill(std::begin(lines), std::end(lines), 0.0f);
}

void Reverb::set(float decayTime, float brightness, float lowCut, float inputLevel,
                 const RateConstants& rc) {
    const float q = 64.0f / (decayTime + 1.0f);
    // The lines keep their times at every rate, so a pass through one keeps its gain.
    const float e = q * q;
    for (int i = 0; i < 4; ++i) combGain[i] = Power(REVERB_BASE_GAINS[i], e);
    for (int i = 0; i < 2; ++i) allpassGain[i] = Power(REVERB_BASE_GAINS[4 + i], e);
    // Both one-poles follow their input fully at 1; above it they overshoot, and in the combs'
    // loops that makes the tail grow.
    combDamp = std::min(coefficientAtRate(brightness / 128.0f, rc.rateRatio), 1.0f);
    inputScale = inputLevel / 128.0f;
    const float cut = lowCut / 128.0f;
    const float cut2 = cut * cut;
    outCutCoef = std::min(coefficientAtRate(cut2 * cut2, rc.rateRatio), 1.0f);
}

void Reverb::render(const float* send, float* mainBus, int frames) {
    // A result too small for a normal float means the tail has decayed into denormals, which
    // are slow and inaudible: detect it per frame and start again from silence.
    std::feclearexcept(FE_ALL_EXCEPT);
    renderBanks(*this, send, mainBus, frames);
    if (std::fetestexcept(FE_UNDERFLOW)) clearState();
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// Resonant filter: bypass, five state-variable outputs and a four-pole ladder, 2x oversampled.
#include "synth/dsp/filter.h"

#include <algorithm>
#include <cstring>

#include "synth/dsp/dsp_math.h"

namespace kestrune {

namespace {

enum FilterMode : int32_t {
    BYPASS = 0,
    LOW_PASS = 1,
    BAND_PASS = 2,
    HIGH_PASS = 3,
    NOTCH = 4,
    PEAK = 5,
    LADDER_LOW_PASS = 6,
    LADDER_HIGH_PASS = 7,
};

void renderBypass(const float* input, float* output, int count, int stride) {
    if (input == output) return;
    if (stride == 1) {
        std::memcpy(output, input, static_cast<size_t>(count) * sizeof(float));
        return;
    }
    // A strided copy touches only this filter's side of an interleaved buffer.
    for (int i = 0; i < count; ++i) output[i * stride] = input[i * stride];
}

template <int32_t MODE>
void renderStateVariable(Filter& f, const float* input, float* output, int count) {
    const float freq = f.freq;
    const float damp = f.damp;
    const int stride = f.stride;
    float low = f.low;
    float band = f.band;
    for (int i = 0; i < count; ++i) {
        const float x = input[i * stride] + DENORMAL_OFFSET;
        low = low + (freq * band - DENORMAL_OFFSET);
        float high = (x - damp * band) - low;
        band = band + freq * high;
        low = low + freq * band;
        high = (x - damp * band) - low;
        band = band + freq * high;
        float y;
        if constexpr (MODE == LOW_PASS) {
            y = low;
        } else if constexpr (MODE == BAND_PASS) {
            y = band;
        } else if constexpr (MODE == HIGH_PASS) {
            y = high;
        } else if constexpr (MODE == NOTCH) {
            y = high + low;
        } else {
            y = (high + band) + low;
        }
        output[i * stride] = y;
    }
    f.low = low;
    f.band = band;
}

template <bool HIGH>
void renderLadder(Filter& f, const float* input, float* output, int count) {
    const float k = f.ladderGain;
    const float pole = f.ladderPole;
    const float feedback = f.ladderFeedback;
    const int stride = f.stride;
    const float sixth = 0.1666666716337204f;
    float s0 = f.ladderIn;
    float s1 = f.ladder1;
    float s2 = f.ladder2;
    float s3 = f.ladder3;
    float s4 = f.ladder4;
    for (int i = 0; i < count; ++i) {
        const float x = input[i * stride];
        for (int pass = 0; pass < 2; ++pass) {
            const float in = (x + DENORMAL_OFFSET) - feedback * s4;
            const float n1 = (in + s0) * k + s1 * pole;
            const float n2 = (s1 + n1) * k + s2 * pole;
            const float n3 = (s2 + n2) * k + s3 * pole;
            const float n4 = (s3 + n3) * k + s4 * pole;
            // Soft clip of the last stage keeps high resonance bounded.
            s4 = (n4 - n4 * n4 * n4 * sixth) - DENORMAL_OFFSET;
            s0 = x;
            s1 = n1;
            s2 = n2;
            s3 = n3;
        }
        output[i * stride] = HIGH ? x - s4 : s4;
    }
    f.ladderIn = s0;
    f.ladder1 = s1;
    f.ladder2 = s2;
    f.ladder3 = s3;
    f.ladder4 = s4;
}

}  // namespace

void Filter::reset() {
    low = 0.0f;
    band = 0.0f;
    ladderIn = 0.0f;
    ladder1 = 0.0f;
    ladder2 = 0.0f;
    ladder3 = 0.0f;
    ladder4 = 0.0f;
    stride = 1;
}

void Filter::set(const float* settings, const RateConstants& rc) {
    mode = roundToInt(settings[0]);
    const float cutoff = settings[1];
    // Above 128 the damping turns negative and the ladder's feedback runs away.
    const float resonance = std::min(settings[2], 128.0f);
    // 1 is the top cutoff at 44100 Hz; higher settings or lower rates would make both forms
    // unstable.
    const float f = std::min(ExpCurve10(cutoff * 0.0078125f) * rc.rateRatio, 1.0f);
    // The branch follows the whole low byte, so each family keeps the other's coefficients.
    if (static_cast<int8_t>(mode & 0xFF) < LADDER_LOW_PASS) {
        damp = 1.0f - resonance * 0.0078125f;
        freq = f;
        return;
    }
    const float w = f * 0.5f * 0.5f;
    const float u = 1.0f - w;
    const float k = w + (u * w) * 0.800000011920929f;
    ladderGain = k;
    ladderPole = -(2.0f * k - 1.0f);
    float g =
        ((u * u * 5.599999904632568f + (1.0f - u)) * u * 0.5f + 1.0f) * (resonance * 0.0078125f);
    g = g * 2.0f;
    ladderFeedback = g * 2.0f;
}

void Filter::render(const float* input, float* output, int count) {
    switch (mode & 7) {
        case BYPASS:
            renderBypass(input, output, count, stride);
            break;
        case LOW_PASS:
            renderStateVariable<LOW_PASS>(*this, input, output, count);
            break;
        case BAND_PASS:
            renderStateVariable<BAND_PASS>(*this, input, output, count);
            break;
        case HIGH_PASS:
            renderStateVariable<HIGH_PASS>(*this, input, output, count);
            break;
        case NOTCH:
            renderStateVariable<NOTCH>(*this, input, output, count);
            break;
        case PEAK:
            renderStateVariable<PEAK>(*this, input, output, count);
            break;
        case LADDER_LOW_PASS:
            renderLadder<false>(*this, input, output, count);
            break;
        default:
            renderLadder<true>(*this, input, output, count);
            break;
    }
}

}  // namespace kestrune

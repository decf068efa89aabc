// Resonant filter: bypass, five state-variable outputs and a four-pole ladder, 2x oversampled.
#pragma once

#include <cstdint>
#include <type_traits>

#include "synth/core/build.h"
#include "synth/core/rate_constants.h"
#include "synth/dsp/dsp_math.h"
#include "synth/dsp/settings_memo.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

enum FilterMode : int32_t {
    FILTER_BYPASS = 0,
    FILTER_LOW_PASS = 1,
    FILTER_BAND_PASS = 2,
    FILTER_HIGH_PASS = 3,
    FILTER_NOTCH = 4,
    FILTER_PEAK = 5,
    FILTER_LADDER_LOW_PASS = 6,
    FILTER_LADDER_HIGH_PASS = 7,
};

// A mode as a type, for the mode tests of Filter::stateVariableOutput and ladderOutput.
template <int32_t MODE>
using ModeConstant = std::integral_constant<int32_t, MODE>;

// The mode test of a filter whose mode is fixed at compile time.
template <int32_t MODE>
struct IsMode {
    template <int32_t M>
    constexpr std::bool_constant<M == MODE> operator()(ModeConstant<M>) const {
        return {};
    }
};

// Picks a where the mode test holds: at compile time for a constant test, by branch for a bool;
// lane masks pick through the select of synth/dsp/lanes.h.
template <bool C, class T>
inline T select(std::bool_constant<C>, T a, T b) {
    if constexpr (C) {
        return a;
    } else {
        return b;
    }
}
inline float select(bool c, float a, float b) {
    return c ? a : b;
}
// x limited to [-limit, limit]; NaN passes, as in the lane forms of synth/dsp/lanes.h.
inline float bound(float x, float limit) {
    x = x < -limit ? -limit : x;
    return limit < x ? limit : x;
}

// Past this the ladder's soft clip turns back and runs away (n - n^3/6 is zero at sqrt(6)); held
// here it stays within 0.943, its peak at sqrt(2), and the ladder bounded for any input.
inline constexpr float LADDER_CLIP_LIMIT = 2.449489742783178f;

struct Filter {
    int32_t mode;  // render uses the low 3 bits
    float freq;    // state-variable frequency coefficient
    float damp;    // state-variable damping, 1 - resonance/128
    float ladderPole;
    float ladderGain;
    float ladderFeedback;
    float low;
    float band;
    float ladderIn;  // previous raw input sample
    float ladder1;
    float ladder2;
    float ladder3;
    float ladder4;
    int32_t stride;        // 1 for mono, 2 for one side of an interleaved stereo buffer
    SettingsMemo<4> memo;  // settings and the rate ratio

    // Clears the states and sets stride 1; mode and coefficients are kept.
    void reset();
    // settings: mode, cutoff (0..128), resonance (0..128).
    void set(const float* settings, const RateConstants& rc);
    // Sample i is read at input[i * stride] and written at output[i * stride]; in place allowed.
    void render(const float* input, float* output, int count);
    // Reads sample i at input[i * stride] and passes its output to sink(i, y), so a caller can
    // run the stages after the filter in the same pass over the frame.
    template <class Sink>
    void renderEach(const float* input, int count, Sink&& sink);

    // Each mode's output from its step's results, written once for every pass: is(m) tests
    // whether the filter runs mode m (given as a ModeConstant) and yields a std::bool_constant,
    // a bool or a lane mask.
    template <class T, class Is>
    static T stateVariableOutput(const Is& is, T low, T band, T high);
    template <class T, class Is>
    static T ladderOutput(const Is& is, T x, T s4);

    // Per-sample steps, with the state in the caller's locals.
    // T is float, or Wide<N> (N registers of four lanes) for filters of one mode side by side.
    template <int32_t MODE, class T>
    static T stepStateVariable(T x, T freq, T damp, T& low, T& band);
    // T is float, or Wide<N> (N registers of four lanes) for several ladders side by side.
    template <class T>
    struct Ladder {
        T k, pole, feedback;
        T s0, s1, s2, s3, s4;
        template <bool HIGH>
        T step(T x);
    };

  private:
    template <int32_t MODE, class Sink>
    void renderStateVariable(const float* input, int count, Sink& sink);
    template <bool HIGH, class Sink>
    void renderLadder(const float* input, int count, Sink& sink);
};

template <int32_t MODE, class T>
inline T Filter::stepStateVariable(T in, T freq, T damp, T& low, T& band) {
    const T x = in + T(DENORMAL_OFFSET);
    low = low + (freq * band - T(DENORMAL_OFFSET));
    T high = (x - damp * band) - low;
    band = band + freq * high;
    low = low + freq * band;
    high = (x - damp * band) - low;
    band = band + freq * high;
    return stateVariableOutput(IsMode<MODE>{}, low, band, high);
}

template <class T, class Is>
inline T Filter::stateVariableOutput(const Is& is, T low, T band, T high) {
    return select(
        is(ModeConstant<FILTER_LOW_PASS>{}), low,
        select(is(ModeConstant<FILTER_BAND_PASS>{}), band,
               select(is(ModeConstant<FILTER_HIGH_PASS>{}), high,
                      select(is(ModeConstant<FILTER_NOTCH>{}), high + low, (high + band) + low))));
}

// The ladder's high pass is its input less the low pass.
template <class T, class Is>
inline T Filter::ladderOutput(const Is& is, T x, T s4) {
    return select(is(ModeConstant<FILTER_LADDER_HIGH_PASS>{}), x - s4, s4);
}

template <class T>
template <bool HIGH>
inline T Filter::Ladder<T>::step(T x) {
    const T sixth = 0.1666666716337204f;
    for (int pass = 0; pass < 2; ++pass) {
        const T in = (x + T(DENORMAL_OFFSET)) - feedback * s4;
        const T n1 = (in + s0) * k + s1 * pole;
        const T n2 = (s1 + n1) * k + s2 * pole;
        const T n3 = (s2 + n2) * k + s3 * pole;
        const T n4 = (s3 + n3) * k + s4 * pole;
        // Soft clip of the last stage keeps high resonance bounded.
        const T c4 = bound(n4, T(LADDER_CLIP_LIMIT));
        s4 = (c4 - c4 * c4 * c4 * sixth) - T(DENORMAL_OFFSET);
        s0 = x;
        s1 = n1;
        s2 = n2;
        s3 = n3;
    }
    constexpr int32_t MODE = HIGH ? FILTER_LADDER_HIGH_PASS : FILTER_LADDER_LOW_PASS;
    return ladderOutput(IsMode<MODE>{}, x, s4);
}

template <int32_t MODE, class Sink>
inline void Filter::renderStateVariable(const float* input, int count, Sink& sink) {
    const float f = freq;
    const float d = damp;
    const int s = stride;
    float lo = low;
    float bp = band;
    for (int i = 0; i < count; ++i) {
        sink(i, stepStateVariable<MODE, float>(input[i * s], f, d, lo, bp));
    }
    low = lo;
    band = bp;
}

template <bool HIGH, class Sink>
inline void Filter::renderLadder(const float* input, int count, Sink& sink) {
    Ladder<float> l{ladderGain, ladderPole, ladderFeedback, ladderIn,
                    ladder1,    ladder2,    ladder3,        ladder4};
    const int s = stride;
    for (int i = 0; i < count; ++i) sink(i, l.template step<HIGH>(input[i * s]));
    ladderIn = l.s0;
    ladder1 = l.s1;
    ladder2 = l.s2;
    ladder3 = l.s3;
    ladder4 = l.s4;
}

template <class Sink>
inline void Filter::renderEach(const float* input, int count, Sink&& sink) {
    switch (mode & 7) {
        case FILTER_BYPASS:
            for (int i = 0; i < count; ++i) sink(i, input[i * stride]);
            break;
        case FILTER_LOW_PASS:
            renderStateVariable<FILTER_LOW_PASS>(input, count, sink);
            break;
        case FILTER_BAND_PASS:
            renderStateVariable<FILTER_BAND_PASS>(input, count, sink);
            break;
        case FILTER_HIGH_PASS:
            renderStateVariable<FILTER_HIGH_PASS>(input, count, sink);
            break;
        case FILTER_NOTCH:
            renderStateVariable<FILTER_NOTCH>(input, count, sink);
            break;
        case FILTER_PEAK:
            renderStateVariable<FILTER_PEAK>(input, count, sink);
            break;
        case FILTER_LADDER_LOW_PASS:
            renderLadder<false>(input, count, sink);
            break;
        default:
            renderLadder<true>(input, count, sink);
            break;
    }
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

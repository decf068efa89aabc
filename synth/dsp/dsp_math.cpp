// Numeric helpers shared by every synthesizer unit.
#include "synth/dsp/dsp_math.h"

#include <cmath>

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

float Exp2(float x) {
    float whole = std::trunc(x);
    float frac = x - whole;
    if (!(std::fabs(whole) < 1024.0f)) return x > 0.0f ? INFINITY : 0.0f;
    return std::ldexp(std::exp2(frac), static_cast<int>(whole));
}

float Power(float base, float exponent) {
    return Exp2(exponent * std::log2(base));
}

// Example: c = 0.5 at 88200 Hz (rateRatio 0.5) gives 1 - 0.5^0.5, about 0.293, so two steps decay
// as one did at 44100 Hz.
float coefficientAtRate(float c, float rateRatio) {
    if (rateRatio == 1.0f || !(c > 0.0f && c < 1.0f)) return c;
    return 1.0f - Power(1.0f - c, rateRatio);
}

float SineApprox(float x) {
    const float twoPi = 6.2831854820251465f;
    const float halfPi = 1.5707963705062866f;
    const float threeHalfPi = 4.71238899230957f;
    const float pi = 3.1415927410125732f;
    // Reduces x to [0, 2pi), then folds it into [-pi/2, pi/2] using sin(pi - r) = sin r and sin(r
    // - 2pi) = sin r, where the odd polynomial below is evaluated.
    float r = x - twoPi * std::trunc(x / twoPi);
    if (r < 0.0f) r += twoPi;
    float t;
    if (r <= halfPi) {
        t = r;
    } else if (r <= threeHalfPi) {
        t = pi - r;
    } else {
        t = r - twoPi;
    }
    const float c1 = -0.16666f, c2 = 0.0083143f, c3 = -0.00018542f;
    float t2 = t * t;
    return t * (((c3 * t2 + c2) * t2 + c1) * t2 + 1.0f);
}

float AtanApprox(float x) {
    // Odd function: works on |x| and restores the sign through signbit, so -0 gives -0; the second
    // branch adds pi/2 for magnitudes from 1 up.
    float s = std::signbit(x) ? -1.0f : 1.0f;
    float a = std::fabs(x);
    float a2 = a * a;
    float y;
    if (a < 1.0f) {
        y = a * (a2 * 0.43157974f + 1.0f) / (a2 * (a2 * 0.05831938f + 0.76443945f) + 1.0f);
    } else {
        y = a * (a2 * -1.0f + -0.431597974f) / (a2 * (a2 * 1.0f + 0.76443945f) + 0.05831938f) +
            1.5707963267948966f;
    }
    return s * y;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// SineApprox and AtanApprox four lanes at a time, each lane computing exactly what the scalar
// function computes: the same operations on the same values, with both sides of every branch
// worked out and the scalar's choice taken by a mask.
#pragma once

#include "synth/core/build.h"
#include "synth/dsp/lanes.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

inline Lanes SineApprox(Lanes x) {
    const Lanes twoPi = 6.2831854820251465f;
    const Lanes halfPi = 1.5707963705062866f;
    const Lanes threeHalfPi = 4.71238899230957f;
    const Lanes pi = 3.1415927410125732f;
    Lanes r = x - twoPi * truncate(x / twoPi);
    r = select(lessThan(r, Lanes(0.0f)), r + twoPi, r);
    const Lanes t =
        select(lessEqual(r, halfPi), r, select(lessEqual(r, threeHalfPi), pi - r, r - twoPi));
    const Lanes c1 = -0.16666f, c2 = 0.0083143f, c3 = -0.00018542f;
    const Lanes t2 = t * t;
    return t * (((c3 * t2 + c2) * t2 + c1) * t2 + Lanes(1.0f));
}

inline Lanes AtanApprox(Lanes x) {
    const Lanes negative = signMask(x);
    const Lanes s = select(negative, Lanes(-1.0f), Lanes(1.0f));
    const Lanes a = flipSigns(x, x);  // fabs
    const Lanes a2 = a * a;
    const Lanes below = a * (a2 * Lanes(0.43157974f) + Lanes(1.0f)) /
                        (a2 * (a2 * Lanes(0.05831938f) + Lanes(0.76443945f)) + Lanes(1.0f));
    const Lanes above = a * (a2 * Lanes(-1.0f) + Lanes(-0.431597974f)) /
                            (a2 * (a2 * Lanes(1.0f) + Lanes(0.76443945f)) + Lanes(0.05831938f)) +
                        Lanes(1.5707963267948966f);
    return s * select(lessThan(a, Lanes(1.0f)), below, above);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

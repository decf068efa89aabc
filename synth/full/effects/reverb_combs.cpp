// The reverb's eight combs side by side in SIMD lanes, four samples at a time. Each lane runs
// one comb's own per-sample step, so every comb computes exactly what it does alone.
#include "synth/full/effects/reverb_combs.h"

#include <algorithm>

#include "synth/dsp/lanes.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

constexpr int COMBS = 4;  // per bank

}  // namespace

void renderReverbCombs(Reverb& r, const float* input, float* const sums[2], int frames) {
    float* rings[2 * COMBS];
    int32_t positions[2 * COMBS];
    int32_t lengths[2 * COMBS];
    for (int b = 0; b < 2; ++b) {
        for (int j = 0; j < COMBS; ++j) {
            const int line = b * 6 + j;
            rings[b * COMBS + j] = r.lines + reverbLineOffset(line);
            positions[b * COMBS + j] = r.positions[line];
            lengths[b * COMBS + j] = r.lengths[line];
        }
    }
    // Register b holds bank b's four combs.
    Wide<2> z, gain;
    for (int k = 0; k < 2 * COMBS; ++k) {
        z.setLane(k, r.combState[k]);
        gain.setLane(k, r.combGain[k % COMBS]);
    }
    const Wide<2> damp = r.combDamp;
    Lanes odd = 0.0f;  // sign bits of the combs that take the input negated
    for (int j = 1; j < COMBS; j += 2) odd.setLane(j, -0.0f);

    // The lines are longer than any frame, so no comb reads what it wrote in this frame, and a
    // block's reads may all come before its writes.
    int i = 0;
    while (i < frames) {
        // A stretch in which no line wraps.
        int run = frames - i;
        for (int k = 0; k < 2 * COMBS; ++k) run = std::min(run, lengths[k] - positions[k]);
        int o = 0;
        for (; o + LANES <= run; o += LANES) {
            Wide<2> rows[LANES];
            for (int b = 0; b < 2; ++b) {
                Lanes* q[LANES];
                for (int j = 0; j < COMBS; ++j) {
                    q[j] = &rows[j].q[b];
                    *q[j] = Lanes::load(rings[b * COMBS + j] + positions[b * COMBS + j] + o);
                }
                transpose(*q[0], *q[1], *q[2], *q[3]);
            }
            // rows[t] now holds every comb's line value for sample i + o + t.
            for (int t = 0; t < LANES; ++t) {
                Wide<2> x;
                x.q[0] = flipSigns(Lanes(input[i + o + t]), odd);
                x.q[1] = x.q[0];
                const Wide<2> v = rows[t] * gain + x;
                z = z + damp * (v - z);
                rows[t] = z;
            }
            for (int b = 0; b < 2; ++b) {
                transpose(rows[0].q[b], rows[1].q[b], rows[2].q[b], rows[3].q[b]);
                for (int j = 0; j < COMBS; ++j) {
                    rows[j].q[b].store(rings[b * COMBS + j] + positions[b * COMBS + j] + o);
                }
                // The comb outputs summed in order, four samples at once.
                const Lanes y = ((rows[0].q[b] + rows[1].q[b]) + rows[2].q[b]) + rows[3].q[b];
                y.store(sums[b] + i + o);
            }
        }
        for (; o < run; ++o) {
            const float x = input[i + o];
            for (int b = 0; b < 2; ++b) {
                float out[COMBS];
                for (int j = 0; j < COMBS; ++j) {
                    const int k = b * COMBS + j;
                    float zk = z.lane(k);
                    out[j] = reverbCombStep(rings[k], positions[k] + o, gain.lane(k), x,
                                            (j & 1) != 0, damp.lane(k), zk);
                    z.setLane(k, zk);
                }
                sums[b][i + o] = out[0] + out[1] + out[2] + out[3];
            }
        }
        for (int k = 0; k < 2 * COMBS; ++k) {
            positions[k] += run;
            if (positions[k] == lengths[k]) positions[k] = 0;
        }
        i += run;
    }

    for (int b = 0; b < 2; ++b) {
        for (int j = 0; j < COMBS; ++j) r.positions[b * 6 + j] = positions[b * COMBS + j];
    }
    for (int k = 0; k < 2 * COMBS; ++k) r.combState[k] = z.lane(k);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

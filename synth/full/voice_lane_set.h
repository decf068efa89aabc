// The lanes that run several voices' filters and finishing stages side by side: the units'
// state and masks per lane, and the moves of samples between voice buffers and lanes.
#pragma once

#include "synth/core/build.h"
#include "synth/dsp/lanes.h"
#include "synth/voice.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD::voice_lanes {

// Lanes a pass gives each family: four registers of four.
inline constexpr int SET_QUADS = 4;
inline constexpr int SET_LANES = SET_QUADS * LANES;

// What one lane runs: a filter (or none) over mono, in place; then, where finish is set, that
// voice's DC filter, ramp and pan, the result going to stereo as well.
struct LaneJob {
    Filter* filter;
    Voice* finish;
    float* mono;
    float* stereo;
};

inline bool isLadder(const Filter* f) {
    return f != nullptr && (f->mode & 7) >= FILTER_LADDER_LOW_PASS;
}
inline bool isStateVariable(const Filter* f) {
    return f != nullptr && (f->mode & 7) != FILTER_BYPASS && !isLadder(f);
}

enum class Family { Ladder, StateVariable, None };

// N registers of lanes, each running its job: the family's filter or none (a mask picks the
// filter's result), then the finishing stages or none. Lanes without a job hold zeros
// throughout.
template <int N>
struct LaneSet {
    using W = Wide<N>;
    W freq, damp, low, band;
    Filter::Ladder<W> ladder;
    W dcIn, dcOut;
    W amp, ampStep, panLeft, panRight;
    W modeIs[FILTER_LADDER_HIGH_PASS + 1];  // a mask per mode: the lanes running it
    W filtered, direct;

    // The mono result replaces x; left and right receive the finished stereo pair, which the
    // lanes without finishing stages leave unused.
    template <Family F>
    void step(W& x, const W& rate, W& left, W& right) {
        W y = x;
        const auto is = [this](auto m) -> const W& { return modeIs[m]; };
        if constexpr (F == Family::StateVariable) {
            const W high = Filter::stepStateVariable<FILTER_HIGH_PASS, W>(x, freq, damp, low, band);
            y = select(filtered, Filter::stateVariableOutput(is, low, band, high), y);
        } else if constexpr (F == Family::Ladder) {
            const W s4 = ladder.template step<false>(x);
            y = select(filtered, Filter::ladderOutput(is, x, s4), y);
        }
        const W finished = DcFilter::step<W>(y, dcIn, dcOut, rate);
        x = select(direct, finished, y);
        // The voice's output stage, as Voice::addToChannel computes it before the sum.
        const W v = finished * amp;
        left = v * panLeft + W(DENORMAL_OFFSET);
        right = v * panRight + W(DENORMAL_OFFSET);
        amp = amp + ampStep;
    }

    void setUp(const LaneJob* jobs, int count) {
        *this = LaneSet{};
        for (int k = 0; k < count; ++k) {
            const Filter* f = jobs[k].filter;
            const int32_t mode = f != nullptr ? f->mode & 7 : FILTER_BYPASS;
            for (int32_t m = 0; m <= FILTER_LADDER_HIGH_PASS; ++m)
                modeIs[m].setLane(k, maskLane(mode == m));
            if (isStateVariable(f)) {
                freq.setLane(k, f->freq);
                damp.setLane(k, f->damp);
                low.setLane(k, f->low);
                band.setLane(k, f->band);
                filtered.setLane(k, maskLane(true));
            } else if (isLadder(f)) {
                ladder.k.setLane(k, f->ladderGain);
                ladder.pole.setLane(k, f->ladderPole);
                ladder.feedback.setLane(k, f->ladderFeedback);
                ladder.s0.setLane(k, f->ladderIn);
                ladder.s1.setLane(k, f->ladder1);
                ladder.s2.setLane(k, f->ladder2);
                ladder.s3.setLane(k, f->ladder3);
                ladder.s4.setLane(k, f->ladder4);
                filtered.setLane(k, maskLane(true));
            }
            if (const Voice* v = jobs[k].finish) {
                dcIn.setLane(k, v->dcFilter.inLeft);
                dcOut.setLane(k, v->dcFilter.outLeft);
                amp.setLane(k, v->amp);
                ampStep.setLane(k, v->ampStep);
                panLeft.setLane(k, v->panLeft);
                panRight.setLane(k, v->panRight);
                direct.setLane(k, maskLane(true));
            }
        }
    }

    void putBack(const LaneJob* jobs, int count) const {
        for (int k = 0; k < count; ++k) {
            Filter* f = jobs[k].filter;
            if (isStateVariable(f)) {
                f->low = low.lane(k);
                f->band = band.lane(k);
            } else if (isLadder(f)) {
                f->ladderIn = ladder.s0.lane(k);
                f->ladder1 = ladder.s1.lane(k);
                f->ladder2 = ladder.s2.lane(k);
                f->ladder3 = ladder.s3.lane(k);
                f->ladder4 = ladder.s4.lane(k);
            }
            if (Voice* v = jobs[k].finish) {
                v->dcFilter.inLeft = dcIn.lane(k);
                v->dcFilter.outLeft = dcOut.lane(k);
                v->amp = amp.lane(k);
            }
        }
    }
};

// Each lane's buffers, spares for lanes without a job or finishing stages.
struct LaneBuffers {
    float* mono[SET_LANES];
    float* stereo[SET_LANES];

    LaneBuffers(const LaneJob* jobs, int count, float* spareMono, float* spareStereo) {
        for (int k = 0; k < SET_LANES; ++k) {
            const bool job = k < count;
            mono[k] = job ? jobs[k].mono : spareMono;
            stereo[k] = job && jobs[k].finish != nullptr ? jobs[k].stereo : spareStereo;
        }
    }
};

// Four samples of four buffers at a time become four lanes vectors, one per sample.
template <int N>
void loadBlock(Wide<N> (&x)[LANES], float* const* buffers, int i) {
    for (int j = 0; j < N; ++j) {
        Lanes* q[LANES];
        for (int t = 0; t < LANES; ++t) {
            q[t] = &x[t].q[j];
            *q[t] = Lanes::load(buffers[LANES * j + t] + i);
        }
        transpose(*q[0], *q[1], *q[2], *q[3]);
    }
}

template <int N>
void storeBlock(Wide<N> (&x)[LANES], float* const* buffers, int i) {
    for (int j = 0; j < N; ++j) {
        transpose(x[0].q[j], x[1].q[j], x[2].q[j], x[3].q[j]);
        for (int t = 0; t < LANES; ++t) x[t].q[j].store(buffers[LANES * j + t] + i);
    }
}

// Four stereo frames of each lane, interleaved left and right.
template <int N>
void storeStereoBlock(Wide<N> (&left)[LANES], Wide<N> (&right)[LANES], float* const* buffers,
                      int i) {
    for (int j = 0; j < N; ++j) {
        transpose(left[0].q[j], left[1].q[j], left[2].q[j], left[3].q[j]);
        transpose(right[0].q[j], right[1].q[j], right[2].q[j], right[3].q[j]);
        for (int t = 0; t < LANES; ++t) {
            float* out = buffers[LANES * j + t] + 2 * i;
            interleave(left[t].q[j], right[t].q[j], out);
        }
    }
}

template <int N>
Wide<N> loadSample(float* const* buffers, int i) {
    Wide<N> x;
    for (int k = 0; k < LANES * N; ++k) x.setLane(k, buffers[k][i]);
    return x;
}

template <int N>
void storeSample(const Wide<N>& x, const Wide<N>& left, const Wide<N>& right, const LaneBuffers& b,
                 int i) {
    for (int k = 0; k < LANES * N; ++k) {
        b.mono[k][i] = x.lane(k);
        b.stereo[k][2 * i] = left.lane(k);
        b.stereo[k][2 * i + 1] = right.lane(k);
    }
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD::voice_lanes

// Several filters side by side, one sample of each in turn.
#include "synth/dsp/filter_group.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

// A job's filter and DC states for the pass.
struct Lane {
    int32_t mode;
    float freq, damp, low, band;
    Filter::Ladder<float> ladder;
    float dcIn, dcOut;
    const float* input;
    float* output;
    int stride;
    bool dc;
};

// One sample through a lane. The state-variable modes share one step, whose state updates do not
// depend on the mode, and differ only in the output they take from it; the ladder's modes alike.
inline float stepLane(Lane& l, float x, float r) {
    const auto is = [&l](auto m) { return l.mode == m; };
    float y = x;
    switch (l.mode) {
        case FILTER_BYPASS:
            break;
        case FILTER_LADDER_LOW_PASS:
        case FILTER_LADDER_HIGH_PASS:
            y = Filter::ladderOutput(is, x, l.ladder.step<false>(x));
            break;
        default: {
            const float high = Filter::stepStateVariable<FILTER_HIGH_PASS, float>(x, l.freq, l.damp,
                                                                                  l.low, l.band);
            y = Filter::stateVariableOutput(is, l.low, l.band, high);
        }
    }
    if (l.dc) y = DcFilter::step<float>(y, l.dcIn, l.dcOut, r);
    return y;
}

}  // namespace

void renderFilters(const FilterJob* jobs, int count, int frames, float r) {
    Lane lanes[MAX_FILTER_JOBS];
    for (int k = 0; k < count; ++k) {
        const FilterJob& j = jobs[k];
        const Filter& f = *j.filter;
        lanes[k] = {f.mode & 7,
                    f.freq,
                    f.damp,
                    f.low,
                    f.band,
                    {f.ladderGain, f.ladderPole, f.ladderFeedback, f.ladderIn, f.ladder1, f.ladder2,
                     f.ladder3, f.ladder4},
                    j.dc != nullptr ? j.dc->inLeft : 0.0f,
                    j.dc != nullptr ? j.dc->outLeft : 0.0f,
                    j.input,
                    j.output,
                    j.stride,
                    j.dc != nullptr};
    }
    for (int i = 0; i < frames; ++i) {
        for (int k = 0; k < count; ++k) {
            Lane& l = lanes[k];
            const int at = i * l.stride;
            l.output[at] = stepLane(l, l.input[at], r);
        }
    }
    for (int k = 0; k < count; ++k) {
        const Lane& l = lanes[k];
        Filter& f = *jobs[k].filter;
        f.low = l.low;
        f.band = l.band;
        f.ladderIn = l.ladder.s0;
        f.ladder1 = l.ladder.s1;
        f.ladder2 = l.ladder.s2;
        f.ladder3 = l.ladder.s3;
        f.ladder4 = l.ladder.s4;
        if (DcFilter* dc = jobs[k].dc) {
            dc->inLeft = l.dcIn;
            dc->outLeft = l.dcOut;
        }
    }
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

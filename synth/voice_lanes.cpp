// Several voices' filters and DC filters side by side in SIMD lanes. Each lane runs the units'
// own per-sample steps, so every voice comes out exactly as its own render would give it.
#include <algorithm>
#include <utility>

#include "synth/dsp/lanes.h"
#include "synth/voice.h"

namespace kestrune {

namespace {

// Lanes a pass gives each family: four registers of four.
constexpr int SET_QUADS = 4;
constexpr int SET_LANES = SET_QUADS * LANES;

// What one lane runs: a filter (or none), then a DC filter (or none).
struct LaneJob {
    Filter* filter;
    DcFilter* dc;
};

bool isLadder(const Filter* f) {
    return f != nullptr && (f->mode & 7) >= FILTER_LADDER_LOW_PASS;
}
bool isStateVariable(const Filter* f) {
    return f != nullptr && (f->mode & 7) != FILTER_BYPASS && !isLadder(f);
}

enum class Family { Ladder, StateVariable, None };

// N registers of lanes, each running its job: the family's filter or none (a mask picks the
// filter's result), then its DC filter or none. Lanes without a job hold zeros throughout.
template <int N>
struct LaneSet {
    using W = Wide<N>;
    W freq, damp, low, band;
    Filter::Ladder<W> ladder;
    W dcIn, dcOut;
    W lowOut, bandOut, highOut, notchOut;  // the state-variable output; peak where none
    W ladderHigh;
    W filtered, direct;

    template <Family F>
    W step(const W& x, const W& rate) {
        W y = x;
        if constexpr (F == Family::StateVariable) {
            const W high = Filter::stepStateVariable<FILTER_HIGH_PASS, W>(x, freq, damp, low, band);
            // The same expressions the single modes return.
            const W out = select(
                lowOut, low,
                select(bandOut, band,
                       select(highOut, high, select(notchOut, high + low, (high + band) + low))));
            y = select(filtered, out, y);
        } else if constexpr (F == Family::Ladder) {
            const W s4 = ladder.template step<false>(x);
            y = select(filtered, select(ladderHigh, x - s4, s4), y);
        }
        return select(direct, DcFilter::step<W>(y, dcIn, dcOut, rate), y);
    }

    void setUp(const LaneJob* jobs, int count) {
        *this = LaneSet{};
        for (int k = 0; k < count; ++k) {
            const Filter* f = jobs[k].filter;
            const int32_t mode = f != nullptr ? f->mode & 7 : FILTER_BYPASS;
            if (isStateVariable(f)) {
                freq.setLane(k, f->freq);
                damp.setLane(k, f->damp);
                low.setLane(k, f->low);
                band.setLane(k, f->band);
                filtered.setLane(k, maskLane(true));
                lowOut.setLane(k, maskLane(mode == FILTER_LOW_PASS));
                bandOut.setLane(k, maskLane(mode == FILTER_BAND_PASS));
                highOut.setLane(k, maskLane(mode == FILTER_HIGH_PASS));
                notchOut.setLane(k, maskLane(mode == FILTER_NOTCH));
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
                ladderHigh.setLane(k, maskLane(mode == FILTER_LADDER_HIGH_PASS));
            }
            if (const DcFilter* dc = jobs[k].dc) {
                dcIn.setLane(k, dc->inLeft);
                dcOut.setLane(k, dc->outLeft);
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
            if (DcFilter* dc = jobs[k].dc) {
                dc->inLeft = dcIn.lane(k);
                dc->outLeft = dcOut.lane(k);
            }
        }
    }
};

// The jobs of one pass: up to SET_LANES ladders (with bypassed filters in their last register's
// free lanes), and up to SET_LANES state-variable filters and bypassed filters.
struct Pass {
    LaneJob ladders[SET_LANES];
    float* ladderBuffers[SET_LANES];
    int ladderCount = 0;
    LaneJob others[SET_LANES];
    float* otherBuffers[SET_LANES];
    int otherCount = 0;
    bool stateVariable = false;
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

template <int N>
Wide<N> loadSample(float* const* buffers, int i) {
    Wide<N> x;
    for (int k = 0; k < LANES * N; ++k) x.setLane(k, buffers[k][i]);
    return x;
}

template <int N>
void storeSample(const Wide<N>& x, float* const* buffers, int i) {
    for (int k = 0; k < LANES * N; ++k) buffers[k][i] = x.lane(k);
}

// NA registers of ladders and NB of others (state-variable filters when SV, otherwise bypassed
// filters only) in one loop over the frame, in place in their buffers.
// Flattened: every step inlined keeps the registers' operations interleaved in one stream.
template <int NA, int NB, bool SV>
[[gnu::flatten]] void runSets(const Pass& pass, float* const* a, float* const* b, int frames,
                              float rate) {
    constexpr Family OTHERS = SV ? Family::StateVariable : Family::None;
    // A register count of 0 still declares one register; it is set up empty and never runs.
    constexpr int QA = NA > 0 ? NA : 1;
    constexpr int QB = NB > 0 ? NB : 1;
    LaneSet<QA> ladders;
    LaneSet<QB> others;
    ladders.setUp(pass.ladders, pass.ladderCount);
    others.setUp(pass.others, pass.otherCount);
    const Wide<QA> rateA = rate;
    const Wide<QB> rateB = rate;
    int i = 0;
    for (; i + LANES <= frames; i += LANES) {
        Wide<QA> xa[LANES];
        Wide<QB> xb[LANES];
        if constexpr (NA > 0) loadBlock(xa, a, i);
        if constexpr (NB > 0) loadBlock(xb, b, i);
        for (int t = 0; t < LANES; ++t) {
            if constexpr (NA > 0) xa[t] = ladders.template step<Family::Ladder>(xa[t], rateA);
            if constexpr (NB > 0) xb[t] = others.template step<OTHERS>(xb[t], rateB);
        }
        if constexpr (NA > 0) storeBlock(xa, a, i);
        if constexpr (NB > 0) storeBlock(xb, b, i);
    }
    for (; i < frames; ++i) {
        if constexpr (NA > 0) {
            storeSample(ladders.template step<Family::Ladder>(loadSample<QA>(a, i), rateA), a, i);
        }
        if constexpr (NB > 0) {
            storeSample(others.template step<OTHERS>(loadSample<QB>(b, i), rateB), b, i);
        }
    }
    ladders.putBack(pass.ladders, pass.ladderCount);
    others.putBack(pass.others, pass.otherCount);
}

using RunSets = void (*)(const Pass&, float* const*, float* const*, int, float);

template <int NA, int... NB>
constexpr RunSets pickOthers(int nb, std::integer_sequence<int, NB...>) {
    RunSets r = nullptr;
    ((r = nb == NB ? runSets<NA, NB, true> : r), ...);
    return r;
}

RunSets pickRun(int na, int nb, bool stateVariable) {
    using Counts = std::integer_sequence<int, 0, 1, 2, 3, 4>;
    if (!stateVariable && na == 0) {
        constexpr RunSets bypassed[SET_QUADS + 1] = {nullptr, runSets<0, 1, false>,
                                                     runSets<0, 2, false>, runSets<0, 3, false>,
                                                     runSets<0, 4, false>};
        return bypassed[nb];
    }
    switch (na) {
        case 0:
            return pickOthers<0>(nb, Counts{});
        case 1:
            return pickOthers<1>(nb, Counts{});
        case 2:
            return pickOthers<2>(nb, Counts{});
        case 3:
            return pickOthers<3>(nb, Counts{});
        default:
            return pickOthers<4>(nb, Counts{});
    }
}

void runPass(const Pass& pass, int frames, float rate) {
    // Lanes without a job run on silence, into a buffer nobody reads.
    float spare[MAX_FRAME_SAMPLES] = {};
    float* a[SET_LANES];
    float* b[SET_LANES];
    for (int k = 0; k < SET_LANES; ++k) {
        a[k] = k < pass.ladderCount ? pass.ladderBuffers[k] : spare;
        b[k] = k < pass.otherCount ? pass.otherBuffers[k] : spare;
    }
    const int na = (pass.ladderCount + LANES - 1) / LANES;
    const int nb = (pass.otherCount + LANES - 1) / LANES;
    if (na + nb > 0) pickRun(na, nb, pass.stateVariable)(pass, a, b, frames, rate);
}

// Runs the jobs in as few passes as the sets allow.
void runJobs(const LaneJob* jobs, float* const* buffers, int count, int frames, float rate) {
    int ladders[MAX_LANE_VOICES], stateVariables[MAX_LANE_VOICES], bypassed[MAX_LANE_VOICES];
    int nl = 0, ns = 0, nb = 0;
    for (int k = 0; k < count; ++k) {
        const Filter* f = jobs[k].filter;
        if (isLadder(f)) {
            ladders[nl++] = k;
        } else if (isStateVariable(f)) {
            stateVariables[ns++] = k;
        } else if (jobs[k].dc != nullptr) {
            bypassed[nb++] = k;  // a bypassed filter without a DC filter has nothing to do
        }
    }
    int il = 0, is = 0, ib = 0;
    while (il < nl || is < ns || ib < nb) {
        Pass p;
        auto addLadderSet = [&](int k) {
            p.ladders[p.ladderCount] = jobs[k];
            p.ladderBuffers[p.ladderCount++] = buffers[k];
        };
        auto addOther = [&](int k) {
            p.others[p.otherCount] = jobs[k];
            p.otherBuffers[p.otherCount++] = buffers[k];
        };
        while (il < nl && p.ladderCount < SET_LANES) addLadderSet(ladders[il++]);
        while (ib < nb && p.ladderCount % LANES != 0) addLadderSet(bypassed[ib++]);
        while (is < ns && p.otherCount < SET_LANES) addOther(stateVariables[is++]);
        p.stateVariable = p.otherCount > 0;
        while (ib < nb && p.otherCount < SET_LANES) addOther(bypassed[ib++]);
        runPass(p, frames, rate);
    }
}

}  // namespace

void renderVoicesInLanes(Voice* const* voices, int count, float* const* outputs, int frames,
                         const VoiceBuses& buses, const RateConstants& rates) {
    const float r = rates.dcCoefficient;
    for (int k = 0; k < count; ++k) voices[k]->renderOscillators(outputs[k], frames, buses);

    LaneJob jobs[MAX_LANE_VOICES] = {};
    float* buffers[MAX_LANE_VOICES] = {};
    int n = 0;

    // Serial routing's first filters.
    for (int k = 0; k < count; ++k) {
        if (!voices[k]->serial()) continue;
        jobs[n] = {&voices[k]->filter1, nullptr};
        buffers[n++] = outputs[k];
    }
    runJobs(jobs, buffers, n, frames, r);

    // The last filters; where nothing stands between a last filter and the DC filter, the DC
    // filter runs in the same pass.
    for (int k = 0; k < count; ++k) {
        Voice& v = *voices[k];
        jobs[k] = {&v.lastFilter(), v.distortion.passesThrough() ? &v.dcFilter : nullptr};
    }
    runJobs(jobs, outputs, count, frames, r);

    // The other voices' distortion one by one, then their DC filters side by side.
    n = 0;
    for (int k = 0; k < count; ++k) {
        Voice& v = *voices[k];
        if (v.distortion.passesThrough()) continue;
        v.distortion.renderMono(outputs[k], outputs[k], frames);
        jobs[n] = {nullptr, &v.dcFilter};
        buffers[n++] = outputs[k];
    }
    runJobs(jobs, buffers, n, frames, r);
}

}  // namespace kestrune

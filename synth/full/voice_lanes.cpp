// Several voices' filters, DC filters, ramps and pans side by side in SIMD lanes. Each lane runs
// the units' own per-sample steps, so every voice comes out exactly as its own render gives it.
#include <algorithm>
#include <utility>

#include "synth/full/voice_lane_set.h"
#include "synth/full/voice_passes.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

using namespace voice_lanes;

// The jobs of one pass: up to SET_LANES ladders (with bypassed filters in their last register's
// free lanes), and up to SET_LANES state-variable filters and bypassed filters.
struct Pass {
    LaneJob ladders[SET_LANES];
    int ladderCount = 0;
    LaneJob others[SET_LANES];
    int otherCount = 0;
    bool stateVariable = false;
};

// One set's units and buffers, and the block of samples in flight.
template <int N, Family F>
struct SetRun {
    LaneSet<N> units;
    const LaneBuffers& buffers;
    Wide<N> x[LANES], left[LANES], right[LANES];

    SetRun(const LaneJob* jobs, int count, const LaneBuffers& b) : buffers(b) {
        units.setUp(jobs, count);
    }
    void load(int i) { loadBlock(x, buffers.mono, i); }
    void step(int t, const Wide<N>& rate) { units.template step<F>(x[t], rate, left[t], right[t]); }
    void store(int i) {
        storeBlock(x, buffers.mono, i);
        storeStereoBlock(left, right, buffers.stereo, i);
    }
    void sample(int i, const Wide<N>& rate) {
        Wide<N> one = loadSample<N>(buffers.mono, i), l, r;
        units.template step<F>(one, rate, l, r);
        storeSample(one, l, r, buffers, i);
    }
};

// NA registers of ladders and NB of others (state-variable filters when SV, otherwise bypassed
// filters only) in one loop over the frame.
template <int NA, int NB, bool SV>
[[gnu::flatten]] void runSets(const Pass& pass, const LaneBuffers& a, const LaneBuffers& b,
                              int frames, float rate) {
    // A register count of 0 still declares one register; it is set up empty and never runs.
    constexpr int QA = NA > 0 ? NA : 1;
    constexpr int QB = NB > 0 ? NB : 1;
    SetRun<QA, Family::Ladder> ladders(pass.ladders, pass.ladderCount, a);
    SetRun<QB, SV ? Family::StateVariable : Family::None> others(pass.others, pass.otherCount, b);
    const Wide<QA> rateA = rate;
    const Wide<QB> rateB = rate;
    int i = 0;
    for (; i + LANES <= frames; i += LANES) {
        if constexpr (NA > 0) ladders.load(i);
        if constexpr (NB > 0) others.load(i);
        for (int t = 0; t < LANES; ++t) {
            if constexpr (NA > 0) ladders.step(t, rateA);
            if constexpr (NB > 0) others.step(t, rateB);
        }
        if constexpr (NA > 0) ladders.store(i);
        if constexpr (NB > 0) others.store(i);
    }
    for (; i < frames; ++i) {
        if constexpr (NA > 0) ladders.sample(i, rateA);
        if constexpr (NB > 0) others.sample(i, rateB);
    }
    ladders.units.putBack(pass.ladders, pass.ladderCount);
    others.units.putBack(pass.others, pass.otherCount);
}

using RunSets = void (*)(const Pass&, const LaneBuffers&, const LaneBuffers&, int, float);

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
    // Lanes without a job run on silence, and lanes without finishing stages write their stereo,
    // into buffers nobody reads.
    float spareMono[MAX_FRAME_SAMPLES] = {};
    float spareStereo[2 * MAX_FRAME_SAMPLES];
    const LaneBuffers a(pass.ladders, pass.ladderCount, spareMono, spareStereo);
    const LaneBuffers b(pass.others, pass.otherCount, spareMono, spareStereo);
    const int na = (pass.ladderCount + LANES - 1) / LANES;
    const int nb = (pass.otherCount + LANES - 1) / LANES;
    if (na + nb > 0) pickRun(na, nb, pass.stateVariable)(pass, a, b, frames, rate);
}

// Runs the jobs in as few passes as the sets allow.
void runJobs(const LaneJob* jobs, int count, int frames, float rate) {
    int ladders[MAX_LANE_VOICES], stateVariables[MAX_LANE_VOICES], bypassed[MAX_LANE_VOICES];
    int nl = 0, ns = 0, nb = 0;
    for (int k = 0; k < count; ++k) {
        const Filter* f = jobs[k].filter;
        if (isLadder(f)) {
            ladders[nl++] = k;
        } else if (isStateVariable(f)) {
            stateVariables[ns++] = k;
        } else if (jobs[k].finish != nullptr) {
            bypassed[nb++] = k;  // a bypassed filter with nothing after it has nothing to do
        }
    }
    int il = 0, is = 0, ib = 0;
    while (il < nl || is < ns || ib < nb) {
        Pass p;
        auto addLadderSet = [&](int k) { p.ladders[p.ladderCount++] = jobs[k]; };
        auto addOther = [&](int k) { p.others[p.otherCount++] = jobs[k]; };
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
    float* mono[MAX_LANE_VOICES];
    for (int k = 0; k < count; ++k) {
        mono[k] = outputs[k] + MAX_FRAME_SAMPLES;
        voices[k]->renderOscillators(mono[k], frames, buses);
    }

    LaneJob jobs[MAX_LANE_VOICES] = {};
    int n = 0;

    // Serial routing's first filters.
    for (int k = 0; k < count; ++k) {
        if (voices[k]->serial()) jobs[n++] = {&voices[k]->filter1, nullptr, mono[k], outputs[k]};
    }
    runJobs(jobs, n, frames, r);

    // The last filters; where nothing stands between a last filter and the DC filter, the
    // finishing stages run in the same pass.
    for (int k = 0; k < count; ++k) {
        Voice& v = *voices[k];
        Voice* finish = v.distortion.passesThrough() ? &v : nullptr;
        jobs[k] = {&v.lastFilter(), finish, mono[k], outputs[k]};
    }
    runJobs(jobs, count, frames, r);

    // The other voices' distortion one by one, then their finishing stages side by side.
    n = 0;
    for (int k = 0; k < count; ++k) {
        Voice& v = *voices[k];
        if (v.distortion.passesThrough()) continue;
        v.distortion.renderMono(mono[k], mono[k], frames);
        jobs[n++] = {nullptr, &v, mono[k], outputs[k]};
    }
    runJobs(jobs, n, frames, r);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
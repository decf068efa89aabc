// Several voices' filters and DC filters side by side in SIMD lanes. Each lane runs the units'
// own per-sample steps, so every voice comes out exactly as its own render would give it.
#include <type_traits>

#include "synth/dsp/lanes.h"
#include "synth/voice.h"

namespace kestrune {

namespace {

// One field of each lane's unit; lanes without a unit hold 0.
template <class Unit, class Field>
Lanes gather(Unit* const* units, int count, Field field) {
    float v[LANES] = {};
    for (int k = 0; k < count; ++k) v[k] = field(*units[k]);
    return Lanes::load(v);
}

template <class Unit, class Field>
void scatter(Lanes lanes, Unit* const* units, int count, Field field) {
    float v[LANES];
    lanes.store(v);
    for (int k = 0; k < count; ++k) field(*units[k]) = v[k];
}

// Runs step over the buffers in place, sample i of buffer k in lane k. Lanes without a buffer
// run on silence and their output is dropped.
template <class Step>
void overLanes(float* const* buffers, int count, int frames, Step&& step) {
    float spare[MAX_FRAME_SAMPLES] = {};
    float* b[LANES];
    for (int k = 0; k < LANES; ++k) b[k] = k < count ? buffers[k] : spare;
    float x[LANES];
    float y[LANES];
    for (int i = 0; i < frames; ++i) {
        for (int k = 0; k < LANES; ++k) x[k] = b[k][i];
        step(Lanes::load(x)).store(y);
        for (int k = 0; k < LANES; ++k) b[k][i] = y[k];
    }
}

struct Unchanged {
    Lanes operator()(Lanes x) const { return x; }
};

// The filters (all of one mode) over the buffers, each filter's output then passed through
// then, in the same pass.
template <int32_t MODE, class Then>
void stateVariableLanes(Filter* const* f, int count, float* const* buffers, int frames,
                        Then& then) {
    const Lanes freq = gather(f, count, [](Filter& u) -> float& { return u.freq; });
    const Lanes damp = gather(f, count, [](Filter& u) -> float& { return u.damp; });
    Lanes low = gather(f, count, [](Filter& u) -> float& { return u.low; });
    Lanes band = gather(f, count, [](Filter& u) -> float& { return u.band; });
    overLanes(buffers, count, frames, [&](Lanes x) {
        return then(Filter::stepStateVariable<MODE, Lanes>(x, freq, damp, low, band));
    });
    scatter(low, f, count, [](Filter& u) -> float& { return u.low; });
    scatter(band, f, count, [](Filter& u) -> float& { return u.band; });
}

template <bool HIGH, class Then>
void ladderLanes(Filter* const* f, int count, float* const* buffers, int frames, Then& then) {
    Filter::Ladder<Lanes> l{gather(f, count, [](Filter& u) -> float& { return u.ladderGain; }),
                            gather(f, count, [](Filter& u) -> float& { return u.ladderPole; }),
                            gather(f, count, [](Filter& u) -> float& { return u.ladderFeedback; }),
                            gather(f, count, [](Filter& u) -> float& { return u.ladderIn; }),
                            gather(f, count, [](Filter& u) -> float& { return u.ladder1; }),
                            gather(f, count, [](Filter& u) -> float& { return u.ladder2; }),
                            gather(f, count, [](Filter& u) -> float& { return u.ladder3; }),
                            gather(f, count, [](Filter& u) -> float& { return u.ladder4; })};
    overLanes(buffers, count, frames, [&](Lanes x) { return then(l.template step<HIGH>(x)); });
    scatter(l.s0, f, count, [](Filter& u) -> float& { return u.ladderIn; });
    scatter(l.s1, f, count, [](Filter& u) -> float& { return u.ladder1; });
    scatter(l.s2, f, count, [](Filter& u) -> float& { return u.ladder2; });
    scatter(l.s3, f, count, [](Filter& u) -> float& { return u.ladder3; });
    scatter(l.s4, f, count, [](Filter& u) -> float& { return u.ladder4; });
}

template <class Then>
void filterLanes(Filter* const* f, int count, float* const* buffers, int frames, Then then) {
    switch (f[0]->mode & 7) {
        case FILTER_BYPASS:
            if constexpr (!std::is_same_v<Then, Unchanged>) overLanes(buffers, count, frames, then);
            break;
        case FILTER_LOW_PASS:
            stateVariableLanes<FILTER_LOW_PASS>(f, count, buffers, frames, then);
            break;
        case FILTER_BAND_PASS:
            stateVariableLanes<FILTER_BAND_PASS>(f, count, buffers, frames, then);
            break;
        case FILTER_HIGH_PASS:
            stateVariableLanes<FILTER_HIGH_PASS>(f, count, buffers, frames, then);
            break;
        case FILTER_NOTCH:
            stateVariableLanes<FILTER_NOTCH>(f, count, buffers, frames, then);
            break;
        case FILTER_PEAK:
            stateVariableLanes<FILTER_PEAK>(f, count, buffers, frames, then);
            break;
        case FILTER_LADDER_LOW_PASS:
            ladderLanes<false>(f, count, buffers, frames, then);
            break;
        default:
            ladderLanes<true>(f, count, buffers, frames, then);
            break;
    }
}

// Hands the voices to work in groups of up to LANES that share key(voice); voices whose key is
// negative take no part.
template <class Key, class Work>
void inGroups(Voice* const* voices, float* const* outputs, int count, Key key, Work work) {
    bool taken[MAX_LANE_VOICES] = {};
    for (int i = 0; i < count; ++i) {
        const int32_t k = key(*voices[i]);
        if (taken[i] || k < 0) continue;
        Voice* group[LANES] = {};
        float* buffers[LANES] = {};
        int n = 0;
        for (int j = i; j < count && n < LANES; ++j) {
            if (taken[j] || key(*voices[j]) != k) continue;
            taken[j] = true;
            group[n] = voices[j];
            buffers[n++] = outputs[j];
        }
        work(group, buffers, n, k);
    }
}

// Runs run(step) with step the group's DC filters side by side.
template <class Run>
void withDcFilters(Voice* const* group, int n, float r, Run run) {
    DcFilter* dc[LANES] = {};
    for (int g = 0; g < n; ++g) dc[g] = &group[g]->dcFilter;
    const Lanes rate = r;
    Lanes x1 = gather(dc, n, [](DcFilter& u) -> float& { return u.inLeft; });
    Lanes y1 = gather(dc, n, [](DcFilter& u) -> float& { return u.outLeft; });
    auto step = [&](Lanes x) { return DcFilter::step<Lanes>(x, x1, y1, rate); };
    run(step);
    scatter(x1, dc, n, [](DcFilter& u) -> float& { return u.inLeft; });
    scatter(y1, dc, n, [](DcFilter& u) -> float& { return u.outLeft; });
}

enum : int32_t { DIRECT = 8 };

}  // namespace

void renderVoicesInLanes(Voice* const* voices, int count, float* const* outputs, int frames,
                         const VoiceBuses& buses, const RateConstants& rates) {
    const float r = rates.dcCoefficient;
    for (int k = 0; k < count; ++k) voices[k]->renderOscillators(outputs[k], frames, buses);

    // Serial routing's first filters, grouped by mode.
    inGroups(
        voices, outputs, count, [](Voice& v) { return v.serial() ? v.filter1.mode & 7 : -1; },
        [&](Voice* const* group, float* const* buffers, int n, int32_t) {
            Filter* f[LANES] = {};
            for (int g = 0; g < n; ++g) f[g] = &group[g]->filter1;
            filterLanes(f, n, buffers, frames, Unchanged{});
        });

    // The last filters, grouped by mode; where nothing stands between a last filter and the DC
    // filter, the DC filter runs in the same pass.
    inGroups(
        voices, outputs, count,
        [](Voice& v) {
            return (v.lastFilter().mode & 7) + (v.distortion.passesThrough() ? DIRECT : 0);
        },
        [&](Voice* const* group, float* const* buffers, int n, int32_t key) {
            Filter* f[LANES] = {};
            for (int g = 0; g < n; ++g) f[g] = &group[g]->lastFilter();
            if (key < DIRECT) {
                filterLanes(f, n, buffers, frames, Unchanged{});
                return;
            }
            withDcFilters(group, n, r,
                          [&](auto& dcStep) { filterLanes(f, n, buffers, frames, dcStep); });
        });

    // The other voices' distortion one by one, then their DC filters side by side.
    for (int k = 0; k < count; ++k) {
        if (!voices[k]->distortion.passesThrough()) {
            voices[k]->distortion.renderMono(outputs[k], outputs[k], frames);
        }
    }
    inGroups(
        voices, outputs, count, [](Voice& v) { return v.distortion.passesThrough() ? -1 : 0; },
        [&](Voice* const* group, float* const* buffers, int n, int32_t) {
            withDcFilters(group, n, r,
                          [&](auto& dcStep) { overLanes(buffers, n, frames, dcStep); });
        });
}

}  // namespace kestrune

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
    float* b[LANES] = {spare, spare, spare, spare};
    for (int k = 0; k < count; ++k) b[k] = buffers[k];
    float y[LANES];
    for (int i = 0; i < frames; ++i) {
        step(Lanes::of(b[0][i], b[1][i], b[2][i], b[3][i])).store(y);
        b[0][i] = y[0];
        b[1][i] = y[1];
        b[2][i] = y[2];
        b[3][i] = y[3];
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

}  // namespace

void renderVoiceLanes(Voice* const* voices, int count, float* const* scratch, int frames,
                      const VoiceBuses& buses, const RateConstants& rates) {
    Filter* first[LANES];
    Filter* last[LANES];
    DcFilter* dc[LANES];
    for (int k = 0; k < count; ++k) {
        voices[k]->renderOscillators(scratch[k], frames, buses);
        first[k] = &voices[k]->filter1;
        last[k] = &voices[k]->lastFilter();
        dc[k] = &voices[k]->dcFilter;
    }
    if (voices[0]->serial()) filterLanes(first, count, scratch, frames, Unchanged{});

    const Lanes r = rates.dcCoefficient;
    Lanes x1 = gather(dc, count, [](DcFilter& u) -> float& { return u.inLeft; });
    Lanes y1 = gather(dc, count, [](DcFilter& u) -> float& { return u.outLeft; });
    auto dcStep = [&](Lanes x) { return DcFilter::step<Lanes>(x, x1, y1, r); };
    if (voices[0]->distortion.passesThrough()) {
        // Nothing between the last filter and the DC filter: one pass for both.
        filterLanes(last, count, scratch, frames, dcStep);
    } else {
        filterLanes(last, count, scratch, frames, Unchanged{});
        for (int k = 0; k < count; ++k) {
            voices[k]->distortion.renderMono(scratch[k], scratch[k], frames);
        }
        overLanes(scratch, count, frames, dcStep);
    }
    scatter(x1, dc, count, [](DcFilter& u) -> float& { return u.inLeft; });
    scatter(y1, dc, count, [](DcFilter& u) -> float& { return u.outLeft; });
}

}  // namespace kestrune

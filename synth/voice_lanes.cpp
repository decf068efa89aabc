// Several voices' last filters and DC filters side by side in SIMD lanes. Each lane runs the
// units' own per-sample steps, so every voice comes out exactly as its own render would give it.
#include "synth/dsp/lanes.h"
#include "synth/voice.h"

namespace kestrune {

namespace {

template <int32_t MODE>
void runLanes(Voice* const* voices, int count, float* const* scratch, int frames, float r) {
    // Unused lanes run on silence from a zero state and are never read.
    static constexpr float SILENCE[MAX_FRAME_SAMPLES] = {};
    float freq[LANES] = {}, damp[LANES] = {}, low[LANES] = {}, band[LANES] = {};
    float dcIn[LANES] = {}, dcOut[LANES] = {};
    const float* in[LANES] = {SILENCE, SILENCE, SILENCE, SILENCE};
    for (int k = 0; k < count; ++k) {
        const Filter& f = voices[k]->lastFilter();
        freq[k] = f.freq;
        damp[k] = f.damp;
        low[k] = f.low;
        band[k] = f.band;
        dcIn[k] = voices[k]->dcFilter.inLeft;
        dcOut[k] = voices[k]->dcFilter.outLeft;
        in[k] = scratch[k];
    }
    const Lanes f = Lanes::load(freq), d = Lanes::load(damp), rate = r;
    Lanes lo = Lanes::load(low), bp = Lanes::load(band);
    Lanes x1 = Lanes::load(dcIn), y1 = Lanes::load(dcOut);
    float m[LANES];
    for (int i = 0; i < frames; ++i) {
        const Lanes x = Lanes::of(in[0][i], in[1][i], in[2][i], in[3][i]);
        const Lanes y = Filter::stepStateVariable<MODE, Lanes>(x, f, d, lo, bp);
        DcFilter::step<Lanes>(y, x1, y1, rate).store(m);
        for (int k = 0; k < count; ++k) scratch[k][i] = m[k];
    }
    lo.store(low);
    bp.store(band);
    x1.store(dcIn);
    y1.store(dcOut);
    for (int k = 0; k < count; ++k) {
        Filter& f = voices[k]->lastFilter();
        f.low = low[k];
        f.band = band[k];
        voices[k]->dcFilter.inLeft = dcIn[k];
        voices[k]->dcFilter.outLeft = dcOut[k];
    }
}

using LaneFunction = void (*)(Voice* const*, int, float* const*, int, float);
constexpr LaneFunction LANE_MODES[6] = {nullptr,
                                        runLanes<FILTER_LOW_PASS>,
                                        runLanes<FILTER_BAND_PASS>,
                                        runLanes<FILTER_HIGH_PASS>,
                                        runLanes<FILTER_NOTCH>,
                                        runLanes<FILTER_PEAK>};

}  // namespace

void renderVoiceLanes(Voice* const* voices, int count, float* const* scratch, int frames,
                      const VoiceBuses& buses, const RateConstants& rates) {
    for (int k = 0; k < count; ++k) voices[k]->renderSources(scratch[k], frames, buses);
    LANE_MODES[voices[0]->laneMode()](voices, count, scratch, frames, rates.dcCoefficient);
    for (int k = 0; k < count; ++k) voices[k]->addToChannel(scratch[k], frames, buses.channelBus);
}

}  // namespace kestrune

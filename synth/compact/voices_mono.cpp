// A voice's mono signal stage by stage, with the filters of several voices in one pass per stage.
#include "synth/compact/voices_mono.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void Voice::renderMono(float* bus, int frames, const VoiceBuses& buses,
                       const RateConstants& rates) {
    Voice* self = this;
    renderVoicesMono(&self, 1, &bus, frames, buses, rates);
}

// Stage by stage, as the full-speed build's fused passes compute it, with the filters of all the
// voices in one pass per stage, in a fraction of the fused passes' code.
void renderVoicesMono(Voice* const* voices, int count, float* const* mono, int frames,
                      const VoiceBuses& buses, const RateConstants& rates) {
    const float r = rates.dcCoefficient;
    // Cleared, though only the jobs counted are read: some compilers cannot see that.
    FilterJob first[MAX_FILTER_JOBS] = {};
    FilterJob last[MAX_FILTER_JOBS] = {};
    int firstCount = 0;
    int lastCount = 0;
    for (int k = 0; k < count; ++k) {
        Voice& v = *voices[k];
        float* bus = mono[k];
        v.renderOscillators(bus, frames, buses);
        if (v.parallel()) {
            float* bus2 = buses.voiceBus2;
            v.filter2.render(bus, bus2, frames);
            v.filter1.render(bus, bus, frames);
            for (int i = 0; i < frames; ++i)
                bus[i] = v.filter1Gain * bus[i] + v.filter2Gain * bus2[i];
            if (!v.distortion.passesThrough()) v.distortion.renderMono(bus, bus, frames);
            v.dcFilter.renderMono(bus, bus, frames, r);
            continue;
        }
        if (v.serial()) first[firstCount++] = {&v.filter1, nullptr, bus, bus, 1};
        DcFilter* dc = v.distortion.passesThrough() ? &v.dcFilter : nullptr;
        last[lastCount++] = {&v.lastFilter(), dc, bus, bus, 1};
    }
    renderFilters(first, firstCount, frames, r);
    renderFilters(last, lastCount, frames, r);
    for (int k = 0; k < count; ++k) {
        Voice& v = *voices[k];
        if (v.parallel() || v.distortion.passesThrough()) continue;
        v.distortion.renderMono(mono[k], mono[k], frames);
        v.dcFilter.renderMono(mono[k], mono[k], frames, r);
    }
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

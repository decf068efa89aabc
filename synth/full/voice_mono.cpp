// A voice's mono signal in fused passes, and its ramp and pan written ahead of the mix.
#include "synth/full/voice_passes.h"
#include "synth/voice_output.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void Voice::renderMono(float* bus, int frames, const VoiceBuses& buses,
                       const RateConstants& rates) {
    renderOscillators(bus, frames, buses);
    if (serial()) filter1.render(bus, bus, frames);

    // The DC filter runs one sample at a time in the same pass as the last filter, so that the
    // two recursions overlap instead of each waiting on its own.
    const float r = rates.dcCoefficient;
    float dcIn = dcFilter.inLeft;
    float dcOut = dcFilter.outLeft;
    auto finish = [&](int i, float v) { bus[i] = DcFilter::step<float>(v, dcIn, dcOut, r); };
    // With the distortion in between, the last filter runs as a block of its own.
    const bool direct = distortion.passesThrough();
    if (routing == PARALLEL) {
        float* bus2 = buses.voiceBus2;
        filter2.render(bus, bus2, frames);
        const float g1 = filter1Gain;
        const float g2 = filter2Gain;
        auto mix = [&](int i, float y) { return g1 * y + g2 * bus2[i]; };
        if (direct) {
            filter1.renderEach(bus, frames, [&](int i, float y) { finish(i, mix(i, y)); });
        } else {
            filter1.renderEach(bus, frames, [&](int i, float y) { bus[i] = mix(i, y); });
            distortion.renderMono(bus, bus, frames);
            for (int i = 0; i < frames; ++i) finish(i, bus[i]);
        }
    } else if (direct) {
        lastFilter().renderEach(bus, frames, finish);
    } else {
        lastFilter().render(bus, bus, frames);
        distortion.renderMono(bus, bus, frames);
        for (int i = 0; i < frames; ++i) finish(i, bus[i]);
    }
    dcFilter.inLeft = dcIn;
    dcFilter.outLeft = dcOut;
}

void rampAndPan(Voice& v, const float* mono, int frames, float* stereo) {
    VoiceOutput o(v, stereo);
    for (int i = 0; i < frames; ++i) o.write(i, mono[i]);
    v.amp = o.a;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// One synthesizer voice: oscillators into filters, distortion and DC filter, then ramped, panned
// and added to the channel bus.
#include "synth/voice.h"

#include <cmath>

#include "synth/core/param_layout.h"
#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

enum Retrigger : int32_t { RETRIGGER_CONTINUE = 0, RETRIGGER_SILENCE = 2 };

}  // namespace

void Voice::reset(uint32_t lfo1Seed, uint32_t lfo2Seed) {
    for (int i = 0; i < 3; ++i) oscillators[i].reset(i);
    envelope1.reset();
    envelope2.reset();
    filter1.reset();
    filter2.reset();
    lfo1.init(lfo1Seed);
    lfo2.init(lfo2Seed);
    distortion.reset();
    dcFilter.reset();
}

void Voice::set(const float* p, const RateConstants& rates) {
    using P = VoiceParam;
    transpose = p[P::TRANSPOSE] - 64.0f;
    for (Oscillator& o : oscillators) o.note = static_cast<float>(noteNumber) + transpose;
    routing = roundToInt(p[P::FILTER_ROUTING]);
    retrigger = roundToInt(p[P::RETRIGGER_MODE]);

    // A pan byte above 128 cannot come from modulation (which clamps) but can from a raw patch
    // byte; pinning it to hard right keeps the square roots real.
    float pan = p[P::PAN] * (1.0f / 128.0f);
    if (pan > 1.0f) pan = 1.0f;
    panLeft = std::sqrt(1.0f - pan);
    panRight = std::sqrt(pan);

    const float x = (p[P::FILTER_BALANCE] - 64.0f) * (1.0f / 64.0f);
    if (roundToInt(p[P::FILTER_BALANCE] - 64.0f) >= 0) {
        filter1Gain = 1.0f - x;
        filter2Gain = 1.0f;
    } else {
        filter1Gain = 1.0f;
        filter2Gain = 1.0f + x;
    }

    oscillators[0].set(p + P::OSC1, rates);
    oscillators[1].set(p + P::OSC2, rates);
    oscillators[2].set(p + P::OSC3, rates);
    envelope1.set(p + P::ENV1);
    envelope2.set(p + P::ENV2);
    filter1.set(p + P::FILTER1, rates);
    filter2.set(p + P::FILTER2, rates);
    lfo1.set(p + P::LFO1);
    lfo2.set(p + P::LFO2);
    distortion.set(p + P::DISTORTION, rates);
}

void Voice::noteOn(int32_t note, float noteVelocity, const RateConstants& rates) {
    noteNumber = note;
    for (Oscillator& o : oscillators) o.note = static_cast<float>(note) + transpose;
    velocity = noteVelocity;
    gate = 1;
    // Levels are left alone so that an attack over a sounding note starts where it is.
    envelope1.state = EnvState::Attack;
    envelope2.state = EnvState::Attack;
    if (retrigger != RETRIGGER_CONTINUE) {
        for (Oscillator& o : oscillators) o.phase = 0;
    }
    if (retrigger == RETRIGGER_SILENCE) {
        envelope1.level = 0.0f;
        envelope2.level = 0.0f;
        amp = 0.0f;
        for (int i = 0; i < 3; ++i) oscillators[i].reset(i);
        filter1.reset();
        filter2.reset();
        distortion.reset();
    }
    for (Oscillator& o : oscillators) o.updatePitch(rates);
    lfo1.noteOn();
    lfo2.noteOn();
    dcFilter.reset();
}

void Voice::release() {
    gate = 0;
}

void Voice::tick(const RateConstants& rates) {
    envelope1.tick(gate);
    envelope2.tick(gate);
    lfo1.tick();
    lfo2.tick();
    ampStep = (envelope1.output * (1.0f / 128.0f) - amp) * rates.frameRecip;
}

namespace {

// The per-sample end of a voice: DC filter output times the ramped amplitude, panned and added.
struct VoiceOutput {
    float* out;
    float left, right, step, a;

    VoiceOutput(const Voice& v, float* channelBus)
        : out(channelBus), left(v.panLeft), right(v.panRight), step(v.ampStep), a(v.amp) {}
    void add(int i, float m) {
        const float y = m * a;
        // The offset on both sides keeps the channel strip's recursive filters out of denormals.
        out[2 * i] = (y * left + DENORMAL_OFFSET) + out[2 * i];
        out[2 * i + 1] = (y * right + DENORMAL_OFFSET) + out[2 * i + 1];
        a += step;
    }
    void write(int i, float m) {
        const float y = m * a;
        out[2 * i] = y * left + DENORMAL_OFFSET;
        out[2 * i + 1] = y * right + DENORMAL_OFFSET;
        a += step;
    }
};

}  // namespace

void Voice::renderOscillators(float* bus, int frames, const VoiceBuses& buses) {
    for (int i = 0; i < frames; ++i) bus[i] = 0.0f;
    for (Oscillator& o : oscillators) o.render(bus, frames, buses.auxBusA, buses.auxBusB);
}

void Voice::addToChannel(const float* mono, int frames, float* channelBus) {
    VoiceOutput o(*this, channelBus);
    for (int i = 0; i < frames; ++i) o.add(i, mono[i]);
    amp = o.a;
}

#if !KESTRUNE_COMPACT_SYNTH
void Voice::rampAndPan(const float* mono, int frames, float* stereo) {
    VoiceOutput o(*this, stereo);
    for (int i = 0; i < frames; ++i) o.write(i, mono[i]);
    amp = o.a;
}
#endif

bool Voice::readsAux() const {
    for (const Oscillator& o : oscillators) {
        const OscMode mode = static_cast<OscMode>(o.mode & 7);
        if (mode == OscMode::AuxA || mode == OscMode::AuxB) return true;
    }
    return false;
}

void Voice::render(int frames, const VoiceBuses& buses, const RateConstants& rates) {
    renderMono(buses.voiceBus, frames, buses, rates);
    addToChannel(buses.voiceBus, frames, buses.channelBus);
}

#if KESTRUNE_COMPACT_SYNTH
void Voice::renderMono(float* bus, int frames, const VoiceBuses& buses,
                       const RateConstants& rates) {
    Voice* self = this;
    renderVoicesMono(&self, 1, &bus, frames, buses, rates);
}

// Stage by stage, as the fused passes below compute it, with the filters of all the voices in one
// pass per stage, in a fraction of the fused passes' code.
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
#else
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

#endif

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

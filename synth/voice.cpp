// One synthesizer voice: oscillators into filters, distortion and DC filter, then ramped, panned
// and added to the channel bus.
#include "synth/voice.h"

#include <cmath>

#include "synth/core/param_layout.h"
#include "synth/dsp/dsp_math.h"
#include "synth/voice_output.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

// Any retrigger value that is neither of these, such as 1, restarts the oscillator phases but
// keeps levels and filter state.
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
    // The byte is centred on 64: 64 gives no shift, 76 adds 12 to each oscillator's note.
    transpose = p[P::TRANSPOSE] - 64.0f;
    for (Oscillator& o : oscillators) o.note = static_cast<float>(noteNumber) + transpose;
    routing = roundToInt(p[P::FILTER_ROUTING]);
    retrigger = roundToInt(p[P::RETRIGGER_MODE]);

    // A pan byte above 128 cannot come from modulation (which clamps) but can from a raw patch
    // byte; pinning it to hard right keeps the square roots real.
    float pan = p[P::PAN] * (1.0f / 128.0f);
    if (pan > 1.0f) pan = 1.0f;
    // Equal-power pan. Byte 64 gives pan 0.5, so both sides get sqrt(0.5) ≈ 0.707. Byte 0 gives
    // left 1 and right 0.
    panLeft = std::sqrt(1.0f - pan);
    panRight = std::sqrt(pan);

    // Above the centre, filter 1 fades; below it, filter 2 fades. Byte 96 gives x = 0.5, so
    // filter1Gain is 0.5. Byte 32 gives x = -0.5, so filter2Gain is 0.5.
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

// Depends on set having run first, because transpose and retrigger come from it.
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
    // Pitch is recomputed after the note changes, and after a silence restart resets the
    // oscillators.
    for (Oscillator& o : oscillators) o.updatePitch(rates);
    lfo1.noteOn();
    lfo2.noteOn();
    // The DC filter restarts on every note-on, whatever the retrigger mode.
    dcFilter.reset();
}

void Voice::release() {
    gate = 0;
}

// Runs once per frame. ampStep is the gap between amp and envelope1's output scaled by 1/128,
// times rates.frameRecip; addToChannel then ramps amp by it sample by sample.
void Voice::tick(const RateConstants& rates) {
    envelope1.tick(gate);
    envelope2.tick(gate);
    lfo1.tick();
    lfo2.tick();
    ampStep = (envelope1.output * (1.0f / 128.0f) - amp) * rates.frameRecip;
}

void Voice::renderOscillators(float* bus, int frames, const VoiceBuses& buses) {
    for (int i = 0; i < frames; ++i) bus[i] = 0.0f;
    for (Oscillator& o : oscillators) o.render(bus, frames, buses.auxBusA, buses.auxBusB);
}

void Voice::addToChannel(const float* mono, int frames, float* channelBus) {
    VoiceOutput o(*this, channelBus);
    for (int i = 0; i < frames; ++i) o.add(i, mono[i]);
    // The ramp's end value is stored back, so the next frame's ramp starts where this one stopped.
    amp = o.a;
}

bool Voice::readsAux() const {
    for (const Oscillator& o : oscillators) {
        // Only the low three bits of mode are compared against the aux kinds.
        const OscMode mode = static_cast<OscMode>(o.mode & 7);
        if (mode == OscMode::AuxA || mode == OscMode::AuxB) return true;
    }
    return false;
}

void Voice::render(int frames, const VoiceBuses& buses, const RateConstants& rates) {
    renderMono(buses.voiceBus, frames, buses, rates);
    addToChannel(buses.voiceBus, frames, buses.channelBus);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

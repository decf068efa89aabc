// One synthesizer voice: three oscillators, two filters, two envelopes, two LFOs, distortion, DC
// filter, amplitude ramp and pan.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/core/rate_constants.h"
#include "synth/dsp/dc_filter.h"
#include "synth/dsp/distortion.h"
#include "synth/dsp/envelope.h"
#include "synth/dsp/filter.h"
#include "synth/dsp/filter_group.h"
#include "synth/dsp/lfo.h"
#include "synth/dsp/oscillator.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// The engine's scratch and mix buses a voice renders through; all hold MAX_FRAME_SAMPLES frames.
struct VoiceBuses {
    float* voiceBus;       // mono
    float* voiceBus2;      // mono, parallel filter routing only
    float* channelBus;     // interleaved stereo; the voice adds to it
    const float* auxBusA;  // interleaved stereo, read by the aux oscillator modes
    const float* auxBusB;
};

struct Voice {
    int32_t noteNumber;
    float velocity;  // modulation source 0
    int32_t gate;    // 1 from note-on until release
    float amp;       // amplitude reached at the end of the samples rendered so far
    float ampStep;   // added to amp after each sample of the current frame
    float transpose;
    int32_t routing;  // 0 filter 1 only, 2 parallel, otherwise serial
    float panLeft;
    float panRight;
    float filter1Gain;
    float filter2Gain;
    int32_t retrigger;  // 0 continue, 1 restart phases, 2 start from silence
    Oscillator oscillators[3];
    Filter filter1;
    Filter filter2;
    Envelope envelope1;  // amplitude; its Off state ends the voice
    Envelope envelope2;
    Lfo lfo1;
    Lfo lfo2;
    Distortion distortion;  // mono
    DcFilter dcFilter;      // mono

    // Idle state. The seeds start the two LFOs' sample-and-hold generators; the engine passes a
    // run-time-varying value (or a fixed one for repeatable renders).
    void reset(uint32_t lfo1Seed, uint32_t lfo2Seed);
    // params: the 59 voice parameter floats of the current frame.
    void set(const float* params, const RateConstants& rates);
    // Call after set with the new note's parameters.
    void noteOn(int32_t note, float noteVelocity, const RateConstants& rates);
    void release();
    void tick(const RateConstants& rates);
    // True once envelope1 has turned Off; the engine then frees the voice.
    bool ended() const { return envelope1.state == EnvState::Off; }
    // Adds frames samples of the voice to buses.channelBus.
    void render(int frames, const VoiceBuses& buses, const RateConstants& rates);
    // Everything before the ramp and pan: leaves the voice's finished mono signal in out
    // (frames floats; may be buses.voiceBus). Uses buses.voiceBus2 in parallel routing. Each
    // build of the engine has its own (synth/full, synth/compact).
    void renderMono(float* out, int frames, const VoiceBuses& buses, const RateConstants& rates);
    // True when an oscillator reads an aux bus, which lower channels fill during the frame mix.
    bool readsAux() const;

    // The pieces of render, for running several voices' filters side by side.
    // Clears bus (frames floats) and adds the oscillators to it.
    void renderOscillators(float* bus, int frames, const VoiceBuses& buses);
    bool serial() const { return routing != FILTER1_ONLY && routing != PARALLEL; }
    bool parallel() const { return routing == PARALLEL; }
    Filter& lastFilter() { return routing == FILTER1_ONLY ? filter1 : filter2; }
    // Ramps, pans and adds the finished mono signal to channelBus.
    void addToChannel(const float* mono, int frames, float* channelBus);

    enum Routing : int32_t { FILTER1_ONLY = 0, PARALLEL = 2 };
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

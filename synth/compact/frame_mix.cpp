// The compact build's frame mix: voices ahead of the mix one sample of each in turn, ramped and
// panned as the mix adds them, every strip in turn, the song-wide stages one after another.
#include <algorithm>

#include "synth/compact/voices_mono.h"
#include "synth/effects/low_high_cut.h"
#include "synth/mix_steps.h"
#include "synth/synth_engine.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// The outputs are the mono signals, which the mix ramps and pans as it adds.
inline void SynthEngine::renderVoicesAhead(const VoiceBuses& buses, const bool ahead[VOICE_COUNT]) {
    Voice* group[VOICE_COUNT];
    float* outputs[VOICE_COUNT];
    int count = 0;
    for (int v = 0; v < VOICE_COUNT; ++v) {
        if (!ahead[v]) continue;
        group[count] = &voices[v];
        outputs[count++] = voiceOutput[v];
    }
    renderVoicesMono(group, count, outputs, rates.frameSamples, buses, rates);
}

// The engine's friend for its song-wide passes in this build.
struct MasterPasses {
    static inline void cutLowAndHigh(SynthEngine& e, int n);
};

inline void MasterPasses::cutLowAndHigh(SynthEngine& e, int n) {
    // States in locals: the bus is part of the engine record, so stores to it could alias them.
    const bool highOff = e.highCutCoef == 1.0f;
    for (int side = 0; side < 2; ++side) {
        LowHighCut cut{e.lowCutCoef, e.highCutCoef, e.lowCutState[side], e.highCutState[side]};
        for (int i = 0; i < n; ++i) {
            float& x = e.mainBus[2 * i + side];
            x = highOff ? cut.step<true>(x) : cut.step<false>(x);
        }
        e.lowCutState[side] = cut.low;
        e.highCutState[side] = cut.high;
    }
}

void SynthEngine::frameMix() {
    const int n = clearMixBuses();
    const VoiceBuses buses = voiceBuses();
    bool ahead[VOICE_COUNT];
    markVoicesAhead(ahead);
    renderVoicesAhead(buses, ahead);
    const ChannelBuses strip = stripBuses();

    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        bool active = false;
        for (int v = 0; v < VOICE_COUNT && !active; ++v) active = voiceChannel[v] == c;
        if (!active) {
            meterChannel(c, nullptr, n);
            continue;
        }
        std::fill_n(channelBus, 2 * n, 0.0f);
        for (int v = 0; v < VOICE_COUNT; ++v) {
            if (voiceChannel[v] != c) continue;
            if (ahead[v]) {
                voices[v].addToChannel(voiceOutput[v], n, channelBus);
            } else {
                voices[v].render(n, buses, rates);
            }
        }
        runStrip(c, n, strip);
    }

    reverb.render(reverbSendBus, mainBus, n);
    songDelay.renderSend(delaySendBus, mainBus, n);
    dcFilter.renderStereo(mainBus, mainBus, n, rates.dcCoefficient);
    MasterPasses::cutLowAndHigh(*this, n);
    finishMix(n);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

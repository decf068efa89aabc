// The full-speed build's frame mix: voices ahead of the mix in SIMD lanes, plain channel strips
// side by side, the song-wide stages after the reverb fused into one pass.
#include <algorithm>

#include "synth/full/effects/channel_lanes.h"
#include "synth/full/voice_passes.h"
#include "synth/mix_steps.h"
#include "synth/full/engine_master.h"
#include "synth/synth_engine.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

static_assert(VOICE_COUNT <= MAX_LANE_VOICES, "every voice may render in lanes at once");

// Voices in parallel routing render on their own and are ramped and panned at once; the others
// go through the lanes together.
inline void SynthEngine::renderVoicesAhead(const VoiceBuses& buses, const bool ahead[VOICE_COUNT]) {
    const int n = rates.frameSamples;
    Voice* group[VOICE_COUNT];
    float* outputs[VOICE_COUNT];
    int count = 0;
    for (int v = 0; v < VOICE_COUNT; ++v) {
        if (!ahead[v]) continue;
        Voice& voice = voices[v];
        if (voice.parallel()) {
            float* mono = voiceOutput[v] + MAX_FRAME_SAMPLES;
            voice.renderMono(mono, n, buses, rates);
            rampAndPan(voice, mono, n, voiceOutput[v]);
            continue;
        }
        group[count] = &voice;
        outputs[count++] = voiceOutput[v];
    }
    renderVoicesInLanes(group, count, outputs, n, buses, rates);
}

void SynthEngine::frameMix() {
    const int n = clearMixBuses();
    const VoiceBuses buses = voiceBuses();
    bool ahead[VOICE_COUNT];
    markVoicesAhead(ahead);
    renderVoicesAhead(buses, ahead);
    const ChannelBuses strip = stripBuses();

    // Each channel's voices in voice order, from one look at the voices.
    int channelVoices[CHANNEL_COUNT][VOICE_COUNT];
    int voiceCounts[CHANNEL_COUNT] = {};
    for (int v = 0; v < VOICE_COUNT; ++v) {
        const int32_t c = voiceChannel[v];
        if (static_cast<uint32_t>(c) < CHANNEL_COUNT) channelVoices[c][voiceCounts[c]++] = v;
    }
    // The voice's own terms, added in voice order as its render would add them.
    auto addAhead = [&](int v, float* bus) {
        const float* stereo = voiceOutput[v];
        for (int i = 0; i < 2 * n; ++i) bus[i] = stereo[i] + bus[i];
    };

    // A channel whose strip is one plain pass and whose voices all rendered ahead needs nothing
    // from other channels until it mixes out, so those strips run side by side first.
    bool plain[CHANNEL_COUNT] = {};
    Channel* plainChannels[CHANNEL_COUNT];
    float* plainBuses[CHANNEL_COUNT];
    int plainCount = 0;
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        if (voiceCounts[c] == 0 || c == SPEECH_CHANNEL || !channels[c].plainStrip()) continue;
        const int* own = channelVoices[c];
        if (!std::all_of(own, own + voiceCounts[c], [&](int v) { return ahead[v]; })) continue;
        plain[c] = true;
        float* bus = stripBus[c];
        std::fill_n(bus, 2 * n, 0.0f);
        for (int k = 0; k < voiceCounts[c]; ++k) addAhead(own[k], bus);
        plainChannels[plainCount] = &channels[c];
        plainBuses[plainCount++] = bus;
    }
    renderPlainStrips(plainChannels, plainBuses, plainCount, n, rates.dcCoefficient);

    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        if (voiceCounts[c] == 0) {
            meterChannel(c, nullptr, n);
        } else if (plain[c]) {
            channels[c].mixOut(stripBus[c], n, strip);
            meterChannel(c, stripBus[c], n);
        } else {
            std::fill_n(channelBus, 2 * n, 0.0f);
            for (int k = 0; k < voiceCounts[c]; ++k) {
                const int v = channelVoices[c][k];
                if (ahead[v]) {
                    addAhead(v, channelBus);
                } else {
                    voices[v].render(n, buses, rates);
                }
            }
            runStrip(c, n, strip);
        }
    }

    reverb.render(reverbSendBus, mainBus, n);
    MasterPasses::delayFilterAndCut(*this, n);
    finishMix(n);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// Per-frame parameter reload from the channel's patch, with the modulation matrix applied.
#include "synth/core/patch.h"
#include "synth/synth_engine.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

// Mod sources 0 to 7 are velocity and the seven channel controllers, 8 to 11 the voice's envelopes
// and LFOs; any higher number falls to the key-position default below.
enum : int {
    SOURCE_VELOCITY = 0,
    SOURCE_LAST_CONTROLLER = 7,
    SOURCE_ENVELOPE1 = 8,
    SOURCE_ENVELOPE2 = 9,
    SOURCE_LFO1 = 10,
    SOURCE_LFO2 = 11,
};

float sourceValue(const ChannelControls& controls, int source, const Voice& voice) {
    if (source == SOURCE_VELOCITY) return voice.velocity;
    if (source <= SOURCE_LAST_CONTROLLER)
        return static_cast<float>(controls.controller[source - 1]);
    switch (source) {
        case SOURCE_ENVELOPE1:
            return voice.envelope1.output;
        case SOURCE_ENVELOPE2:
            return voice.envelope2.output;
        case SOURCE_LFO1:
            return voice.lfo1.output;
        case SOURCE_LFO2:
            return voice.lfo2.output;
        default:
            // Key position: twice the distance from note 48, so note 60 gives 24 and note 36 gives
            // -24.
            return static_cast<float>((voice.noteNumber - 48) * 2);
    }
}

// Negative values (negative zero too) and NaN become 0.
float clampSetting(float t) {
    if (!(t > 0.0f)) return 0.0f;
    return t > 128.0f ? 128.0f : t;
}

// Amount 64 is neutral: factor = (amount - 64) / 64, so amount 96 gives 0.5; value 100 with source
// 60 then becomes 130, clamped to 128.
float applyEntry(float value, float source, uint8_t amount) {
    const float factor = static_cast<float>(static_cast<int>(amount) - 64) * (1.0f / 128.0f) * 2.0f;
    return clampSetting(value + source * factor);
}

}  // namespace

// Each call starts again from the patch bytes, so modulation never builds up across calls; a voice
// on no channel keeps its parameters untouched.
void SynthEngine::updateVoiceParams(int voice) {
    const int channel = voiceChannel[voice];
    if (channel < 0) return;
    const Patch patch = PatchMap{patchMap}.patch(channelControls[channel].program);
    float* params = voiceParams[voice];
    for (int b = 0; b < Patch::VOICE_BYTES; ++b) params[b] = static_cast<float>(patch.param(b));
    const int count = patch.modCount();
    for (int m = 0; m < count; ++m) {
        const ModEntry entry = patch.mod(m);
        // Destinations at or past VOICE_BYTES belong to the channel and are applied by
        // updateChannelParams.
        if (entry.destination >= Patch::VOICE_BYTES) continue;
        const float s = sourceValue(channelControls[channel], entry.source, voices[voice]);
        params[entry.destination] = applyEntry(params[entry.destination], s, entry.amount);
    }
    voices[voice].set(params, rates);
}

// Same reload for the channel's bytes, with every voice-dependent source read from the channel's
// most recent voice.
void SynthEngine::updateChannelParams(int channel) {
    const Patch patch = PatchMap{patchMap}.patch(channelControls[channel].program);
    float* params = channelParams[channel];
    for (int b = 0; b < Patch::CHANNEL_BYTES; ++b)
        params[b] = static_cast<float>(patch.param(Patch::CHANNEL_FIRST + b));
    // The channel's most recent voice, whatever has become of it since.
    const Voice& reference = voices[lastVoice[channel]];
    const int count = patch.modCount();
    for (int m = 0; m < count; ++m) {
        const ModEntry entry = patch.mod(m);
        // Only channel destinations count; CHANNEL_FIRST maps to params[0].
        if (entry.destination < Patch::CHANNEL_FIRST || entry.destination >= Patch::PARAM_BYTES)
            continue;
        const float s = sourceValue(channelControls[channel], entry.source, reference);
        float& target = params[entry.destination - Patch::CHANNEL_FIRST];
        target = applyEntry(target, s, entry.amount);
    }
    channels[channel].update(params, rates);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

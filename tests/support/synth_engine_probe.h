// Test access to an engine's private state: tests read it and plant states the public calls
// cannot reach.
#pragma once

#include "synth/synth_engine.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Named by SynthEngine as its one friend; nothing outside tests includes this.
struct SynthEngineProbe {
    SynthEngine& e;

    auto& runningStatus() { return e.runningStatus; }
    auto& noteCounter() { return e.noteCounter; }
    auto& voiceChannel() { return e.voiceChannel; }
    auto& voiceStamp() { return e.voiceStamp; }
    auto& lastVoice() { return e.lastVoice; }
    auto& frameRemaining() { return e.frameRemaining; }
    auto& channelControls() { return e.channelControls; }
    auto& voiceParams() { return e.voiceParams; }
    auto& voices() { return e.voices; }
    auto& channelParams() { return e.channelParams; }
    auto& channels() { return e.channels; }
    auto& reverb() { return e.reverb; }
    auto& songDelay() { return e.songDelay; }
    auto& dcFilter() { return e.dcFilter; }
    auto& lowCutCoef() { return e.lowCutCoef; }
    auto& lowCutState() { return e.lowCutState; }
    auto& highCutCoef() { return e.highCutCoef; }
    auto& highCutState() { return e.highCutState; }
    auto& songDelayBuffers() { return e.songDelayBuffers; }
    auto& channelDelayBuffers() { return e.channelDelayBuffers; }
    auto& stripBus() { return e.stripBus; }
    auto& delaySendBus() { return e.delaySendBus; }
    auto& mainBus() { return e.mainBus; }
    auto& speech() { return e.speech; }
    auto& rates() { return e.rates; }
    auto& seedFixed() { return e.seedFixed; }

    int chooseVoice(int channel) { return e.chooseVoice(channel); }
    // Any value 0..255, past what a MIDI data byte can carry.
    void controlChange(int channel, int number, int value) {
        e.controlChange(channel, number, value);
    }
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// The steps of the frame mix that both builds of the engine share, defined here so that each
// build's frameMix compiles them into its own code.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "synth/core/build.h"
#include "synth/synth_engine.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Unnamed: each build's frame mix is the one file that includes this.
namespace {

constexpr float PEAK_DECAY = 0.9999f;

inline void updateMeter(float meter[2], const float* bus, int frames, int32_t mode) {
    if (mode == 0) {
        for (int i = 0; i < frames; ++i) {
            meter[0] = std::max(meter[0], std::fabs(bus[2 * i]));
            meter[1] = std::max(meter[1], std::fabs(bus[2 * i + 1]));
            meter[0] *= PEAK_DECAY;
            meter[1] *= PEAK_DECAY;
        }
        return;
    }
    float sum[2] = {0.0f, 0.0f};
    for (int i = 0; i < frames; ++i) {
        sum[0] += bus[2 * i] * bus[2 * i];
        sum[1] += bus[2 * i + 1] * bus[2 * i + 1];
    }
    meter[0] = sum[0] / static_cast<float>(frames);
    meter[1] = sum[1] / static_cast<float>(frames);
}

// True when every sample is finite. Integer compares on the bit patterns vectorise and do not
// depend on the floating-point environment.
inline bool allFinite(const float* bus, int count) {
    uint32_t worst = 0;
    for (int i = 0; i < count; ++i)
        worst = std::max(worst, std::bit_cast<uint32_t>(bus[i]) & 0x7FFFFFFFu);
    return worst < 0x7F800000u;
}

}  // namespace

inline int SynthEngine::clearMixBuses() {
    const int n = rates.frameSamples;
    std::fill_n(mainBus, 2 * n, 0.0f);
    std::fill_n(reverbSendBus, n, 0.0f);
    std::fill_n(delaySendBus, n, 0.0f);
    std::fill_n(auxBusA, 2 * n, 0.0f);
    std::fill_n(auxBusB, 2 * n, 0.0f);
    return n;
}

inline VoiceBuses SynthEngine::voiceBuses() {
    return {voiceScratch, voiceScratch + MAX_FRAME_SAMPLES, channelBus, auxBusA, auxBusB};
}

inline ChannelBuses SynthEngine::stripBuses() {
    return {channelBus, mainBus, auxBusA, auxBusB, reverbSendBus, delaySendBus, voiceScratch};
}

// A voice that reads no aux bus depends on nothing else in the frame, so all of them may render
// before the mix, voices of any channel side by side. The mix adds them in voice order, so every
// sum is as it would be one voice at a time.
inline void SynthEngine::markVoicesAhead(bool ahead[VOICE_COUNT]) const {
    for (int v = 0; v < VOICE_COUNT; ++v) ahead[v] = voiceChannel[v] != -1 && !voices[v].readsAux();
}

inline void SynthEngine::runStrip(int c, int n, const ChannelBuses& buses) {
    if (c == SPEECH_CHANNEL) speech.render(channelBus, static_cast<uint32_t>(n));
    channels[c].render(n, buses, rates);
    meterChannel(c, channelBus, n);
}

inline void SynthEngine::meterChannel(int c, const float* bus, int n) {
    if (metersEnabled == 0) return;
    if (bus == nullptr) {
        channelMeters[c][0] = 0.0f;
        channelMeters[c][1] = 0.0f;
        return;
    }
    updateMeter(channelMeters[c], bus, n, meterMode);
}

// Always inline: built for size, the compiler keeps it apart although it runs once per frame.
[[gnu::always_inline]] inline void SynthEngine::finishMix(int n) {
    // No voice renders now, so the two voice buses serve as the level buffer.
    compressor.render(mainBus, n, voiceScratch);
    if (!allFinite(mainBus, 2 * n)) recoverFromNonFinite();
    if (metersEnabled != 0) updateMeter(masterMeter, mainBus, n, meterMode);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

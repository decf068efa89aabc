// The synthesizer instance: init, song-wide settings, frame delivery, the frame mix and meters.
#include "synth/synth_engine.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include "kestrune/fp_env.h"
#include "synth/dsp/dsp_math.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

constexpr float PEAK_DECAY = 0.9999f;

void updateMeter(float meter[2], const float* bus, int frames, int32_t mode) {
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
bool allFinite(const float* bus, int count) {
    uint32_t worst = 0;
    for (int i = 0; i < count; ++i)
        worst = std::max(worst, std::bit_cast<uint32_t>(bus[i]) & 0x7FFFFFFFu);
    return worst < 0x7F800000u;
}

uint32_t runTimeValue() {
#if defined(__x86_64__) || defined(__i386__)
    return static_cast<uint32_t>(__rdtsc());
#else
    return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

}  // namespace

void SynthEngine::init(const uint8_t* patchMapBlock, int32_t rate) {
    // The seed setting belongs to the caller and survives the clearing.
    const int32_t keepFixed = seedFixed;
    const uint32_t keepSeed = fixedSeed;
    const uint32_t keepNonFinite = nonFiniteFrames;
    const int32_t keepMeters = metersEnabled;
    std::memset(static_cast<void*>(this), 0, sizeof(SynthEngine));
    metersEnabled = keepMeters;
    seedFixed = keepFixed;
    fixedSeed = keepSeed;
    nonFiniteFrames = keepNonFinite;
    seedState = keepSeed;

    sampleRate = rate;
    rates = makeRateConstants(rate);
    speech.setSampleRate(static_cast<uint32_t>(rate));
    patchMap = patchMapBlock;
    for (int v = 0; v < VOICE_COUNT; ++v) {
        voiceChannel[v] = -1;
        resetVoice(v);
    }
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        channelControls[c].controller[6] = 127;
        ModDelay& chorus = channels[c].modDelay;
        chorus.ringLeft = channelDelayBuffers[c][0];
        chorus.ringRight = channelDelayBuffers[c][1];
        chorus.indexMask = CHANNEL_DELAY_SIZE - 1;
        channels[c].init();
    }
    reverb.init(rate);
    songDelay.ringLeft = songDelayBuffers[0];
    songDelay.ringRight = songDelayBuffers[1];
    songDelay.indexMask = SONG_DELAY_SIZE - 1;
    songDelay.init();
    speech.init();
    compressor.init();
    dcFilter.reset();
}

void SynthEngine::fixSeed(uint32_t seed) {
    seedFixed = 1;
    fixedSeed = seed;
    seedState = seed;
}

uint32_t SynthEngine::nextSeed() {
    if (seedFixed == 0) return runTimeValue();
    seedState = nextRandom(seedState);
    return seedState;
}

void SynthEngine::resetVoice(int v) {
    const uint32_t lfo1Seed = nextSeed();  // LFO 1 draws first
    voices[v].reset(lfo1Seed, nextSeed());
}

void SynthEngine::setGlobals(const uint8_t* globalParams) {
    for (int i = 0; i < GLOBAL_PARAM_COUNT; ++i)
        globalValues[i] = static_cast<float>(globalParams[i]);
    const float* reverbSettings = globalValues + GlobalParam::REVERB;
    using R = ReverbSetting;
    reverb.set(reverbSettings[R::DECAY_TIME], reverbSettings[R::BRIGHTNESS],
               reverbSettings[R::LOW_CUT], reverbSettings[R::INPUT_LEVEL], rates);
    songDelay.set(globalValues + GlobalParam::DELAY, rates);
    compressor.set(globalValues + GlobalParam::COMPRESSOR, rates);
    // Settings above 128 would push the one-poles past their stable range.
    const float lowCut = (std::min(globalValues[GlobalParam::LOW_CUT], 128.0f) + 1.0f) / 128.0f;
    const float highCut = (std::min(globalValues[GlobalParam::HIGH_CUT], 128.0f) + 1.0f) / 128.0f;
    lowCutCoef = lowCut * lowCut;
    highCutCoef = highCut * highCut;
}

void SynthEngine::render(float* out, int32_t frames, float* outRight, int32_t add) {
    if (frames <= 0) return;
    ScopedFpEnv fpEnv;
    const int32_t n = rates.frameSamples;
    while (frames > 0) {
        if (frameRemaining == 0) {
            controlPass();
            frameMix();
            frameRemaining = n;
        }
        const int32_t count = std::min(frames, frameRemaining);
        const float* src = mainBus + 2 * (n - frameRemaining);
        if (outRight == nullptr) {
            if (add != 0) {
                for (int32_t i = 0; i < 2 * count; ++i) out[i] += src[i];
            } else {
                std::memcpy(out, src, sizeof(float) * 2 * static_cast<size_t>(count));
            }
            out += 2 * count;
        } else {
            for (int32_t i = 0; i < count; ++i) {
                if (add != 0) {
                    out[i] += src[2 * i];
                    outRight[i] += src[2 * i + 1];
                } else {
                    out[i] = src[2 * i];
                    outRight[i] = src[2 * i + 1];
                }
            }
            out += count;
            outRight += count;
        }
        frames -= count;
        frameRemaining -= count;
    }
}

void SynthEngine::controlPass() {
    for (int v = 0; v < VOICE_COUNT; ++v) {
        if (voiceChannel[v] == -1) continue;
        updateVoiceParams(v);
        voices[v].tick(rates);
        if (voices[v].ended()) voiceChannel[v] = -1;
    }
    for (int c = 0; c < CHANNEL_COUNT; ++c) updateChannelParams(c);
    speechFrameStep(speech);
}

void SynthEngine::frameMix() {
    const int n = rates.frameSamples;
    std::fill_n(mainBus, 2 * n, 0.0f);
    std::fill_n(reverbSendBus, n, 0.0f);
    std::fill_n(delaySendBus, n, 0.0f);
    std::fill_n(auxBusA, 2 * n, 0.0f);
    std::fill_n(auxBusB, 2 * n, 0.0f);

    const VoiceBuses buses{voiceScratch, voiceScratch + MAX_FRAME_SAMPLES, channelBus, auxBusA,
                           auxBusB};
    bool ahead[VOICE_COUNT] = {};
    renderVoicesAhead(buses, ahead);

    const ChannelBuses stripBuses{channelBus,    mainBus,      auxBusA,     auxBusB,
                                  reverbSendBus, delaySendBus, voiceScratch};
#if KESTRUNE_COMPACT_SYNTH
    auto isActive = [this](int c) {
        bool active = false;
        for (int v = 0; v < VOICE_COUNT && !active; ++v) active = voiceChannel[v] == c;
        return active;
    };
    auto forEachVoice = [this](int c, auto fn) {
        for (int v = 0; v < VOICE_COUNT; ++v) {
            if (voiceChannel[v] == c) fn(v);
        }
    };
    // The voice's ramp and pan over the mono signal it rendered ahead, added as its render adds.
    auto addAhead = [&](int v, float* bus) { voices[v].addToChannel(voiceOutput[v], n, bus); };
#else
    // Each channel's voices in voice order, from one look at the voices.
    int channelVoices[CHANNEL_COUNT][VOICE_COUNT];
    int voiceCounts[CHANNEL_COUNT] = {};
    for (int v = 0; v < VOICE_COUNT; ++v) {
        const int32_t c = voiceChannel[v];
        if (static_cast<uint32_t>(c) < CHANNEL_COUNT) channelVoices[c][voiceCounts[c]++] = v;
    }
    auto isActive = [&voiceCounts](int c) { return voiceCounts[c] != 0; };
    auto forEachVoice = [&](int c, auto fn) {
        for (int k = 0; k < voiceCounts[c]; ++k) fn(channelVoices[c][k]);
    };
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
        if (!isActive(c) || c == SPEECH_CHANNEL || !channels[c].plainStrip()) continue;
        bool allAhead = true;
        forEachVoice(c, [&](int v) { allAhead = allAhead && ahead[v]; });
        if (!allAhead) continue;
        plain[c] = true;
        float* bus = stripBus[c];
        std::fill_n(bus, 2 * n, 0.0f);
        forEachVoice(c, [&](int v) { addAhead(v, bus); });
        plainChannels[plainCount] = &channels[c];
        plainBuses[plainCount++] = bus;
    }
    renderPlainStrips(plainChannels, plainBuses, plainCount, n, rates.dcCoefficient);
#endif
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        if (!isActive(c)) {
            if (metersEnabled != 0) {
                channelMeters[c][0] = 0.0f;
                channelMeters[c][1] = 0.0f;
            }
            continue;
        }
#if !KESTRUNE_COMPACT_SYNTH
        if (plain[c]) {
            channels[c].mixOut(stripBus[c], n, stripBuses);
            if (metersEnabled != 0) updateMeter(channelMeters[c], stripBus[c], n, meterMode);
            continue;
        }
#endif
        std::fill_n(channelBus, 2 * n, 0.0f);
        forEachVoice(c, [&](int v) {
            if (ahead[v]) {
                addAhead(v, channelBus);
            } else {
                voices[v].render(n, buses, rates);
            }
        });
        if (c == SPEECH_CHANNEL) speech.render(channelBus, static_cast<uint32_t>(n));
        channels[c].render(n, stripBuses, rates);
        if (metersEnabled != 0) updateMeter(channelMeters[c], channelBus, n, meterMode);
    }

    reverb.render(reverbSendBus, mainBus, n);
#if KESTRUNE_COMPACT_SYNTH
    songDelay.renderSend(delaySendBus, mainBus, n);
    dcFilter.renderStereo(mainBus, mainBus, n, rates.dcCoefficient);
    cutLowAndHigh(n);
#else
    delayFilterAndCut(n);
#endif
    // No voice renders now, so the two voice buses serve as the level buffer.
    compressor.render(mainBus, n, voiceScratch);
    if (!allFinite(mainBus, 2 * n)) recoverFromNonFinite();
    if (metersEnabled != 0) updateMeter(masterMeter, mainBus, n, meterMode);
}

// A voice that reads no aux bus depends on nothing else in the frame, so all of them render
// before the mix, voices of any channel side by side: in SIMD lanes, or built compact, one sample
// of each in turn. The mix adds them in voice order, so every sum is as it would be one voice at
// a time.
void SynthEngine::renderVoicesAhead(const VoiceBuses& buses, bool ahead[VOICE_COUNT]) {
    const int n = rates.frameSamples;
    Voice* group[VOICE_COUNT];
    float* outputs[VOICE_COUNT];
    int count = 0;
    for (int v = 0; v < VOICE_COUNT; ++v) {
        ahead[v] = voiceChannel[v] != -1 && !voices[v].readsAux();
        if (!ahead[v]) continue;
#if !KESTRUNE_COMPACT_SYNTH
        if (voices[v].parallel()) {
            float* mono = voiceOutput[v] + MAX_FRAME_SAMPLES;
            voices[v].renderMono(mono, n, buses, rates);
            voices[v].rampAndPan(mono, n, voiceOutput[v]);
            continue;
        }
#endif
        group[count] = &voices[v];
        outputs[count++] = voiceOutput[v];
    }
#if KESTRUNE_COMPACT_SYNTH
    // Built compact, the outputs are the mono signals, which the mix ramps and pans as it adds.
    renderVoicesMono(group, count, outputs, n, buses, rates);
#else
    renderVoicesInLanes(group, count, outputs, n, buses, rates);
#endif
}

#if KESTRUNE_COMPACT_SYNTH
void SynthEngine::cutLowAndHigh(int n) {
    // States in locals: the bus is part of this record, so stores to it could alias them.
    const bool highOff = highCutCoef == 1.0f;
    for (int side = 0; side < 2; ++side) {
        LowHighCut cut{lowCutCoef, highCutCoef, lowCutState[side], highCutState[side]};
        for (int i = 0; i < n; ++i) {
            float& x = mainBus[2 * i + side];
            x = highOff ? cut.step<true>(x) : cut.step<false>(x);
        }
        lowCutState[side] = cut.low;
        highCutState[side] = cut.high;
    }
}

#endif

void SynthEngine::recoverFromNonFinite() {
    ++nonFiniteFrames;
    std::fill_n(mainBus, 2 * rates.frameSamples, 0.0f);
    for (int v = 0; v < VOICE_COUNT; ++v) {
        if (voiceChannel[v] == -1) continue;
        resetVoice(v);
        voiceChannel[v] = -1;
    }
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        channels[c].init();
        channelMeters[c][0] = channelMeters[c][1] = 0.0f;
    }
    reverb.clearState();
    songDelay.init();
    dcFilter.reset();
    compressor.init();
    compressor.set(globalValues + GlobalParam::COMPRESSOR, rates);
    lowCutState[0] = lowCutState[1] = 0.0f;
    highCutState[0] = highCutState[1] = 0.0f;
    speech.clearSignalState();
    masterMeter[0] = masterMeter[1] = 0.0f;
}

void SynthEngine::getChannelMeter(int channel, float* left, float* right) const {
    *left = channelMeters[channel][0];
    *right = channelMeters[channel][1];
}

void SynthEngine::getMasterMeter(float* left, float* right) const {
    *left = masterMeter[0];
    *right = masterMeter[1];
}

void SynthEngine::getVoiceCounts(int32_t counts[17]) const {
    std::fill_n(counts, 17, 0);
    for (int v = 0; v < VOICE_COUNT; ++v) {
        if (voiceChannel[v] < 0) continue;
        ++counts[voiceChannel[v]];
        ++counts[16];
    }
}

void SynthEngine::getPrograms(int32_t programs[16]) const {
    for (int c = 0; c < CHANNEL_COUNT; ++c) programs[c] = channelControls[c].program;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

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

// Seeds the LFOs when no fixed seed is set. On x86 it takes the low 32 bits of the time-stamp
// counter; elsewhere it takes the steady clock's tick count, truncated the same way.
uint32_t runTimeValue() {
#if defined(__x86_64__) || defined(__i386__)
    return static_cast<uint32_t>(__rdtsc());
#else
    return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

}  // namespace

// Zero-fills the whole instance; the trivial-layout assertion in the header is what allows the
// memset. Four caller-owned fields (meter switch, seed switch, fixed seed, non-finite count) are
// saved first and restored after. seedState restarts from fixedSeed, so a fixed seed replays the
// same seed sequence after every init.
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
    // -1 marks a voice as free. resetVoice draws two seeds per voice in voice order, so with a
    // fixed seed the voice order decides which seeds each voice gets.
    for (int v = 0; v < VOICE_COUNT; ++v) {
        voiceChannel[v] = -1;
        resetVoice(v);
    }
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        // Index 6 holds MIDI controller 7, which starts at its maximum of 127.
        channelControls[c].controller[6] = 127;
        ModDelay& chorus = channels[c].modDelay;
        chorus.ringLeft = channelDelayBuffers[c][0];
        chorus.ringRight = channelDelayBuffers[c][1];
        // The mask wraps ring indexes, which needs a power-of-two size: with 2048, index 2048
        // masks back to 0.
        chorus.indexMask = CHANNEL_DELAY_SIZE - 1;
        channels[c].initCleared();
    }
    // The clearing above left every unit at rest, rings and delay lines included; the units'
    // own inits would clear about as much again (the song delay and DC filter need nothing).
    reverb.initCleared(rate);
    // The song delay's rings use the same masking, over 32768 entries.
    songDelay.ringLeft = songDelayBuffers[0];
    songDelay.ringRight = songDelayBuffers[1];
    songDelay.indexMask = SONG_DELAY_SIZE - 1;
    speech.init();
    compressor.initCleared();
}

void SynthEngine::fixSeed(uint32_t seed) {
    seedFixed = 1;
    fixedSeed = seed;
    seedState = seed;
}

uint32_t SynthEngine::nextSeed() {
    // Without a fixed seed, each call reads the run-time value afresh. With one, seedState steps
    // through nextRandom, giving a repeatable sequence.
    if (seedFixed == 0) return runTimeValue();
    seedState = nextRandom(seedState);
    return seedState;
}

void SynthEngine::resetVoice(int v) {
    // Drawing into a named local fixes the order. The two arguments of one call may be evaluated
    // in either order, which would swap the LFOs' seeds.
    const uint32_t lfo1Seed = nextSeed();  // LFO 1 draws first
    voices[v].reset(lfo1Seed, nextSeed());
}

void SynthEngine::setGlobals(const uint8_t* globalParams) {
    for (int i = 0; i < GLOBAL_PARAM_COUNT; ++i)
        globalValues[i] = static_cast<float>(globalParams[i]);
    reverb.set(globalValues + GlobalParam::REVERB, rates);
    songDelay.set(globalValues + GlobalParam::DELAY, rates);
    compressor.set(globalValues + GlobalParam::COMPRESSOR, rates);
    // Settings above 128 would push the one-poles past their stable range. Tuned at 44100 Hz;
    // the poles move with the rate so that the corners keep their frequencies.
    auto cutCoefficient = [&](int param) {
        // For a setting of 64: (64 + 1) / 128 ≈ 0.508, squared ≈ 0.258 at 44100 Hz, then moved to
        // this rate.
        const float c = (std::min(globalValues[param], 128.0f) + 1.0f) / 128.0f;
        return coefficientAtRate(c * c, rates.rateRatio);
    };
    lowCutCoef = cutCoefficient(GlobalParam::LOW_CUT);
    highCutCoef = cutCoefficient(GlobalParam::HIGH_CUT);
}

void SynthEngine::render(float* out, int32_t frames, float* outRight, int32_t add) {
    if (frames <= 0) return;
    ScopedFpEnv fpEnv;
    const int32_t n = rates.frameSamples;
    while (frames > 0) {
        // A frame is mixed only once the previous one is fully delivered. frameRemaining carries
        // across calls, so calls of any length stay in step with the fixed-size frames.
        if (frameRemaining == 0) {
            controlPass();
            frameMix();
            frameRemaining = n;
        }
        const int32_t count = std::min(frames, frameRemaining);
        // Skips the stereo pairs already handed out. For example, n = 128 and frameRemaining = 50
        // means 78 frames have gone out, so src = mainBus + 156.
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

// Free voices are skipped. A voice whose envelope ends at this tick is freed here, before the mix,
// so it is not rendered this frame.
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

void SynthEngine::recoverFromNonFinite() {
    ++nonFiniteFrames;
    std::fill_n(mainBus, 2 * rates.frameSamples, 0.0f);
    // Only busy voices are reset and freed. Each reset draws new seeds, which also advances a
    // fixed seed's sequence.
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
    // init is followed by set because init alone would leave the song's compressor settings out.
    // globalValues is not cleared, so the settings are still there to re-apply.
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

// counts[0..15] hold busy voices per channel; counts[16] holds the total of busy voices.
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

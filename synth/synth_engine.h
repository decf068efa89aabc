// The synthesizer instance: voices, channel strips, song-wide effects, buses and meters in one
// block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kestrune/engine_limits.h"
#include "synth/core/build.h"
#include "synth/core/patch.h"
#include "synth/core/rate_constants.h"
#include "synth/dsp/dc_filter.h"
#include "synth/dsp/lanes.h"
#include "synth/effects/channel.h"
#include "synth/effects/compressor.h"
#include "synth/effects/low_high_cut.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "synth/speech/speech_synth.h"
#include "synth/voice.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

inline constexpr int VOICE_PARAM_COUNT = Patch::VOICE_BYTES;
inline constexpr int CHANNEL_PARAM_COUNT = Patch::CHANNEL_BYTES;
inline constexpr int SONG_DELAY_SIZE = 32768;
inline constexpr int CHANNEL_DELAY_SIZE = 2048;

struct ChannelControls {
    uint8_t program;
    uint8_t controller[7];  // MIDI controllers 1..7 at indices 0..6
};

struct SynthEngine {
    void init(const uint8_t* patchMapBlock, int32_t rate);
    void setGlobals(const uint8_t* globalParams);
    void processMidi(const uint8_t* bytes);
    // outRight null: interleaved into out. add nonzero: add to the buffers.
    void render(float* out, int32_t frames, float* outRight, int32_t add);
    void setMeterMode(int32_t mode) { meterMode = mode; }
    // Meters cost time on every frame and the player reads none, so they run only for a caller
    // that switches them on (a level display). Off by default; survives init and reset. While
    // off the meters keep their last values.
    void setMetersEnabled(bool on) { metersEnabled = on ? 1 : 0; }
    void getChannelMeter(int channel, float* left, float* right) const;
    void getMasterMeter(float* left, float* right) const;
    void getVoiceCounts(int32_t counts[17]) const;
    void getPrograms(int32_t programs[16]) const;
    int32_t getFrameSamples() const { return rates.frameSamples; }
    static size_t getInstanceSize() { return sizeof(SynthEngine); }
    // texts: the song's 256 speech text slots; slots 0..63 are taken.
    void setSpeechTexts(const char* const* texts) { kestrune::setSpeechTexts(speech, texts); }
    // Makes LFO sample-and-hold seeds repeatable; survives init and reset.
    void fixSeed(uint32_t seed);
    // Frames that came out non-finite and were replaced by silence since the instance was made.
    uint32_t getNonFiniteFrames() const { return nonFiniteFrames; }

  private:
    // Tests read and set state the public calls do not reach (tests/support/synth_engine_probe.h).
    friend struct SynthEngineProbe;
    // Each build's own song-wide passes (synth/full, synth/compact).
    friend struct MasterPasses;

    const uint8_t* patchMap;
    int32_t runningStatus;
    uint32_t noteCounter;
    int32_t sampleRate;
    int32_t voiceChannel[VOICE_COUNT];
    uint32_t voiceStamp[VOICE_COUNT];
    int32_t lastVoice[CHANNEL_COUNT];
    int32_t frameRemaining;
    ChannelControls channelControls[CHANNEL_COUNT];
    float voiceParams[VOICE_COUNT][VOICE_PARAM_COUNT];
    Voice voices[VOICE_COUNT];
    float channelParams[CHANNEL_COUNT][CHANNEL_PARAM_COUNT];
    Channel channels[CHANNEL_COUNT];
    float globalValues[GLOBAL_PARAM_COUNT];
    Reverb reverb;
    ModDelay songDelay;
    DcFilter dcFilter;
    Compressor compressor;
    float lowCutCoef;
    float lowCutState[2];
    float highCutCoef;
    float highCutState[2];
    float songDelayBuffers[2][SONG_DELAY_SIZE];
    float channelDelayBuffers[CHANNEL_COUNT][2][CHANNEL_DELAY_SIZE];
    // VoiceBus then VoiceBus2, one array so the compressors may borrow both as one level buffer.
    float voiceScratch[2 * MAX_FRAME_SAMPLES];
    // Each voice's ramped and panned stereo signal of the frame, for voices rendered ahead of
    // the mix; the second half holds the voice's mono signal on the way.
    float voiceOutput[VOICE_COUNT][2 * MAX_FRAME_SAMPLES];
    float channelBus[MAX_FRAME_SAMPLES * 2];
    // Each channel's bus, for the channels whose strips run side by side ahead of the mix.
    float stripBus[CHANNEL_COUNT][MAX_FRAME_SAMPLES * 2];
    float reverbSendBus[MAX_FRAME_SAMPLES];
    float delaySendBus[MAX_FRAME_SAMPLES];
    float mainBus[MAX_FRAME_SAMPLES * 2];
    float auxBusA[MAX_FRAME_SAMPLES * 2];
    float auxBusB[MAX_FRAME_SAMPLES * 2];
    SpeechSynth speech;
    int32_t meterMode;
    float channelMeters[CHANNEL_COUNT][2];
    float masterMeter[2];

    // Rate constants and the LFO seed source; kept after the fields above.
    RateConstants rates;
    int32_t seedFixed;  // nonzero after fixSeed: seeds follow a repeatable sequence
    uint32_t fixedSeed;
    uint32_t seedState;
    // Frames whose output was not finite and went out as silence; survives init and reset, so
    // a reset message cannot hide an earlier fault.
    uint32_t nonFiniteFrames;
    int32_t metersEnabled;  // nonzero after setMetersEnabled(true)

    // Passes shared by the message, modulation and frame-mix files.
    uint32_t nextSeed();
    // Puts voice v at rest with fresh LFO seeds (allocation is the caller's).
    void resetVoice(int v);
    void updateVoiceParams(int voice);
    void updateChannelParams(int channel);
    void controlPass();
    // Each build of the engine mixes the frame its own way (synth/full, synth/compact), from the
    // shared steps below (synth/mix_steps.h).
    void frameMix();
    // Clears the frame's mix buses; returns the frame's length.
    inline int clearMixBuses();
    inline VoiceBuses voiceBuses();
    inline ChannelBuses stripBuses();
    // The ahead flags of a frame: voices that read no aux bus, which may render before the mix.
    inline void markVoicesAhead(bool ahead[VOICE_COUNT]) const;
    // Channel c once its voices are in channelBus: the speech voice, the strip and its meter.
    inline void runStrip(int c, int n, const ChannelBuses& buses);
    // The meter of channel c from bus, or zero for a silent channel (bus null).
    inline void meterChannel(int c, const float* bus, int n);
    // The song-wide compressor, the guard against non-finite results and the master meter.
    inline void finishMix(int n);
    // The voices marked ahead, rendered before the mix each build's own way (its frame_mix.cpp).
    inline void renderVoicesAhead(const VoiceBuses& buses, const bool ahead[VOICE_COUNT]);
    // Silences the frame in mainBus and clears every unit's signal memory after a non-finite
    // result, so that one fault does not poison the rest of the song.
    void recoverFromNonFinite();
    void noteOn(int channel, int note, int velocity);
    void noteOff(int channel, int note);
    void controlChange(int channel, int number, int value);
    void programChange(int channel, int program);
    int chooseVoice(int channel);
    // Voice stealing's search (synth/midi.cpp).
    template <typename Filter>
    int oldestVoice(Filter accept) const;
};

static_assert(std::is_standard_layout_v<SynthEngine> && std::is_trivial_v<SynthEngine>,
              "the engine lives in zero-filled static storage without construction");
static_assert(sizeof(SynthEngine) <= ENGINE_WORKSPACE_BYTES,
              "the engine instance must fit the player's workspace");

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

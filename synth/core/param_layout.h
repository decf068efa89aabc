// Names of the patch and song-wide parameter bytes: each unit's run of settings, and where the
// runs lie in the voice part, the channel strip part and the song-wide part.
#pragma once

#include "synth/core/build.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// A unit reads its settings as a run of consecutive floats; these are the offsets in a run.
struct OscSetting {
    enum : int { MODE, RING, COARSE, FINE, COLOR, GAIN, COUNT };
};
struct FilterSetting {
    enum : int { MODE, CUTOFF, RESONANCE, COUNT };
};
struct DistortionSetting {
    enum : int { MODE, INPUT_GAIN, PARAM_A, PARAM_B, COUNT };
};
struct EnvelopeSetting {
    enum : int { ATTACK, DECAY, SUSTAIN, SUSTAIN_SLOPE, RELEASE, GAIN, COUNT };
};
struct LfoSetting {
    enum : int { WAVEFORM, KEY_SYNC, ONE_SHOT, RATE, START_PHASE, POLARITY, AMOUNT, COUNT };
};
struct ModDelaySetting {
    enum : int { WET, FEEDBACK, DELAY_LEFT, DELAY_RIGHT, MOD_RATE, MOD_DEPTH, MOD_PHASE, COUNT };
};
struct CompressorSetting {
    enum : int {
        DETECTOR,
        STEREO,
        AUTO_GAIN,
        LOOKAHEAD,
        THRESHOLD,
        RATIO,
        ATTACK_TIME,
        RELEASE_TIME,
        OUTPUT_GAIN,
        COUNT
    };
};
struct ReverbSetting {
    enum : int { DECAY_TIME, BRIGHTNESS, LOW_CUT, INPUT_LEVEL, COUNT };
};

// The voice part of a patch: its bytes from 0, and the voice's floats in the same order. A byte
// inside a unit's run is the run's start plus the setting, e.g. FILTER1 + FilterSetting::CUTOFF.
struct VoiceParam {
    static constexpr int PAN = 0;
    static constexpr int TRANSPOSE = 1;
    static constexpr int OSC1 = 2;
    static constexpr int OSC2 = OSC1 + OscSetting::COUNT;
    static constexpr int OSC3 = OSC2 + OscSetting::COUNT;
    static constexpr int FILTER1 = OSC3 + OscSetting::COUNT;
    static constexpr int FILTER2 = FILTER1 + FilterSetting::COUNT;
    static constexpr int FILTER_ROUTING = FILTER2 + FilterSetting::COUNT;
    static constexpr int FILTER_BALANCE = FILTER_ROUTING + 1;
    static constexpr int DISTORTION = FILTER_BALANCE + 1;
    static constexpr int ENV1 = DISTORTION + DistortionSetting::COUNT;
    static constexpr int ENV2 = ENV1 + EnvelopeSetting::COUNT;
    static constexpr int LFO1 = ENV2 + EnvelopeSetting::COUNT;
    static constexpr int LFO2 = LFO1 + LfoSetting::COUNT;
    static constexpr int RETRIGGER_MODE = LFO2 + LfoSetting::COUNT;
    static constexpr int COUNT = RETRIGGER_MODE + 1;
};
static_assert(VoiceParam::FILTER_ROUTING == 26 && VoiceParam::RETRIGGER_MODE == 58 &&
              VoiceParam::COUNT == 59);

// The channel strip part: the channel's floats from 0, which are the patch bytes from
// Patch::CHANNEL_FIRST on.
struct ChannelParam {
    static constexpr int VOLUME = 0;
    static constexpr int AUX_A_RETURN = 1;
    static constexpr int AUX_B_RETURN = 2;
    static constexpr int AUX_A_SEND = 3;
    static constexpr int AUX_B_SEND = 4;
    static constexpr int REVERB_SEND = 5;
    static constexpr int DELAY_SEND = 6;
    static constexpr int EFFECT_ORDER = 7;
    static constexpr int BASS_BOOST = 8;
    static constexpr int DISTORTION = 9;
    static constexpr int MOD_DELAY = DISTORTION + DistortionSetting::COUNT;
    static constexpr int COMPRESSOR = MOD_DELAY + ModDelaySetting::COUNT;
    static constexpr int COUNT = COMPRESSOR + CompressorSetting::COUNT;
};
static_assert(ChannelParam::MOD_DELAY == 13 && ChannelParam::COMPRESSOR == 20 &&
              ChannelParam::COUNT == 29);

// The song-wide part: the bytes of the song's global parameters.
struct GlobalParam {
    static constexpr int REVERB = 0;
    static constexpr int DELAY = REVERB + ReverbSetting::COUNT;
    static constexpr int LOW_CUT = DELAY + ModDelaySetting::COUNT;
    static constexpr int HIGH_CUT = LOW_CUT + 1;
    static constexpr int COMPRESSOR = HIGH_CUT + 1;
    static constexpr int COUNT = COMPRESSOR + CompressorSetting::COUNT;
};
static_assert(GlobalParam::LOW_CUT == 11 && GlobalParam::COMPRESSOR == 13 &&
              GlobalParam::COUNT == 22);

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

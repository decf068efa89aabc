// MIDI message parsing with running status, and voice allocation by polyphony and stealing.
#include "kestrune/fp_env.h"
#include "synth/core/patch.h"
#include "synth/synth_engine.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

enum : int {
    NOTE_OFF = 0x8,
    NOTE_ON = 0x9,
    POLY_PRESSURE = 0xA,
    CONTROL_CHANGE = 0xB,
    PROGRAM_CHANGE = 0xC,
    CHANNEL_PRESSURE = 0xD,
    PITCH_BEND = 0xE,
    SYSTEM = 0xF,
};

// Data bytes after each status kind, from NOTE_OFF to SYSTEM.
constexpr int DATA_BYTES[8] = {2, 2, 2, 2, 1, 1, 2, 0};

constexpr int32_t RESET_STATUS = 0xFF;
constexpr int ALL_SOUND_OFF = 120;
constexpr int ALL_NOTES_OFF = 123;

}  // namespace

void SynthEngine::processMidi(const uint8_t* bytes) {
    ScopedFpEnv fpEnv;
    const uint8_t* p = bytes;
    for (;;) {
        bool statusRead = false;
        if ((*p & 0x80) != 0) {
            if (*p == MESSAGE_END) return;
            runningStatus = *p++;
            statusRead = true;
        }
        if (runningStatus < 0x80) return;
        // Data bytes are taken as they come, status bytes too, but the end marker never: a
        // message it cuts short is dropped, so the parser cannot run past the buffer's end.
        const int needed = DATA_BYTES[(runningStatus >> 4) - NOTE_OFF];
        if (needed >= 1 && p[0] == MESSAGE_END) return;
        if (needed == 2 && p[1] == MESSAGE_END) return;
        const int channel = runningStatus & 0x0F;
        switch (runningStatus >> 4) {
            case NOTE_OFF:
                noteOff(channel, p[0]);
                p += 2;
                break;
            case NOTE_ON:
                if (p[1] == 0) {
                    noteOff(channel, p[0]);
                } else {
                    noteOn(channel, p[0], p[1]);
                }
                p += 2;
                break;
            case CONTROL_CHANGE:
                controlChange(channel, p[0], p[1]);
                p += 2;
                break;
            case PROGRAM_CHANGE:
                programChange(channel, p[0]);
                p += 1;
                break;
            case POLY_PRESSURE:
            case PITCH_BEND:
                p += 2;
                break;
            case CHANNEL_PRESSURE:
                p += 1;
                break;
            default:  // SYSTEM: carries no data bytes
                if (!statusRead) {
                    // A stray data byte after a system status is dropped, not looped on.
                    ++p;
                } else if (runningStatus == RESET_STATUS) {
                    init(patchMap, sampleRate);
                }
                break;
        }
    }
}

void SynthEngine::noteOff(int channel, int note) {
    if (channel == SPEECH_CHANNEL) speech.noteOff();
    for (int v = 0; v < VOICE_COUNT; ++v) {
        if (voiceChannel[v] == channel && voices[v].noteNumber == note && voices[v].gate != 0) {
            voices[v].release();
            return;
        }
    }
}

// The voice with the strictly smallest stamp among those passing the filter, lowest index
// on ties; -1 if none passes. Starting from noteCounter keeps to allocation order; should
// the counter have wrapped, the first candidate stands in.
template <typename Filter>
int SynthEngine::oldestVoice(Filter accept) const {
    int best = -1;
    int first = -1;
    uint32_t bestStamp = noteCounter;
    for (int v = 0; v < VOICE_COUNT; ++v) {
        if (!accept(v)) continue;
        if (first < 0) first = v;
        if (voiceStamp[v] < bestStamp) {
            best = v;
            bestStamp = voiceStamp[v];
        }
    }
    return best >= 0 ? best : first;
}

int SynthEngine::chooseVoice(int channel) {
    const int polyphony = PatchMap{patchMap}.patch(channelControls[channel].program).polyphony();
    int held = 0;
    for (int v = 0; v < VOICE_COUNT; ++v) held += voiceChannel[v] == channel ? 1 : 0;

    auto released = [this](int v) { return voiceChannel[v] != -1 && voices[v].gate == 0; };
    if (held < polyphony) {
        for (int v = 0; v < VOICE_COUNT; ++v) {
            if (voiceChannel[v] == -1) return v;
        }
        const int stolen = oldestVoice(released);
        if (stolen >= 0) return stolen;
        return oldestVoice([](int) { return true; });
    }
    const int stolen =
        oldestVoice([&](int v) { return voiceChannel[v] == channel && released(v); });
    if (stolen >= 0) return stolen;
    // -1 when the patch allows no voice at all: the note is then dropped.
    return oldestVoice([&](int v) { return voiceChannel[v] == channel; });
}

void SynthEngine::noteOn(int channel, int note, int velocity) {
    if (channel == SPEECH_CHANNEL) speech.noteOn();
    const int v = chooseVoice(channel);
    if (v < 0) return;
    voiceChannel[v] = channel;
    lastVoice[channel] = v;
    voiceStamp[v] = noteCounter;
    ++noteCounter;
    updateVoiceParams(v);
    voices[v].noteOn(note, static_cast<float>(velocity), rates);
}

void SynthEngine::controlChange(int channel, int number, int value) {
    if (number >= 1 && number <= 7) {
        channelControls[channel].controller[number - 1] = static_cast<uint8_t>(value);
        if (channel == SPEECH_CHANNEL) speech.control(number, value);
    } else if (number == ALL_SOUND_OFF) {
        for (int v = 0; v < VOICE_COUNT; ++v) {
            if (voiceChannel[v] != channel) continue;
            resetVoice(v);
            voiceChannel[v] = -1;
        }
    } else if (number >= ALL_NOTES_OFF) {
        if (channel == SPEECH_CHANNEL) speech.noteOff();
        for (int v = 0; v < VOICE_COUNT; ++v) {
            if (voiceChannel[v] == channel) voices[v].release();
        }
    }
}

void SynthEngine::programChange(int channel, int program) {
    ChannelControls& controls = channelControls[channel];
    const uint8_t p = static_cast<uint8_t>(program & 0x7F);
    if (p != controls.program) {
        controls.program = p;
        // Freed without release or reset: they fall silent and keep their state.
        for (int v = 0; v < VOICE_COUNT; ++v) {
            if (voiceChannel[v] == channel) voiceChannel[v] = -1;
        }
    }
    for (int c = 0; c < 6; ++c) controls.controller[c] = 0;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

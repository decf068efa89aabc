// The speech synthesizer of channel 16: phoneme sequencer and formant voice in one record.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/speech/phoneme_tables.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

inline constexpr int SPEECH_TEXT_SLOTS = 64;
inline constexpr int SPEECH_RESONATORS = 7;
// Seven resonator triples (a, b, c), then the source gains AV, AH, AF, AB.
inline constexpr int SPEECH_COEFFICIENTS = SPEECH_RESONATORS * 3 + 4;
inline constexpr int SPEECH_GAIN_AV = SPEECH_RESONATORS * 3;
inline constexpr int SPEECH_GAIN_AH = SPEECH_GAIN_AV + 1;
inline constexpr int SPEECH_GAIN_AF = SPEECH_GAIN_AV + 2;
inline constexpr int SPEECH_GAIN_AB = SPEECH_GAIN_AV + 3;

// The state starts zero-filled (the engine clears its workspace); init then sets it up.
struct SpeechSynth {
    // Phoneme sequencer.
    const char* speechTexts[SPEECH_TEXT_SLOTS];  // null: empty slot
    const char* textStart;
    const char* textPosition;  // null: no text, the sequencer is idle
    int32_t noteOnGate;
    int32_t noteOffGate;
    int32_t row;
    int32_t subIndex;
    int32_t lengthMultiplier;
    int32_t frameUnit;
    int32_t frameCounter;
    int32_t stepsLeft;
    float inverseDuration;
    int32_t previousPhoneme;
    int32_t currentPhoneme;

    // Formant voice. Resonator k runs on triple k of current.
    float current[SPEECH_COEFFICIENTS];
    float target[SPEECH_COEFFICIENTS];
    float resonatorState[SPEECH_RESONATORS][2];  // y1, y2
    float previousSource;
    float formantScale;
    uint32_t noiseSeed;
    float noiseLowpass;
    float highPass1;
    float highPass2;
    float outputState[2];

    // Sample-rate constants and the output resonator's triple.
    float sampleRate;
    float k1;  // -pi / sample rate
    float k2;  // 2 pi / sample rate
    float outputCoef[3];
    // The noise's gain, the frication's slope and the high-passes' coefficient, tuned at 44100 Hz
    // and moved to this rate.
    float noiseGain;
    float noisePole;
    float highPassCoef;
    float slopeScale;

    // Voice (speech_synth.cpp).
    void setSampleRate(uint32_t rate);
    void init();
    void resetVoice();
    // Clears the filter memories and restarts the coefficient glide from the pause phoneme; the
    // sequencer's place in the text is kept.
    void clearSignalState();
    // Writes the blend of phoneme rows a and b (t = 0 gives a, 1 gives b) into dest.
    void setTarget(int rowA, int rowB, float t, float* dest) const;
    // Filters the left side of frames stereo frames in place and writes the result to both sides.
    void render(float* buffer, uint32_t frames);

    // Sequencer (speech_sequencer.cpp).
    void control(int32_t number, int32_t value);
    void noteOn() { noteOnGate = 0; }    // a note-on with velocity above 0
    void noteOff() { noteOffGate = 0; }  // a note-off, or controller 123 and above
    void selectText(int slot);
};

// Takes slots 0 to 63 of the song's 256 text slots and makes slot 0 the current text.
void setSpeechTexts(SpeechSynth& speech, const char* const* texts);

// Once per frame, before the frame is rendered: advances the text and sets the voice's target.
void speechFrameStep(SpeechSynth& speech);

// Resonator coefficients (a, b, c) for frequency f, bandwidth w (Hz) and linear gain g.
void speechResonatorCoefficients(const SpeechSynth& speech, float f, float w, float g,
                                 float* triple);

// base to the power exponent, correctly rounded to single precision (the blend factor).
float speechBlendPower(float base, float exponent);

// Linear gain of a logarithmic amplitude: 70 is 1.0, every 6 units double it.
float speechGain(float amplitude);

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

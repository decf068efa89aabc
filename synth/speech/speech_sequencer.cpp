// Phoneme sequencer: reads phoneme texts and steers the formant voice once per frame.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "synth/dsp/dsp_math.h"
#include "synth/speech/speech_synth.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

const char EMPTY_TEXT[] = "";

// Keeps lengthMultiplier x duration x frameUnit far inside 32 bits for any run of digits; a
// phoneme this long already lasts hours.
constexpr int32_t MAX_LENGTH_MULTIPLIER = 65535;

// Length of the row's name if it stands complete at text, else 0. Letter case is ignored by
// setting bit 0x20 on both sides.
int matchName(const PhonemeName& entry, const unsigned char* text) {
    int length = 0;
    while (length < 4 && entry.name[length] != 0) {
        unsigned char c = text[length];
        if (c == 0) return 0;  // never look past the terminating NUL
        if ((c | 0x20) != (static_cast<unsigned char>(entry.name[length]) | 0x20)) return 0;
        ++length;
    }
    return length;
}

// Reads an optional number and a phoneme name at the text position (never at its NUL).
void readPhonemeToken(SpeechSynth& s) {
    auto text = reinterpret_cast<const unsigned char*>(s.textPosition);
    int32_t multiplier = 0;
    while (*text >= '0' && *text <= '9') {
        multiplier = multiplier * 10 + (*text - '0');
        if (multiplier > MAX_LENGTH_MULTIPLIER) multiplier = MAX_LENGTH_MULTIPLIER;
        ++text;
    }
    s.lengthMultiplier = multiplier == 0 ? 1 : multiplier;

    s.row = PAUSE_ROW;
    int consumed = *text != 0 ? 1 : 0;
    for (int r = 0; r < PAUSE_ROW; ++r) {
        int length = matchName(PhonemeNameTable[r], text);
        if (length > 0) {
            s.row = r;
            consumed = length;
            break;
        }
    }
    s.textPosition = reinterpret_cast<const char*>(text + consumed);
    s.subIndex = 0;
}

// Reads the next token. Returns false when the token was a gate, which ends this frame's step.
bool readToken(SpeechSynth& s) {
    char c = *s.textPosition;
    if (c == 0) {
        // Wrap around: the first step of the next phoneme gets a single frame.
        s.lengthMultiplier = 1;
        s.frameCounter = 1;
        s.row = PAUSE_ROW;
        s.subIndex = 0;
        s.textPosition = s.textStart;
        c = *s.textPosition;
        if (c == 0 || c == '!' || c == '_') return true;  // one pause before the gate
        readPhonemeToken(s);
        return true;
    }
    if (c == '!' || c == '_') {
        if (c == '!') {
            s.noteOnGate = 1;
        } else {
            s.noteOffGate = 1;
        }
        s.stepsLeft = 0;
        s.frameCounter = 0;
        ++s.textPosition;
        return false;
    }
    readPhonemeToken(s);
    return true;
}

void startPhoneme(SpeechSynth& s) {
    s.previousPhoneme = s.currentPhoneme;
    s.currentPhoneme = PhonemeNameTable[s.row].phonemes[s.subIndex];
    float duration =
        static_cast<float>(s.lengthMultiplier) * phonemeParams[s.currentPhoneme][PARAM_DUR];
    int32_t steps = roundToInt(duration);
    if (steps == 0) steps = 1;
    s.inverseDuration = 1.0f / static_cast<float>(steps * s.frameUnit);
    s.stepsLeft = steps - 1;
}

}  // namespace

// The double result is within an ulp of the exact power, far finer than the float's spacing; a
// check over the blend's inputs (every k / L for L up to 1500 with every dominance ratio of the
// table) found no case where its rounding to float differs from the exact power's.
float speechBlendPower(float base, float exponent) {
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

void SpeechSynth::selectText(int slot) {
    const char* text = speechTexts[slot];
    textStart = text != nullptr ? text : EMPTY_TEXT;
    textPosition = textStart;
}

void SpeechSynth::control(int32_t number, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    if (number == 4) {
        if (v < 63) {
            resetVoice();
            selectText(static_cast<int>(v));
            // Start the new text at the next frame rather than after the old phoneme or gate.
            noteOnGate = 0;
            noteOffGate = 0;
            frameCounter = 0;
            stepsLeft = 0;
        } else {
            // 63 would give zero frames per step; the shortest step is one frame.
            frameUnit = v == 63 ? 1 : static_cast<int32_t>(v - 63);
        }
    } else if (number == 5) {
        formantScale = Exp2((static_cast<float>(v) - 64.0f) * 0.0078125f);
    }
}

void setSpeechTexts(SpeechSynth& speech, const char* const* texts) {
    for (int i = 0; i < SPEECH_TEXT_SLOTS; ++i) speech.speechTexts[i] = texts[i];
    // An empty slot 0 leaves the sequencer idle until controller 4 selects a text.
    speech.textStart = texts[0];
    speech.textPosition = texts[0];
}

void speechFrameStep(SpeechSynth& s) {
    if (s.noteOffGate != 0 || s.noteOnGate != 0 || s.textPosition == nullptr) return;

    if (s.frameCounter <= 0) {
        s.frameCounter = s.frameUnit;
        if (s.stepsLeft > 0) {
            --s.stepsLeft;
        } else {
            ++s.subIndex;
            if (s.subIndex >= 4 || PhonemeNameTable[s.row].phonemes[s.subIndex] < 0) {
                if (!readToken(s)) return;
            }
            startPhoneme(s);
        }
    }

    --s.frameCounter;
    int32_t k = s.stepsLeft * s.frameUnit + s.frameCounter;
    const float* current = phonemeParams[s.currentPhoneme];
    const float* previous = phonemeParams[s.previousPhoneme];
    float t = 0.0f;
    if (k > 0) {
        // A slower frameUnit set in the middle of a phoneme makes k outrun the duration it was
        // started with; past 1 the blend would extrapolate to runaway gains.
        const float progress = std::min(static_cast<float>(k) * s.inverseDuration, 1.0f);
        t = speechBlendPower(progress, previous[PARAM_DOM] / current[PARAM_DOM]);
    }
    int rowB = s.previousPhoneme;
    float dominanceGap = current[PARAM_DOM] - previous[PARAM_DOM];
    if (dominanceGap > 8.0f || dominanceGap < -8.0f) rowB = s.currentPhoneme;
    s.setTarget(s.currentPhoneme, rowB, t, s.target);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// Formant voice: seven parallel resonators over the carrier and noise, two high-pass stages and
// an output resonator.
#include "synth/speech/speech_synth.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

enum : int { TABLE_UNDECODED, TABLE_DECODING, TABLE_DECODED };
std::atomic<int> tableState{TABLE_UNDECODED};

struct FixedResonator {
    float frequency;
    float bandwidth;
};

// Per resonator: the parameter columns it reads, or a fixed frequency and bandwidth.
constexpr int RESONATOR_FREQUENCY[SPEECH_RESONATORS] = {PARAM_FN, PARAM_F1, PARAM_F2, PARAM_F3,
                                                        -1,       -1,       -1};
constexpr int RESONATOR_BANDWIDTH[SPEECH_RESONATORS] = {-1, PARAM_B1, PARAM_B2, PARAM_B3,
                                                        -1, -1,       -1};
constexpr int RESONATOR_AMPLITUDE[SPEECH_RESONATORS] = {PARAM_AN, PARAM_A1,  PARAM_A2, PARAM_A3,
                                                        PARAM_A4, PARAM_A56, PARAM_A56};
constexpr FixedResonator RESONATOR_FIXED[SPEECH_RESONATORS] = {
    {0.0f, 100.0f},    {0.0f, 0.0f},      {0.0f, 0.0f},     {0.0f, 0.0f},
    {3200.0f, 200.0f}, {4000.0f, 500.0f}, {6000.0f, 800.0f}};

// pi to single precision, the same bits as 4 atan(1), and k1 at 44100 Hz.
constexpr float PI = 3.14159274f;
constexpr float PI_OVER_44100 = -PI / 44100.0f;

constexpr int SOURCE_GAIN_PARAM[4] = {PARAM_AV, PARAM_AH, PARAM_AF, PARAM_AB};

inline float resonate(const float* coef, float* state, float x) {
    float y = coef[0] * x + coef[1] * state[0] + coef[2] * state[1];
    state[1] = state[0];
    state[0] = y;
    return y;
}

// Uniform in [-1, 1) from the top 23 bits of the seed, then a gentle one-pole low-pass.
inline float drawNoise(SpeechSynth& s) {
    s.noiseSeed = nextRandom(s.noiseSeed);
    float w = std::bit_cast<float>((s.noiseSeed >> 9) | 0x40000000u) - 3.0f;
    s.noiseLowpass = w + s.noisePole * s.noiseLowpass;
    return s.noiseGain * s.noiseLowpass;
}

}  // namespace

float speechGain(float amplitude) {
    return Exp2((amplitude - 70.0f) * 0.16666667f);
}

void speechResonatorCoefficients(const SpeechSynth& speech, float f, float w, float g,
                                 float* triple) {
    float r = std::exp(speech.k1 * w);
    float c = -(r * r);
    float b = 2.0f * r * std::cos(speech.k2 * f);
    triple[0] = (1.0f - b - c) * g;
    triple[1] = b;
    triple[2] = c;
}

void SpeechSynth::setSampleRate(uint32_t rate) {
    sampleRate = static_cast<float>(rate);
    k1 = -PI / sampleRate;
    k2 = -2.0f * k1;  // the same bits as 2 pi / rate: doubling is exact
    // A difference of neighbouring samples shrinks with the rate as the steps between them do.
    slopeScale = sampleRate / 44100.0f;
    // White noise keeps its level per hertz: sqrt(rate / 44100) for the wider band it spreads
    // over. Its low-pass keeps its corner (pole 0.75 at 44100 Hz, about 2 kHz) and its gain
    // below it.
    const float noiseStep = coefficientAtRate(0.25f, 1.0f / slopeScale);
    noisePole = 1.0f - noiseStep;
    noiseGain = std::sqrt(slopeScale) * noiseStep;
    highPassCoef = coefficientAtRate(0.012f, 1.0f / slopeScale);
}

void SpeechSynth::init() {
    // The table is shared by every instance: decode it once, so that setting up one engine
    // never writes memory that another engine is reading on its audio thread. An atomic flag
    // rather than a guarded static: the guard would pull the C++ runtime into the player.
    int expected = TABLE_UNDECODED;
    if (tableState.compare_exchange_strong(expected, TABLE_DECODING, std::memory_order_acquire)) {
        decodePhonemeParams(phonemeParams);
        tableState.store(TABLE_DECODED, std::memory_order_release);
    } else {
        // Another engine is decoding it right now; that takes microseconds.
        while (tableState.load(std::memory_order_acquire) != TABLE_DECODED) {
        }
    }
    resetVoice();
    formantScale = 1.0f;
    frameUnit = 3;
    selectText(0);
    previousSource = 0.0f;
    // The output stage's resonance (12 kHz, 4 kHz wide) lifts the highs. Held below the Nyquist
    // frequency and widened as the rate falls (narrowed as it rises), it keeps the response up
    // to 8 kHz within 1.2 dB of that at 44100 Hz from 22050 to 96000 Hz; as it was, 8 kHz lay
    // 10 dB too high at 22050 Hz, where the resonance folded back below the Nyquist frequency.
    const float outputFrequency = std::min(12000.0f, 0.49f * sampleRate);
    const float outputWidth = 4000.0f * Power(1.0f / slopeScale, 1.3f);
    speechResonatorCoefficients(*this, outputFrequency, outputWidth, 2.0f, outputCoef);
}

namespace {

// Puts the voice on the pause phoneme at once, with no glide left to run.
void holdPause(SpeechSynth& s) {
    s.setTarget(PAUSE_PHONEME, PAUSE_PHONEME, 0.0f, s.current);
    for (int i = 0; i < SPEECH_COEFFICIENTS; ++i) s.target[i] = s.current[i];
}

}  // namespace

void SpeechSynth::resetVoice() {
    // The resonator memories are kept, so a reset does not click.
    holdPause(*this);
    previousPhoneme = PAUSE_PHONEME;
    currentPhoneme = PAUSE_PHONEME;
    subIndex = 4;
}

void SpeechSynth::clearSignalState() {
    holdPause(*this);
    for (float* state : resonatorState) state[0] = state[1] = 0.0f;
    previousSource = 0.0f;
    noiseLowpass = 0.0f;
    highPass1 = 0.0f;
    highPass2 = 0.0f;
    outputState[0] = outputState[1] = 0.0f;
}

void SpeechSynth::setTarget(int rowA, int rowB, float t, float* dest) const {
    const float* a = phonemeParams[rowA];
    const float* b = phonemeParams[rowB];
    auto blend = [&](int p) { return a[p] + (b[p] - a[p]) * t; };
    for (int k = 0; k < SPEECH_RESONATORS; ++k) {
        float frequency = RESONATOR_FREQUENCY[k] >= 0 ? blend(RESONATOR_FREQUENCY[k])
                                                      : RESONATOR_FIXED[k].frequency;
        frequency *= formantScale;
        // Scaled to one at 0 Hz, a resonator's peak stands tan(x) / x higher than its analogue
        // (x = pi f / rate), the more the nearer it lies to the Nyquist frequency. Dividing that
        // by the same at 44100 Hz keeps the peaks where they stand there (the ratio is exactly one
        // at 44100 Hz). x / tan(x) to its square term, 1 - x^2 / 3: within 0.2 dB of it for the
        // table's formants up to 6 kHz at 22050 Hz.
        const float x = k1 * frequency;
        const float x44 = PI_OVER_44100 * frequency;
        const float peak = (3.0f - x * x) / (3.0f - x44 * x44);
        float bandwidth = RESONATOR_BANDWIDTH[k] >= 0 ? blend(RESONATOR_BANDWIDTH[k])
                                                      : RESONATOR_FIXED[k].bandwidth;
        float gain = speechGain(blend(RESONATOR_AMPLITUDE[k])) * peak;
        speechResonatorCoefficients(*this, frequency, bandwidth, gain, dest + 3 * k);
    }
    for (int i = 0; i < 4; ++i) dest[SPEECH_GAIN_AV + i] = speechGain(blend(SOURCE_GAIN_PARAM[i]));
}

void SpeechSynth::render(float* buffer, uint32_t frames) {
    if (frames == 0) return;
    float increment[SPEECH_COEFFICIENTS];
    float recip = 1.0f / static_cast<float>(frames);
    for (int i = 0; i < SPEECH_COEFFICIENTS; ++i) increment[i] = (target[i] - current[i]) * recip;

    for (uint32_t n = 0; n < frames; ++n) {
        for (int i = 0; i < SPEECH_COEFFICIENTS; ++i) current[i] += increment[i];
        float in = buffer[2 * n];

        float aspiration = drawNoise(*this);
        float source = aspiration * current[SPEECH_GAIN_AH] + in * current[SPEECH_GAIN_AV];
        float s = resonate(current, resonatorState[0], source) +
                  resonate(current + 3, resonatorState[1], source);

        float frication = drawNoise(*this);
        float fric =
            frication * current[SPEECH_GAIN_AF] + source * slopeScale - previousSource * slopeScale;
        previousSource = source;
        // Parallel branches summed with alternating signs: R6 - R5 + R4 - R3 + R2 - R1 - R0.
        for (int k = 2; k < SPEECH_RESONATORS; ++k) {
            s = resonate(current + 3 * k, resonatorState[k], fric) - s;
        }

        float x = current[SPEECH_GAIN_AB] * fric - s - highPass1;
        highPass1 += highPassCoef * x;
        float d = x - highPass2;
        highPass2 += highPassCoef * d;
        float out = resonate(outputCoef, outputState, d) - d;

        buffer[2 * n] = out;
        buffer[2 * n + 1] = out;
    }
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// Formant voice: coefficients, gains, interpolation, noise paths and the spectrum of a vowel.
#include "synth/speech/speech_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

namespace kestrune {
namespace {

constexpr uint32_t FRAME = 128;

SpeechSynth makeVoice() {
    SpeechSynth s{};
    s.setSampleRate(44100);
    s.init();
    return s;
}

// Puts the voice on one phoneme, with no glide from the pause.
void holdPhoneme(SpeechSynth& s, int phoneme) {
    s.setTarget(phoneme, phoneme, 0.0f, s.current);
    s.setTarget(phoneme, phoneme, 0.0f, s.target);
}

double rmsOfSilentInput(SpeechSynth& s, int frames) {
    float buffer[FRAME * 2];
    double sum = 0.0;
    for (int f = 0; f < frames; ++f) {
        std::memset(buffer, 0, sizeof buffer);
        s.render(buffer, FRAME);
        for (uint32_t i = 0; i < FRAME; ++i) sum += double(buffer[2 * i]) * buffer[2 * i];
    }
    return std::sqrt(sum / (frames * FRAME));
}

TEST(SpeechSynth, OutputResonatorAt44100) {
    SpeechSynth s = makeVoice();
    EXPECT_NEAR(s.outputCoef[0], 3.5477f, 1e-4f);
    EXPECT_NEAR(s.outputCoef[1], -0.2083f, 1e-4f);
    EXPECT_NEAR(s.outputCoef[2], -0.5656f, 1e-4f);
}

// Gain in dB at f of b0 / (1 - b1 z^-1 - b2 z^-2), less its input when minusInput.
double responseDb(double rate, double f, double b0, double b1, double b2, bool minusInput) {
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / rate);
    std::complex<double> h = b0 / (1.0 - b1 * z - b2 * z * z);
    if (minusInput) h -= 1.0;
    return 20.0 * std::log10(std::abs(h));
}

// The output stage (a resonator less its input) and the noise's low-pass are tuned at 44100 Hz.
// At other rates their responses, below 0.45 of the rate, stay this close to that tuning; the
// tuned stage as it was would be 10 dB off at 8 kHz at 22050 Hz, the old noise 6 dB at 2 kHz.
TEST(SpeechSynth, OutputStageAndNoiseKeepTheirResponseAtOtherRates) {
    constexpr double STAGE_TOLERANCE_DB = 1.25;
    constexpr double NOISE_TOLERANCE_DB = 0.5;  // up to 4 kHz
    const SpeechSynth tuned = makeVoice();
    const float* t = tuned.outputCoef;
    for (const uint32_t rate : {22050u, 32000u, 48000u, 96000u}) {
        SpeechSynth s{};
        s.setSampleRate(rate);
        s.init();
        const float* k = s.outputCoef;
        for (const double f : {500.0, 1000.0, 2000.0, 4000.0, 6000.0, 8000.0}) {
            if (f > 0.45 * rate) continue;
            SCOPED_TRACE(std::to_string(rate) + " Hz, at " + std::to_string(f) + " Hz");
            EXPECT_NEAR(responseDb(rate, f, k[0], k[1], k[2], true),
                        responseDb(44100, f, t[0], t[1], t[2], true), STAGE_TOLERANCE_DB);
            if (f > 4000.0) continue;
            // Per hertz: noise drawn once a sample spreads over rate / 2.
            const double spreadDb = 10.0 * std::log10(44100.0 / rate);
            EXPECT_NEAR(responseDb(rate, f, s.noiseGain, s.noisePole, 0.0, false) + spreadDb,
                        responseDb(44100, f, tuned.noiseGain, tuned.noisePole, 0.0, false),
                        NOISE_TOLERANCE_DB);
        }
    }
}

// Peak gain in dB of a resonator triple, searched in 1 Hz steps around its nominal frequency.
double peakDb(double rate, const float* triple, double nominal) {
    double peak = -1e300;
    for (double f = 0.7 * nominal; f <= std::min(1.3 * nominal, 0.49 * rate); f += 1.0) {
        peak = std::max(peak, responseDb(rate, f, triple[0], triple[1], triple[2], false));
    }
    return peak;
}

// Normalized at 0 Hz, a formant's peak would rise as the rate falls (2 dB for the 6 kHz one at
// 22050 Hz); the voice holds each peak's height at its 44100 Hz value.
TEST(SpeechSynth, FormantPeaksKeepTheirHeightAtOtherRates) {
    constexpr double PEAK_TOLERANCE_DB = 0.25;
    constexpr int VOWEL = 60;
    SpeechSynth tuned = makeVoice();
    holdPhoneme(tuned, VOWEL);
    for (const uint32_t rate : {22050u, 32000u, 96000u}) {
        SpeechSynth s{};
        s.setSampleRate(rate);
        s.init();
        holdPhoneme(s, VOWEL);
        // F1 to F3 of the vowel and the fixed 3.2, 4 and 6 kHz resonators.
        for (int k = 1; k < SPEECH_RESONATORS; ++k) {
            const float* p = tuned.current + 3 * k;
            // The nominal frequency, from the 44100 Hz pole angle: b = 2 r cos(2 pi f / rate).
            const double r = std::sqrt(-double(p[2]));
            const double nominal = std::acos(p[1] / (2.0 * r)) * 44100.0 / (2.0 * M_PI);
            SCOPED_TRACE(std::to_string(rate) + " Hz, resonator " + std::to_string(k) + " at " +
                         std::to_string(nominal) + " Hz");
            EXPECT_NEAR(peakDb(rate, s.current + 3 * k, nominal), peakDb(44100, p, nominal),
                        PEAK_TOLERANCE_DB);
        }
    }
}

TEST(SpeechSynth, AmplitudeToGain) {
    struct Case {
        float amplitude;
        double gain;
    };
    const Case cases[] = {{70, 1.0}, {64, 0.5}, {76, 2.0}, {-16, 4.8444e-5}, {0, 3.0760e-4}};
    for (const Case& c : cases) {
        EXPECT_NEAR(speechGain(c.amplitude), c.gain, c.gain * 1e-4) << c.amplitude;
    }
}

TEST(SpeechSynth, BlendEndsAreTheTwoPhonemes) {
    SpeechSynth s = makeVoice();
    float blended[SPEECH_COEFFICIENTS], own[SPEECH_COEFFICIENTS];
    s.setTarget(60, 54, 0.0f, blended);
    s.setTarget(60, 60, 0.0f, own);
    for (int i = 0; i < SPEECH_COEFFICIENTS; ++i) EXPECT_EQ(blended[i], own[i]) << i;
    s.setTarget(60, 54, 1.0f, blended);
    s.setTarget(54, 54, 0.0f, own);
    for (int i = 0; i < SPEECH_COEFFICIENTS; ++i) {
        EXPECT_NEAR(blended[i], own[i], 1e-6f * (1.0f + std::fabs(own[i]))) << i;
    }
}

TEST(SpeechSynth, ResetVoiceRestsOnThePause) {
    SpeechSynth s = makeVoice();
    holdPhoneme(s, 60);
    s.resetVoice();
    float pause[SPEECH_COEFFICIENTS];
    s.setTarget(PAUSE_PHONEME, PAUSE_PHONEME, 0.0f, pause);
    EXPECT_EQ(std::memcmp(pause, s.current, sizeof pause), 0);
    EXPECT_EQ(std::memcmp(pause, s.target, sizeof pause), 0);
    EXPECT_EQ(s.previousPhoneme, PAUSE_PHONEME);
    EXPECT_EQ(s.currentPhoneme, PAUSE_PHONEME);
}

TEST(SpeechSynth, CoefficientsGlideToTheTargetWithinOneCall) {
    for (uint32_t n : {FRAME, 64u, 1u}) {
        SpeechSynth s = makeVoice();
        s.setTarget(54, 54, 0.0f, s.target);
        float start = s.current[SPEECH_GAIN_AF];
        std::vector<float> buffer(2 * n, 0.0f);
        s.render(buffer.data(), n);
        EXPECT_NE(start, s.target[SPEECH_GAIN_AF]);
        for (int i = 0; i < SPEECH_COEFFICIENTS; ++i) {
            EXPECT_NEAR(s.current[i], s.target[i], 1e-5f * (1.0f + std::fabs(s.target[i])))
                << "n " << n << " coefficient " << i;
        }
    }
}

TEST(SpeechSynth, SilentCarrierStillGivesTheNoiseParts) {
    SpeechSynth fricative = makeVoice();
    holdPhoneme(fricative, 54);  // s: frication and aspiration, no voicing
    SpeechSynth vowel = makeVoice();
    holdPhoneme(vowel, 60);  // ah: voicing only
    double noisy = rmsOfSilentInput(fricative, 40);
    double quiet = rmsOfSilentInput(vowel, 40);
    EXPECT_GT(noisy, 1e-3);
    EXPECT_GT(noisy, 50.0 * quiet);
}

TEST(SpeechSynth, BothSidesAreIdenticalAndTheRightInputIsIgnored) {
    SpeechSynth a = makeVoice();
    holdPhoneme(a, 12);  // dh: voicing, frication and bypass together
    SpeechSynth b = a;
    float bufA[FRAME * 2], bufB[FRAME * 2];
    for (uint32_t i = 0; i < FRAME; ++i) {
        float left = std::sin(0.05f * static_cast<float>(i));
        bufA[2 * i] = left;
        bufB[2 * i] = left;
        bufA[2 * i + 1] = 0.0f;
        bufB[2 * i + 1] = 0.9f;
    }
    a.render(bufA, FRAME);
    b.render(bufB, FRAME);
    EXPECT_EQ(std::memcmp(bufA, bufB, sizeof bufA), 0);
    for (uint32_t i = 0; i < FRAME; ++i) EXPECT_EQ(bufA[2 * i], bufA[2 * i + 1]) << i;
}

TEST(SpeechSynth, ParallelBranchesSumWithAlternatingSigns) {
    // Memoryless branches with gains 1, 2, 4, ... 64 turn the signed sum into a readable number:
    // an impulse gives source = fric = 1, so s = 64 - 32 + 16 - 8 + 4 - 2 - 1 = 41.
    SpeechSynth s = makeVoice();
    float fixture[SPEECH_COEFFICIENTS] = {};
    for (int k = 0; k < SPEECH_RESONATORS; ++k) fixture[3 * k] = static_cast<float>(1 << k);
    fixture[SPEECH_GAIN_AV] = 1.0f;
    fixture[SPEECH_GAIN_AB] = 0.25f;
    std::memcpy(s.current, fixture, sizeof fixture);
    std::memcpy(s.target, fixture, sizeof fixture);
    float buffer[4] = {1.0f, 7.0f, 0.0f, 7.0f};
    s.render(buffer, 2);

    const double ao = s.outputCoef[0], bo = s.outputCoef[1];
    // Sample 0: x = 0.25 * 1 - 41, both high-pass states start at 0.
    double x0 = 0.25 - 41.0;
    double hp1 = 0.012 * x0, d0 = x0, hp2 = 0.012 * d0;
    double y0 = ao * d0;
    EXPECT_NEAR(buffer[0], y0 - d0, 1e-4);
    // Sample 1: no input, so R0 = R1 = 0 and fric = 0 - 1: s = -64 + 32 - 16 + 8 - 4 = -44.
    double x1 = 0.25 * -1.0 + 44.0 - hp1;
    double d1 = x1 - hp2;
    double y1 = ao * d1 + bo * y0;
    EXPECT_NEAR(buffer[2], y1 - d1, 1e-4);
    EXPECT_EQ(buffer[1], buffer[0]);
    EXPECT_EQ(buffer[3], buffer[2]);
}

// Magnitude of the signal's component at freq (a single DFT bin).
double magnitudeAt(const std::vector<float>& x, double freq, double rate) {
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        double phase = 2.0 * M_PI * freq * static_cast<double>(i) / rate;
        re += x[i] * std::cos(phase);
        im -= x[i] * std::sin(phase);
    }
    return std::sqrt(re * re + im * im) / static_cast<double>(x.size());
}

TEST(SpeechSynth, HeldVowelShapesASawtoothIntoItsFormants) {
    // ae (F1 790 Hz, F2 1780 Hz) held by the note-off gate; a 100 Hz sawtooth as the carrier.
    SpeechSynth s = makeVoice();
    const char* slots[256] = {"AE_"};
    setSpeechTexts(s, slots);
    uint32_t phase = 0;
    const uint32_t step = 4294967296.0 * 100.0 / 44100.0;
    std::vector<float> out;
    float buffer[FRAME * 2];
    for (int frame = 0; frame < 200; ++frame) {
        speechFrameStep(s);
        for (uint32_t i = 0; i < FRAME; ++i) {
            buffer[2 * i] = static_cast<float>(phase) / 2147483648.0f - 1.0f;
            buffer[2 * i + 1] = buffer[2 * i];
            phase += step;
        }
        s.render(buffer, FRAME);
        if (frame >= 100) {
            for (uint32_t i = 0; i < FRAME; ++i) out.push_back(buffer[2 * i]);
        }
    }
    ASSERT_EQ(s.noteOffGate, 1);
    out.resize(441 * 28);  // whole periods of the carrier
    double harmonic[40];
    for (int h = 1; h < 40; ++h) harmonic[h] = magnitudeAt(out, 100.0 * h, 44100.0);
    for (int formant : {790, 1780}) {
        int lo = formant / 100 - 4, hi = formant / 100 + 5;
        int peak = lo;
        for (int h = lo; h <= hi; ++h) {
            if (harmonic[h] > harmonic[peak]) peak = h;
        }
        EXPECT_NEAR(peak * 100, formant, 100) << "formant " << formant;
        EXPECT_GT(harmonic[peak], 2.0 * harmonic[peak - 3]) << "formant " << formant;
        EXPECT_GT(harmonic[peak], 2.0 * harmonic[peak + 3]) << "formant " << formant;
    }
}

}  // namespace
}  // namespace kestrune

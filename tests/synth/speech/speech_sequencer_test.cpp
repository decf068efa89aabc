// Phoneme sequencer: text syntax, durations, blending, gates and controllers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "synth/speech/speech_synth.h"

namespace kestrune {
namespace {

using Runs = std::vector<std::pair<int, int>>;  // (phoneme, frames)

struct Speaker {
    SpeechSynth s{};
    const char* slots[256] = {};

    explicit Speaker(const char* text) {
        s.setSampleRate(44100);
        s.init();
        slots[0] = text;
        setSpeechTexts(s, slots);
    }

    // Steps the sequencer and merges consecutive frames of the same phoneme.
    Runs run(int frames) {
        Runs runs;
        for (int i = 0; i < frames; ++i) {
            speechFrameStep(s);
            if (!runs.empty() && runs.back().first == s.currentPhoneme) {
                ++runs.back().second;
            } else {
                runs.push_back({s.currentPhoneme, 1});
            }
        }
        return runs;
    }
};

Runs prefix(const Runs& runs, size_t n) {
    return Runs(runs.begin(), runs.begin() + n);
}

void expectTargetIs(const SpeechSynth& s, int rowA, int rowB, float t) {
    float expected[SPEECH_COEFFICIENTS];
    s.setTarget(rowA, rowB, t, expected);
    for (int i = 0; i < SPEECH_COEFFICIENTS; ++i) {
        EXPECT_NEAR(s.target[i], expected[i], 1e-6f * (1.0f + std::fabs(expected[i])))
            << "coefficient " << i;
    }
}

TEST(SpeechSequencer, MatchesNamesLongestFirstIgnoringCase) {
    struct Case {
        const char* text;
        int row;
        int phoneme;
    };
    const Case cases[] = {
        {"TH", 2, 57},
        {"Th", 2, 57},
        {"tH", 2, 57},
        {"th", 2, 57},
        {"NG", 1, 38},
        {"ll", 27, 35},
        {"L", 45, 34},
        {"ix", 29, 0},
        {"SIL", 0, 50},
        {"si", 42, 54},  // "sil" is longer than the rest
        {"x", PAUSE_ROW, PAUSE_PHONEME},
        {"#ah", PAUSE_ROW, PAUSE_PHONEME},
    };
    for (const Case& c : cases) {
        Speaker sp(c.text);
        speechFrameStep(sp.s);
        EXPECT_EQ(sp.s.row, c.row) << c.text;
        EXPECT_EQ(sp.s.currentPhoneme, c.phoneme) << c.text;
    }
}

TEST(SpeechSequencer, LengthPrefixMultipliesTheDuration) {
    struct Case {
        const char* text;
        int frames;
    };
    const Case cases[] = {{"4AH ", 72}, {"AH ", 18}, {"0AH ", 18}, {"12IY ", 12 * 7 * 3}};
    for (const Case& c : cases) {
        Speaker sp(c.text);
        Runs runs = sp.run(c.frames + 1);
        EXPECT_EQ(runs[0].second, c.frames) << c.text;
        EXPECT_EQ(runs[1].first, PAUSE_PHONEME) << c.text;
    }
}

TEST(SpeechSequencer, HugeLengthPrefixSaturatesInsteadOfOverflowing) {
    Speaker sp("99999999999999AH");
    speechFrameStep(sp.s);
    EXPECT_EQ(sp.s.currentPhoneme, 60);
    EXPECT_EQ(sp.s.lengthMultiplier, 65535);
    EXPECT_EQ(sp.s.stepsLeft, 65535 * 6 - 1);
    EXPECT_GT(sp.s.inverseDuration, 0.0f);
}

TEST(SpeechSequencer, TextWithoutGatesRepeats) {
    // After the wrap the first step of a phoneme has one frame: EH lasts (4 - 1) * 3 + 1.
    Speaker sp("EH S");
    Runs runs = sp.run(12 + 15 + 36 + 10 + 15 + 36);
    Runs expected = {{16, 12}, {18, 15}, {54, 36}, {16, 10}, {18, 15}, {54, 36}};
    EXPECT_EQ(runs, expected);
}

TEST(SpeechSequencer, NumberAtTheEndIsAPauseThenWraps) {
    Speaker sp("AH7");
    Runs runs = sp.run(18 + 7 * 5 * 3 + 16 + 1);
    EXPECT_EQ(prefix(runs, 3), (Runs{{60, 18}, {18, 105}, {60, 16}}));
}

TEST(SpeechSequencer, MultiPhonemeRowsAndGatesFollowTheNotes) {
    Speaker sp("!br4AH_UHn ");
    EXPECT_EQ(sp.run(50), (Runs{{PAUSE_PHONEME, 50}}));
    EXPECT_EQ(sp.s.noteOnGate, 1);

    sp.s.noteOn();
    // b is three phonemes (DUR 12, 1 and 0, the last rounded up to one step), then r, 4 x ah.
    Runs runs = sp.run(36 + 3 + 3 + 33 + 72 + 300);
    EXPECT_EQ(runs, (Runs{{6, 36}, {7, 3}, {8, 3}, {52, 33}, {60, 72 + 300}}));
    EXPECT_EQ(sp.s.noteOffGate, 1);
    expectTargetIs(sp.s, 60, 60, 0.0f);  // the vowel is held while the key is down

    sp.s.noteOff();
    // uh, n, the blank's pause, then after the wrap one pause ((5 - 1) * 3 + 1 frames) before "!".
    runs = sp.run(12 + 24 + 15 + 13 + 40);
    EXPECT_EQ(runs, (Runs{{42, 12}, {37, 24}, {PAUSE_PHONEME, 15 + 13 + 40}}));
    EXPECT_EQ(sp.s.noteOnGate, 1);
}

TEST(SpeechSequencer, NoteOnWithoutAWaitingGateIsNotRemembered) {
    Speaker sp("AH!EH ");
    speechFrameStep(sp.s);
    sp.s.noteOn();
    EXPECT_EQ(sp.run(17 + 100), (Runs{{60, 117}}));
    EXPECT_EQ(sp.s.noteOnGate, 1);
    sp.s.noteOn();
    EXPECT_EQ(sp.run(12), (Runs{{16, 12}}));
}

TEST(SpeechSequencer, BlendFollowsDurationAndDominance) {
    // ax after w: dominance 10 and 2 differ by 8, so the transition runs with exponent 10 / 2.
    Speaker sp("WAX ");
    sp.run(24);
    speechFrameStep(sp.s);
    ASSERT_EQ(sp.s.currentPhoneme, 0);
    ASSERT_EQ(sp.s.previousPhoneme, 63);
    expectTargetIs(sp.s, 0, 63, static_cast<float>(std::pow(11.0 / 12.0, 5.0)));
    sp.run(10);
    expectTargetIs(sp.s, 0, 63, static_cast<float>(std::pow(1.0 / 12.0, 5.0)));
    speechFrameStep(sp.s);
    expectTargetIs(sp.s, 0, 0, 0.0f);

    // From the pause (dominance 31) to ah (2) there is no transition at all.
    Speaker direct("AH");
    speechFrameStep(direct.s);
    expectTargetIs(direct.s, 60, 60, 0.0f);
}

TEST(SpeechSequencer, BlendPowerIsCorrectlyRounded) {
    // Every base k / L of phonemes up to 96 frames with every dominance ratio of the table,
    // against the exact power rounded once (long double carries far more bits than needed).
    float params[PHONEME_COUNT][PHONEME_PARAM_COUNT];
    decodePhonemeParams(params);
    std::vector<float> ratios;
    for (int a = 0; a < PHONEME_COUNT; ++a)
        for (int b = 0; b < PHONEME_COUNT; ++b)
            ratios.push_back(params[a][PARAM_DOM] / params[b][PARAM_DOM]);
    std::sort(ratios.begin(), ratios.end());
    ratios.erase(std::unique(ratios.begin(), ratios.end()), ratios.end());
    int wrong = 0;
    for (int length = 2; length <= 96; ++length) {
        const float inverse = 1.0f / static_cast<float>(length);
        for (int k = 1; k < length; ++k) {
            const float x = static_cast<float>(k) * inverse;
            for (float y : ratios) {
                const float exact = static_cast<float>(
                    std::pow(static_cast<long double>(x), static_cast<long double>(y)));
                if (speechBlendPower(x, y) != exact && ++wrong <= 5)
                    ADD_FAILURE() << x << " ^ " << y << ": " << speechBlendPower(x, y) << " not "
                                  << exact;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(SpeechSequencer, EmptyFirstSlotLeavesTheSequencerIdle) {
    Speaker sp(nullptr);
    float before[SPEECH_COEFFICIENTS];
    std::memcpy(before, sp.s.target, sizeof before);
    sp.run(20);
    EXPECT_EQ(std::memcmp(before, sp.s.target, sizeof before), 0);
    EXPECT_EQ(sp.s.textPosition, nullptr);
}

TEST(SpeechSequencer, ControllerFourSelectsATextAndRestartsIt) {
    Speaker sp("!AH");
    sp.slots[5] = "EH S";
    setSpeechTexts(sp.s, sp.slots);
    sp.run(5);  // waiting for a note-on
    sp.s.control(4, 5);
    EXPECT_EQ(sp.s.textStart, sp.slots[5]);
    EXPECT_EQ(sp.s.currentPhoneme, PAUSE_PHONEME);
    EXPECT_EQ(sp.run(12 + 15), (Runs{{16, 12}, {18, 15}}));

    // An empty slot gives the empty text, which loops the pause.
    sp.s.control(4, 9);
    EXPECT_EQ(sp.run(100), (Runs{{PAUSE_PHONEME, 100}}));
}

TEST(SpeechSequencer, ControllerFourHighValuesSetTheFrameUnit) {
    struct Case {
        int value;
        int frameUnit;
    };
    // 63 would mean zero frames per step; it is taken as one.
    const Case cases[] = {{70, 7}, {64, 1}, {63, 1}, {127, 64}};
    for (const Case& c : cases) {
        Speaker sp("AH ");
        sp.s.control(4, c.value);
        EXPECT_EQ(sp.s.frameUnit, c.frameUnit) << c.value;
        Runs runs = sp.run(6 * c.frameUnit + 1);
        EXPECT_EQ(runs[0], std::make_pair(60, 6 * c.frameUnit)) << c.value;
    }
}

TEST(SpeechSequencer, ControllerFiveScalesEveryFormantFrequency) {
    struct Case {
        int value;
        double scale;
    };
    const Case cases[] = {{0, 0.70710678}, {64, 1.0}, {127, 1.40657599}};
    const double pi = 3.14159265358979;
    for (const Case& c : cases) {
        Speaker sp("AH");
        sp.s.control(5, c.value);
        EXPECT_NEAR(sp.s.formantScale, c.scale, 1e-6) << c.value;
        speechFrameStep(sp.s);
        // b = 2 r cos(2 pi f / sr): F1 of ah (700 Hz, bandwidth 60) and the fixed 3200 Hz (200).
        double b1 = 2.0 * std::exp(-pi * 60 / 44100) * std::cos(2 * pi * 700 * c.scale / 44100);
        double b4 = 2.0 * std::exp(-pi * 200 / 44100) * std::cos(2 * pi * 3200 * c.scale / 44100);
        EXPECT_NEAR(sp.s.target[3 * 1 + 1], b1, 1e-5) << c.value;
        EXPECT_NEAR(sp.s.target[3 * 4 + 1], b4, 1e-5) << c.value;
    }
}

TEST(SpeechSequencer, OtherControllersChangeNothing) {
    Speaker sp("AH");
    SpeechSynth before = sp.s;
    for (int number : {1, 2, 3, 6, 7}) sp.s.control(number, 100);
    EXPECT_EQ(std::memcmp(&before, &sp.s, sizeof before), 0);
}

}  // namespace
}  // namespace kestrune

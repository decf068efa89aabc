// The speech synthesizer inside the engine: channel 16's notes and controllers drive it.
#include <gtest/gtest.h>

#include "synth/engine_harness.h"

namespace kestrune {
namespace {

using test::EngineHarness;
using test::simplePatch;

// Channel 16 is the status nibble 0xF: its notes open and close the sequencer's gates, and its
// controllers 4 and 5 select the text, frame unit and formant scale.
TEST(SpeechInEngine, NotesAndControllersOnChannel16DriveTheText) {
    EngineHarness h({simplePatch().poly(4)});
    // Slot 0 waits at "!" for a note-on; slot 2 is picked later through controller 4.
    const char* slots[256] = {"!AH_ ", nullptr, "EH"};
    h->setSpeechTexts(slots);
    SpeechSynth& speech = h.probe().speech();

    h.render(128 * 4);
    EXPECT_EQ(speech.noteOnGate, 1);
    h.midi({0x90, 60, 100});  // another channel's note does not open the gate
    h.render(128 * 4);
    EXPECT_EQ(speech.noteOnGate, 1);

    h.midi({0x9F, 60, 100});
    h.render(128 * 30);
    EXPECT_EQ(speech.currentPhoneme, 60);
    // After the note-on the text reached "_", so it now waits for a note-off.
    EXPECT_EQ(speech.noteOffGate, 1);
    h.midi({0x9F, 60, 0});  // velocity 0 is a note-off
    EXPECT_EQ(speech.noteOffGate, 0);

    // Running status sends two controller-4 values: 70 sets the frame unit to 70 - 63 = 7, then 2
    // selects slot 2.
    h.midi({0xBF, 4, 70, 4, 2});
    EXPECT_EQ(speech.frameUnit, 7);
    EXPECT_EQ(speech.textStart, slots[2]);
    h.midi({0xBF, 5, 0});
    // Value 0 is the lowest scale, 2^-0.5; 64 would give 1.
    EXPECT_NEAR(speech.formantScale, 0.70710678f, 1e-6f);
}

TEST(SpeechInEngine, Channel16IsHeardThroughTheFormantVoice) {
    const char* slots[256] = {"AH_"};
    std::vector<float> out[2];
    for (int i = 0; i < 2; ++i) {
        EngineHarness h({simplePatch()});
        h->setSpeechTexts(slots);
        // Index 0 plays channel 15 (nibble 14) as the reference, and index 1 plays channel 16.
        const uint8_t channel = i == 0 ? 14 : 15;
        h.midi({static_cast<uint8_t>(0x90 | channel), 57, 100});
        out[i] = h.render(128 * 40);
    }
    double plain = 0.0, spoken = 0.0, difference = 0.0;
    for (size_t k = 0; k < out[0].size(); ++k) {
        plain += double(out[0][k]) * out[0][k];
        spoken += double(out[1][k]) * out[1][k];
        difference += double(out[1][k] - out[0][k]) * (out[1][k] - out[0][k]);
    }
    EXPECT_GT(plain, 1.0);
    EXPECT_GT(spoken, 1e-3 * plain);
    // The spoken output must differ by at least a tenth of the plain energy, so it is reshaped and
    // not passed through.
    EXPECT_GT(difference, 0.1 * plain);
}

}  // namespace
}  // namespace kestrune

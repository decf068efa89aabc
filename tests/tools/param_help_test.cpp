// `params`: meanings and units, and a TOML form that builds into the default patch.
#include "tools/param_help.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "songsrc/song_compiler.h"
#include "synth/dsp/envelope.h"
#include "synth/dsp/lfo.h"
#include "tool_fixture.h"

namespace kestrune {
namespace {

using test::ScratchDir;

TEST(ParamHelp, TheTomlFormBuildsTheDefaults) {
    ScratchDir dir;
    dir.write("one.mid", test::midiFile({{1, {0x90, 60, 90}}, {9, {0x90, 60, 0}}}));
    const std::string song = "[song]\nmidi = \"one.mid\"\n";
    const std::vector<uint8_t> everyKey =
        compileSongText(song + paramsToml(), dir.file("song.toml")).image;
    const std::vector<uint8_t> bare =
        compileSongText(song + "[[patch]]\nprogram = 0\n", dir.file("song.toml")).image;
    EXPECT_EQ(everyKey, bare);
}

TEST(ParamHelp, TheListSaysWhatTransposeAndTheUnitsMean) {
    const std::string table = paramsTable();
    EXPECT_NE(table.find("64 plays MIDI note 69 at 220 Hz and 76 at concert pitch"),
              std::string::npos);
    EXPECT_NE(table.find("pitch offset in semitones: value - 64"), std::string::npos);
    EXPECT_NE(table.find("nearly silent at color 0"), std::string::npos);
    const test::RunResult r = test::runTool("params --toml");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, paramsToml());
}

// One engine frame at 44.1 kHz, the step of envelopes and LFOs.
constexpr double FRAME = 128.0 / 44100.0;

Envelope envelopeOf(float attack, float decay, float sustain, float release) {
    Envelope e{};
    const float settings[6] = {attack, decay, sustain, 64.0f, release, 128.0f};
    e.reset();
    e.level = 0.0f;
    e.set(settings);
    return e;
}

// The printed times against the envelope unit itself, stepped frame by frame: the attack ends
// when the level reaches full, a decay or release when it has fallen to 1/1000 of full.
TEST(ParamHelp, EnvelopeTimesAreWhereTheUnitGetsThere) {
    for (int v : {0, 1, 20, 64, 100, 128}) {
        SCOPED_TRACE(v);
        Envelope attack = envelopeOf(static_cast<float>(v), 64.0f, 128.0f, 64.0f);
        int frames = 0;
        do {
            attack.tick(1);
            ++frames;
        } while (attack.state == EnvState::Attack && frames < 100000);
        EXPECT_EQ(attack.level, ENV_MAX);
        EXPECT_NEAR(envelopeAttackSeconds(v), frames * FRAME, 1.0 * FRAME);

        Envelope decay = envelopeOf(0.0f, static_cast<float>(v), 0.0f, 64.0f);
        decay.tick(1);  // attack 0 is full within one frame
        ASSERT_EQ(decay.level, ENV_MAX);
        frames = 0;
        while (decay.level > ENV_MAX / 1000.0f && frames < 100000) {
            decay.tick(1);
            ++frames;
        }
        EXPECT_NEAR(envelopeFallSeconds(v), frames * FRAME, 1.0 * FRAME);

        Envelope release = envelopeOf(0.0f, 64.0f, 128.0f, static_cast<float>(v));
        release.tick(1);
        frames = 0;
        while (release.level > ENV_MAX / 1000.0f && frames < 100000) {
            release.tick(0);
            ++frames;
        }
        EXPECT_NEAR(envelopeFallSeconds(v), frames * FRAME, 1.0 * FRAME);
    }
    // Anchors by hand: attack 0 is one frame; decay 64 multiplies by 1 - 2^-5.5 per frame.
    EXPECT_NEAR(envelopeAttackSeconds(0), FRAME, 1e-12);
    EXPECT_NEAR(envelopeFallSeconds(64),
                std::ceil(std::log(0.001) / std::log(1.0 - std::exp2(-5.5))) * FRAME, 1e-9);
}

// The printed LFO rate against a saw LFO unit's wraps counted over many frames.
TEST(ParamHelp, LfoRateIsHowOftenTheUnitWraps) {
    for (int v : {0, 32, 64, 100, 128}) {
        SCOPED_TRACE(v);
        Lfo lfo{};
        lfo.init(1);
        const float settings[7] = {0.0f, 0.0f, 0.0f, static_cast<float>(v), 0.0f, 0.0f, 128.0f};
        lfo.set(settings);
        int first = -1;
        int last = -1;
        int wraps = 0;
        for (int frame = 0; frame < 400000; ++frame) {
            const uint32_t before = lfo.phase;
            lfo.tick();
            if (lfo.phase < before) {
                if (first < 0) first = frame;
                last = frame;
                ++wraps;
            }
        }
        ASSERT_GT(wraps, 20);
        const double measured = (wraps - 1) / ((last - first) * FRAME);
        EXPECT_NEAR(lfoCycleHertz(v), measured, measured * 0.005);
    }
}

TEST(ParamHelp, TimesAppearInTheListAndTheToml) {
    const std::string table = paramsTable();
    const std::string toml = paramsToml();
    for (const std::string& s :
         {std::string("at 44.1 kHz the attack takes: 0 2.9 ms"), std::string("fall by 60 dB"),
          std::string("at 44.1 kHz the rate is: 0 0.084 Hz (11.89 s a cycle)")}) {
        EXPECT_NE(table.find(s), std::string::npos) << s;
        EXPECT_NE(toml.find(s), std::string::npos) << s;
    }
}

}  // namespace
}  // namespace kestrune

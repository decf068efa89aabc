// Rendering through the tool: repeatable seeds, the WAV conversion, malformed images refused.
#include "tools/render/render.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "song/song_player.h"
#include "songsrc/param_table.h"
#include "songsrc/song_builder.h"
#include "songsrc/song_error.h"
#include "songsrc/song_info.h"
#include "synth/core/patch.h"
#include "tools/render/loudness.h"
#include "tools/tool_fixture.h"

namespace kestrune {
namespace {

using test::ScratchDir;

// An unknown name makes findParam return a negative index, which the cast turns into a huge one,
// so at() throws std::out_of_range instead of writing outside the patch.
void setParam(std::vector<uint8_t>& patch, const char* name, uint8_t value) {
    patch.at(static_cast<size_t>(findParam(patchParams(), name))) = value;
}

std::vector<uint8_t> defaultPatch() {
    std::vector<uint8_t> p;
    // The parameter bytes come first, in table order, so byte i of the patch is the parameter at
    // index i of patchParams(); setParam and the image edits further down rely on this.
    for (const ParamInfo& info : patchParams()) p.push_back(info.defaultValue);
    p.push_back(4);
    p.push_back(0);
    return p;
}

// A short song whose pitch follows a sample-and-hold LFO, so its sound depends on the seed.
std::vector<uint8_t> randomPitchSong() {
    std::vector<uint8_t> patch = defaultPatch();
    setParam(patch, "lfo1.waveform", 4);
    setParam(patch, "lfo1.rate", 100);
    setParam(patch, "lfo1.amount", 60);
    // Exactly one modulation entry follows, appended by the next statement as source 10, amount
    // 127, destination osc1.coarse. Source 10 is lfo1, the value the compiler test checks for
    // "lfo1", so the sample-and-hold output moves the pitch.
    patch[Patch::MOD_COUNT] = 1;
    patch.insert(patch.end(),
                 {10, 127, static_cast<uint8_t>(findParam(patchParams(), "osc1.coarse"))});
    SongDescription song;
    // One note, 57, starts at tick 1 and ends at tick 400 with a zero velocity, so the song is 400
    // ticks long.
    song.channels[0].notes = {{1, 57, 100}, {400, 57, 0}};
    // The assign sets the size first, and the loop then replaces every zero with that parameter's
    // default.
    song.globalParams.assign(GLOBAL_PARAM_COUNT, 0);
    for (int i = 0; i < GLOBAL_PARAM_COUNT; ++i)
        song.globalParams[i] = globalParams()[i].defaultValue;
    song.patches = {patch};
    std::vector<uint8_t> image;
    // EXPECT_TRUE only reports a failed build, so a caller can still get back an empty or partial
    // image.
    EXPECT_TRUE(buildImage(song, image));
    return image;
}

// Each sink call brings interleaved stereo, so it appends 2 * frames floats. One second at the
// default rate gives 2 * 44100 floats.
std::vector<float> render(const std::vector<uint8_t>& image, uint32_t seed) {
    RenderOptions o;
    o.seconds = 1.0;
    o.seed = seed;
    std::vector<float> out;
    renderSong(image.data(), image.size(), "test", o,
               [&](const float* s, size_t frames) { out.insert(out.end(), s, s + 2 * frames); });
    return out;
}

TEST(SongRender, SameSeedSameSamplesOtherSeedOtherSamples) {
    const std::vector<uint8_t> image = randomPitchSong();
    const std::vector<float> a = render(image, 7);
    ASSERT_EQ(a.size(), 2u * 44100);
    double energy = 0;
    // The sum of squares over all 88200 samples must pass 1.0, so the seed comparisons below are
    // made on sound and not on silence.
    for (const float v : a) energy += v * v;
    EXPECT_GT(energy, 1.0) << "the song is heard";
    // The same seed must repeat every sample bit for bit. Seed 8 must differ because the
    // sample-and-hold LFO draws its values from the seed.
    EXPECT_EQ(render(image, 7), a);
    EXPECT_NE(render(image, 8), a);
}

TEST(SongRender, CliRendersTwiceByteForByteAndEndsAfterTheTail) {
    ScratchDir dir;
    const std::string song = dir.write("r.song", randomPitchSong());
    const test::RunResult first = test::runTool("render " + song + " -o " + dir.file("a.wav"));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(test::runTool("render " + song + " -o " + dir.file("b.wav")).exitCode, 0);
    const std::vector<uint8_t> a = test::readBytes(dir.file("a.wav"));
    EXPECT_EQ(a, test::readBytes(dir.file("b.wav")));
    // 16-bit stereo after a 44-byte header: the song (400 ticks at 500 ms per quarter of 128
    // ticks, 1.56 s) plus its release and one silent second, well under a minute.
    const double seconds = (static_cast<double>(a.size()) - 44) / 4 / 44100;
    EXPECT_GT(seconds, 2.5);
    EXPECT_LT(seconds, 10.0);
    // A different seed must change the file's bytes, which shows that --seed reaches the render.
    ASSERT_EQ(test::runTool("render " + song + " -o " + dir.file("c.wav") + " --seed 99").exitCode,
              0);
    EXPECT_NE(test::readBytes(dir.file("c.wav")), a);
}

// The render measures and feeds the sink on a second thread; a plain render on this one, with
// the same blocks and the same end rule, must give the same samples, length and figures.
TEST(SongRender, MatchesAPlainSingleThreadedRender) {
    const std::vector<uint8_t> image = randomPitchSong();
    RenderOptions o;
    o.gain = 8.0f;  // loud enough to clip
    std::vector<float> got;
    const RenderStats stats = renderSong(
        image.data(), image.size(), "test", o,
        [&](const float* s, size_t frames) { got.insert(got.end(), s, s + 2 * frames); });

    // A separate player built and opened by hand, so none of renderSong's own code takes part in
    // the expected samples.
    auto player = std::make_unique<SongPlayer>(1000);
    // The workspace is zeroed before open, so its starting contents are fixed and cannot differ
    // between the two renders.
    std::memset(player->workspace, 0, sizeof player->workspace);
    // The default RenderOptions must use DEFAULT_SEED for the bit-for-bit comparison at the end to
    // hold.
    player->engine().fixSeed(DEFAULT_SEED);
    ASSERT_TRUE(player->open(image.data(), image.size(), DEFAULT_RENDER_RATE));
    player->play(0);
    LoudnessMeter meter(DEFAULT_RENDER_RATE);
    std::vector<float> want;
    std::vector<float> block(2 * 4096);
    uint64_t silent = 0;
    uint64_t clipped = 0;
    for (bool ended = false; !ended;) {
        player->render(block.data(), 4096, false);
        // The gain is applied before metering and clip counting, so the meter and the clip count
        // see the same scaled samples that renderSong passes to its sink.
        for (float& v : block) v *= o.gain;
        meter.add(block.data(), 4096);
        for (size_t i = 0; i < block.size(); i += 2) {
            const bool quiet = std::fabs(block[i]) < 1.5848932e-5f &&
                               std::fabs(block[i + 1]) < 1.5848932e-5f;  // -96 dBFS
            // The counter holds the number of consecutive quiet frames. Any frame with a louder
            // channel resets it to zero, so only an unbroken stretch counts.
            silent = quiet ? silent + 1 : 0;
            // toPcm16 clamps, so every sample at or beyond full scale lands on ±PCM_LIMIT and is
            // counted, one count per channel.
            for (const float v : {block[i], block[i + 1]})
                clipped += std::abs(toPcm16(v)) == PCM_LIMIT ? 1 : 0;
        }
        want.insert(want.end(), block.begin(), block.end());
        // The end is checked only after a whole block is kept, so the output is always a whole
        // number of 4096-frame blocks. It ends once the player has left Playing and at least
        // DEFAULT_RENDER_RATE quiet frames (one second) have passed.
        ended = player->playState() != PlayState::Playing && silent >= DEFAULT_RENDER_RATE;
    }
    // The song of about 1.56 s, its release and one silent second must finish well within ten
    // seconds.
    ASSERT_LT(want.size(), 2u * 10 * DEFAULT_RENDER_RATE) << "the song ends by its silence";
    EXPECT_GT(clipped, 0u);
    EXPECT_EQ(stats.frames, want.size() / 2);
    // Compared with == inside EXPECT_TRUE, so a mismatch prints this message rather than both
    // vectors of samples.
    EXPECT_TRUE(got == want) << "the samples are the same to the last bit";
    EXPECT_EQ(stats.clippedSamples, clipped);
    // Exact equality of doubles holds only because both meters get the same blocks in the same
    // order.
    EXPECT_EQ(stats.loudnessLufs, meter.integratedLufs());
    EXPECT_EQ(stats.truePeakDb, meter.truePeakDb());
}

// A failing sink stops the render at once; a failure of the render itself stops the sink's
// thread before it leaves.
TEST(SongRender, FailuresOnEitherThreadReachTheCaller) {
    const std::vector<uint8_t> image = randomPitchSong();
    RenderOptions o;
    // Ten minutes would take many blocks, so stopping at the third call shows that the render
    // stops at the sink's failure.
    o.seconds = 600.0;
    int calls = 0;
    EXPECT_THROW(
        try {
            renderSong(image.data(), image.size(), "test", o, [&](const float*, size_t) {
                if (++calls == 3) throw std::runtime_error("disk full");
            });
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "disk full");
            throw;
        },
        std::runtime_error);
    // Exactly three calls: no block reaches the sink after it throws.
    EXPECT_EQ(calls, 3);

    // Room for the song and one second, not for its whole tail.
    o.seconds = 0.0;
    // 2.6 s is 114660 frames: enough for the 1.56 s song and one second, but not for the release
    // on top of them.
    o.maxFrames = static_cast<uint64_t>(2.6 * DEFAULT_RENDER_RATE);
    calls = 0;
    try {
        renderSong(image.data(), image.size(), "test", o, [&](const float*, size_t) { ++calls; });
        ADD_FAILURE() << "the tail fitted";
    } catch (const SongError& e) {
        // The message starts with the name passed to renderSong, here "test".
        EXPECT_NE(std::string(e.what()).find("test: the render outgrew what a WAV file holds"),
                  std::string::npos)
            << e.what();
    }
    // 114660 / 4096 is about 27.99, so at most 27 full blocks fit. The sink never receives a block
    // past the frame limit before the error.
    EXPECT_LE(calls, 2.6 * DEFAULT_RENDER_RATE / 4096);
}

std::vector<float> readWav(const std::string& path, int expectedFormat) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return {};
    // The format word joins the container and the sample type, so a float file read as PCM, or the
    // reverse, fails here.
    EXPECT_EQ(info.format, SF_FORMAT_WAV | expectedFormat);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    std::vector<float> samples(static_cast<size_t>(info.frames) * 2);
    // With normalisation off, libsndfile gives PCM_16 samples as their integer values (16384.0,
    // not 0.5). Float files come back as stored.
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    // Reading fewer frames than the header states would mean a short file.
    EXPECT_EQ(sf_readf_float(f, samples.data(), info.frames), info.frames);
    sf_close(f);
    return samples;
}

TEST(SongRender, WavFilesHoldTheRenderedSamples) {
    ScratchDir dir;
    const std::vector<uint8_t> image = randomPitchSong();
    const std::string song = dir.write("r.song", image);
    const std::vector<float> reference = render(image, DEFAULT_SEED);

    ASSERT_EQ(
        test::runTool("render " + song + " --seconds 1 --float -o " + dir.file("f.wav")).exitCode,
        0);
    // Float WAV output must equal renderSong's samples exactly, with no conversion on the way.
    EXPECT_EQ(readWav(dir.file("f.wav"), SF_FORMAT_FLOAT), reference) << "float output is exact";

    ASSERT_EQ(test::runTool("render " + song + " --seconds 1 -o " + dir.file("i.wav")).exitCode, 0);
    const std::vector<float> pcm = readWav(dir.file("i.wav"), SF_FORMAT_PCM_16);
    ASSERT_EQ(pcm.size(), reference.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        // Each 16-bit sample must be toPcm16 of the reference, compared as whole numbers thanks to
        // the unnormalised read.
        ASSERT_EQ(pcm[i], static_cast<float>(toPcm16(reference[i]))) << "sample " << i;
    }

    // Starting 500 ms in: the note is already sounding. The seek sends the earlier messages
    // without rendering, so the samples are not a copy of the full render's second half.
    ASSERT_EQ(test::runTool("render " + song + " --seconds 0.5 --start-ms 500 --float -o " +
                            dir.file("s.wav"))
                  .exitCode,
              0);
    const std::vector<float> late = readWav(dir.file("s.wav"), SF_FORMAT_FLOAT);
    // Half a second gives half the floats of the one-second reference.
    ASSERT_EQ(late.size(), reference.size() / 2);
    double energy = 0.0;
    // The first 2000 floats are 1000 frames, about 23 ms at 44100 Hz.
    for (size_t i = 0; i < 2000; ++i) energy += late[i] * late[i];
    EXPECT_GT(energy, 0.01) << "sound from the first samples on";
}

TEST(SongRender, PcmConversionRoundsAndClampsLikeThePlayer) {
    // The scale is 32768: 0.5 gives 16384 and -0.75 gives -24576. 3/65536 scales to 1.5 and rounds
    // to the even 2, just as 0.5 rounds to 0.
    EXPECT_EQ(toPcm16(0.5f), 16384);
    EXPECT_EQ(toPcm16(1.0f / 65536.0f), 0) << "half a step rounds to even";
    EXPECT_EQ(toPcm16(3.0f / 65536.0f), 2);
    EXPECT_EQ(toPcm16(-0.75f), -24576);
    EXPECT_EQ(toPcm16(0.9999f), PCM_LIMIT);
    EXPECT_EQ(toPcm16(-4.0f), -PCM_LIMIT);
    EXPECT_EQ(toPcm16(NAN), 0);
    EXPECT_EQ(toPcm16(-INFINITY), -PCM_LIMIT);
    EXPECT_EQ(toPcm16(INFINITY), PCM_LIMIT);
}

// reason is a substring the SongError text must contain; apply changes the image in place.
struct Corruption {
    const char* what;
    void (*apply)(std::vector<uint8_t>&);
    const char* reason;
};

// parseImage points patchMap into the image just past a four-byte size field, so subtracting 4
// from its offset gives that field's position.
size_t patchMapSizeField(const std::vector<uint8_t>& image) {
    ImageLayout l{};
    EXPECT_TRUE(parseImage(image.data(), image.size(), l, nullptr));
    return static_cast<size_t>(l.patchMap - image.data()) - 4;
}

TEST(SongRender, MalformedImagesAreRefusedWithAReason) {
    const Corruption cases[] = {
        {"truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); },
         "not a valid song image"},
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, "not a valid song image"},
        {"note count too large",
         [](std::vector<uint8_t>& b) { b[12] = 0xFF, b[13] = 0xFF, b[14] = 0xFF; },
         "not a valid song image"},
        {"patch outside its block",
         [](std::vector<uint8_t>& b) {
             const size_t at = patchMapSizeField(b) + 4;
             b[at + 1] = 0x40;  // program 0's offset far past the block
         },
         "entry of program 0"},
    };
    // Each case starts from a fresh image, so the corruptions never add up. Only a SongError is
    // caught, so any other exception fails the test.
    for (const Corruption& c : cases) {
        std::vector<uint8_t> image = randomPitchSong();
        c.apply(image);
        try {
            render(image, 1);
            ADD_FAILURE() << c.what << ": rendered";
        } catch (const SongError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

// Bytes beyond the documented ranges are valid image data: the engine plays them.
TEST(SongRender, ParametersBeyondTheirRangesStillRender) {
    std::vector<uint8_t> image = randomPitchSong();
    const size_t at = patchMapSizeField(image) + 4 + 4;  // program 0's patch follows the table
    // The parameter bytes sit at their table index within the patch, as in defaultPatch, and 250
    // is beyond the parameter's range.
    image[at + static_cast<size_t>(findParam(patchParams(), "compressor.lookahead"))] = 250;
    const std::vector<float> out = render(image, 1);
    ASSERT_FALSE(out.empty());
    // Every sample must be finite, not merely present.
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(SongRender, CliRefusesGarbageWithoutTouchingTheOutput) {
    ScratchDir dir;
    const std::string garbage = dir.write("g.song", std::string("this is not a song image at all"));
    const std::string out = dir.write("keep.wav", std::string("precious"));
    // A render of garbage, an info of garbage and an info of a missing file must each exit with 1
    // and the tool's prefixed message.
    for (const std::string& cmd : {"render " + garbage + " -o " + out, "info " + garbage,
                                   "info " + dir.file("missing.song")}) {
        const test::RunResult r = test::runTool(cmd);
        EXPECT_EQ(r.exitCode, 1) << cmd;
        EXPECT_NE(r.output.find("kestrune-song: "), std::string::npos) << r.output;
    }
    // The existing output file keeps its eight bytes.
    EXPECT_EQ(test::readBytes(out), std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    // Only g.song and keep.wav remain in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2)
        << "no temporary file is left behind";
}

}  // namespace
}  // namespace kestrune

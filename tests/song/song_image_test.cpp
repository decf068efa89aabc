// Tests of the song image reader and the image builder.
#include "song/song_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/embedded_song.h"
#include "song_fixture.h"
#include "songsrc/song_builder.h"

namespace kestrune {
namespace {

using test::baseSong;
using test::buildOrFail;
using test::putU32;

// Reads the running values of one value plane, as the sequencer does.
std::vector<uint8_t> planeValues(const StreamLocation& s, int plane) {
    // The planes of a stream are stored one after another, each count bytes long, so plane p
    // starts at p × count.
    std::vector<uint8_t> values;
    uint8_t running = 0;
    for (uint32_t k = 0; k < s.count; ++k) {
        // Values are stored as deltas and summed in a uint8_t, so they wrap mod 256. For example,
        // bytes 127, 129, 127 give 127, 0, 127.
        running = uint8_t(running + s.data[size_t(plane) * s.count + k]);
        values.push_back(running);
    }
    return values;
}

// Planes 0, 1 and 2 hold the low, middle and high bytes of each event's tick delta.
std::vector<uint32_t> planeTicks(const StreamLocation& s) {
    std::vector<uint32_t> ticks;
    uint32_t tick = 0;
    for (uint32_t k = 0; k < s.count; ++k) {
        // Deltas accumulate into absolute ticks. For example, deltas 10, 0, 0xFFFFF6 give 10, 10,
        // 0x1000000.
        tick += s.data[k] | s.data[s.count + k] << 8 | s.data[2 * s.count + k] << 16;
        ticks.push_back(tick);
    }
    return ticks;
}

SongDescription richSong() {
    SongDescription song = baseSong();
    song.ticksPerQuarter = 96;
    // Two tempo entries, which become the two rows of the timing table.
    song.tempo = {{0, 400000, 3, 4, 24}, {300, 600000}};
    ChannelEvents& c2 = song.channels[2];
    // Two notes share tick 10, the second with velocity 0. The last note is 0xFFFFF6 ticks later,
    // the largest gap that fits a 24-bit delta.
    c2.notes = {{10, 36, 127}, {10, 40, 0}, {0x1000000, 36, 127}};
    c2.programs = {{0, 0}};
    c2.bends = {{5, 0x10, 0x40}};
    // Controller slot 4 is stored as stream CONTROLLER_STREAM + 4, which errors and descriptions
    // call controller 5.
    c2.controllers[4] = {{7, 90}, {7, 20}};
    song.channels[9].notes = {{3, 50, 60}};
    // Includes an empty text, which must read back as an empty string, not as a missing slot.
    song.speechTexts = {"hello", "", "!wo"};
    return song;
}

TEST(SongImage, BuiltImageParsesToTheGivenEvents) {
    const SongDescription song = richSong();
    const std::vector<uint8_t> image = buildOrFail(song);
    ImageLayout layout{};
    ImageError error{};
    ASSERT_TRUE(parseImage(image.data(), image.size(), layout, &error));
    EXPECT_EQ(error.fault, ImageFault::None);
    EXPECT_EQ(layout.ticksPerQuarter, 96u);
    // The song's length is the tick of its last event.
    EXPECT_EQ(layout.songLengthTicks, 0x1000000u);
    EXPECT_EQ(layout.timingCount, 2u);
    // The timing table follows the 12-byte header directly.
    EXPECT_EQ(layout.timingTable, image.data() + 12);

    const ChannelStreams& c2 = layout.channels[2];
    EXPECT_EQ(planeTicks(c2.stream[NOTE_STREAM]), (std::vector<uint32_t>{10, 10, 0x1000000}));
    // Plane 3 holds the note numbers and plane 4 the velocities, after the three tick planes.
    EXPECT_EQ(planeValues(c2.stream[NOTE_STREAM], 3), (std::vector<uint8_t>{36, 40, 36}));
    EXPECT_EQ(planeValues(c2.stream[NOTE_STREAM], 4), (std::vector<uint8_t>{127, 0, 127}));
    // For bends, plane 4 holds the high byte, 0x40, given last in the bend event.
    EXPECT_EQ(planeValues(c2.stream[PITCH_BEND_STREAM], 4), (std::vector<uint8_t>{0x40}));
    EXPECT_EQ(planeValues(c2.stream[CONTROLLER_STREAM + 4], 3), (std::vector<uint8_t>{90, 20}));
    EXPECT_EQ(c2.stream[CONTROLLER_STREAM].count, 0u);
    EXPECT_EQ(layout.channels[9].stream[NOTE_STREAM].count, 1u);
    // A channel with no notes has every stream empty.
    for (int s = 0; s < CHANNEL_STREAMS; ++s) EXPECT_EQ(layout.channels[0].stream[s].count, 0u);

    EXPECT_EQ(layout.globalParamsSize, 22u);
    EXPECT_EQ(layout.globalParams[12], 127);
    EXPECT_STREQ(layout.speechTexts[0], "hello");
    EXPECT_STREQ(layout.speechTexts[1], "");
    EXPECT_STREQ(layout.speechTexts[2], "!wo");
    // Slots past the last text are null, up to the last slot, 255.
    EXPECT_EQ(layout.speechTexts[3], nullptr);
    EXPECT_EQ(layout.speechTexts[255], nullptr);
    // The speech block is the last block and ends the image.
    EXPECT_EQ(layout.speechBlock + layout.speechBlockSize, image.data() + image.size());
}

TEST(SongImage, EmptyChannelsAndStreamsTakeOnlyTheirCounts) {
    SongDescription song = baseSong();
    const size_t emptySize = buildOrFail(song).size();
    // 12 header, 16 x 4 note counts, globals, patch map, speech size.
    EXPECT_EQ(emptySize, 12 + 64 + 4 + 22 + 4 + 4 + 90 + 4);
    song.channels[5].notes = {{0, 60, 100}};
    // One note: 5 bytes, plus the program, bend and 7 controller counts.
    EXPECT_EQ(buildOrFail(song).size(), emptySize + 5 + 9 * 4);
}

TEST(SongImage, SpeechBlockSizeDecidesWhetherTextsAreRead) {
    SongDescription song = baseSong();
    const std::vector<uint8_t> base = buildOrFail(song);
    // With no texts, the speech size field is the image's last four bytes.
    const size_t sizeField = base.size() - 4;
    struct Case {
        uint32_t size;
        bool defaults;
    };
    // Sizes of 0, and of 8192 or more, fall back to the default text without reading a block, even
    // though no bytes follow. 8191 is read as a block.
    for (Case c : {Case{0, true}, Case{8192, true}, Case{0xFFFFFFFF, true}, Case{8191, false}}) {
        std::vector<uint8_t> image = base;
        putU32(image, sizeField, c.size);
        if (!c.defaults) {
            // One text "a" at offset 8, padded with zeros to the full block.
            std::vector<uint8_t> block(c.size, 0);
            // The block starts with the text count, then a table of offsets measured from the
            // block's start.
            block[0] = 1;
            block[4] = 8;
            block[8] = 'a';
            image.insert(image.end(), block.begin(), block.end());
        }
        ImageLayout layout{};
        ASSERT_TRUE(parseImage(image.data(), image.size(), layout, nullptr)) << c.size;
        if (c.defaults) {
            // Every slot shares the one default pointer, not copies of it.
            for (const char* slot : layout.speechTexts) EXPECT_EQ(slot, DEFAULT_SPEECH_TEXT);
            EXPECT_STREQ(DEFAULT_SPEECH_TEXT, " ");
        } else {
            EXPECT_STREQ(layout.speechTexts[0], "a");
            EXPECT_EQ(layout.speechTexts[1], nullptr);
        }
    }
}

// Replaces a sized block's contents with `size` bytes (a valid patch first for the patch map).
std::vector<uint8_t> withBlockSize(ImageBlock block, int64_t size) {
    SongDescription song = baseSong();
    if (block == ImageBlock::GlobalParams) {
        // The global block's size is simply the number of parameters.
        song.globalParams.assign(size_t(size), 0);
    } else {
        std::vector<uint8_t>& patch = song.patches[0];
        // For example, a 1048576-byte map gets a 1048572-byte patch.
        patch.resize(size_t(size) - 4, 0);  // the offset entry takes 4 bytes
    }
    return buildOrFail(song);
}

TEST(SongImage, SizedBlockLimits) {
    struct Case {
        ImageBlock block;
        int64_t size;
        bool accepted;
    };
    // The largest sizes accepted are 16384 for the globals and 1048576 for the patch map.
    const Case cases[] = {
        {ImageBlock::GlobalParams, 16384, true},
        {ImageBlock::GlobalParams, 0, true},
        {ImageBlock::PatchMap, 1048576, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = withBlockSize(c.block, c.size);
        ImageLayout layout{};
        EXPECT_EQ(parseImage(image.data(), image.size(), layout, nullptr), c.accepted);
    }
    // One more than the limit, or a negative size, rejects the image whatever follows.
    struct Bad {
        ImageBlock block;
        uint32_t size;
    };
    // 0x80000000 and 0xFFFFFFFF are the negative sizes when the field is read as signed.
    for (Bad b : {Bad{ImageBlock::GlobalParams, 16385}, Bad{ImageBlock::GlobalParams, 0x80000000},
                  Bad{ImageBlock::PatchMap, 1048577}, Bad{ImageBlock::PatchMap, 0xFFFFFFFF}}) {
        std::vector<uint8_t> image = buildOrFail(baseSong());
        // The globals size field follows the 12-byte header and the 16 four-byte note counts.
        const size_t globalsField = 12 + 64;
        const size_t field = b.block == ImageBlock::GlobalParams ? globalsField : globalsField + 26;
        putU32(image, field, b.size);
        // Padding larger than any size tried here, so the limit fails rather than truncation.
        image.resize(image.size() + 1100000, 0);
        ImageLayout layout{};
        ImageError error{};
        EXPECT_FALSE(parseImage(image.data(), image.size(), layout, &error));
        EXPECT_EQ(error.fault, ImageFault::SizeOutOfRange);
        EXPECT_EQ(error.block, b.block);
        // The error points at the size field that was overwritten.
        EXPECT_EQ(error.offset, field);
    }
}

TEST(SongImage, EveryTruncationIsRejected) {
    const std::vector<uint8_t> full = buildOrFail(richSong());
    // Every strict prefix, including the empty one, must fail with some named fault.
    for (size_t length = 0; length < full.size(); ++length) {
        // A copy of exactly `length` bytes, so a read past it is caught by the sanitizer.
        std::vector<uint8_t> image(full.begin(), full.begin() + ptrdiff_t(length));
        ImageLayout layout{};
        ImageError error{};
        EXPECT_FALSE(parseImage(image.data(), image.size(), layout, &error)) << length;
        EXPECT_NE(error.fault, ImageFault::None) << length;
    }
}

// Describes one overwritten u32 field and the fault the parser must report for it.
struct LieCase {
    const char* name;
    size_t field;  // image offset of the u32 to overwrite
    uint32_t value;
    ImageFault fault;
    ImageBlock block;
    ImageField what;
    // Channel and index are -1 where the field belongs to no channel or slot.
    int32_t channel;
    int32_t index;
};

TEST(SongImage, RunningValuesOutsideDataBytesAreRefusedWithTheirEvent) {
    // In each case, plane numbers the value planes after the three tick planes, and event is the
    // index within the stream.
    struct Case {
        const char* name;
        void (*edit)(ChannelEvents&);
        ImageField field;
        int32_t index;
        int32_t event;
        int32_t plane;
        uint64_t value;
    };
    // Values are stored as deltas modulo 256, so any running value can be written.
    const Case cases[] = {
        {"second note of a tick",
         [](ChannelEvents& c) {
             // 0x85 is 133, above the 127 that a data byte allows.
             c.notes = {{0, 60, 100}, {0, 0x85, 100}};
         },
         ImageField::NoteCount, -1, 1, 0, 0x85},
        {"velocity",
         [](ChannelEvents& c) {
             c.notes = {{0, 60, 200}};
         },
         ImageField::NoteCount, -1, 0, 1, 200},
        {"program",
         [](ChannelEvents& c) {
             c.notes = {{0, 60, 100}};
             // Program 128 is one past the data range.
             c.programs = {{0, 0}, {4, 128}};
         },
         ImageField::ProgramCount, -1, 1, 0, 128},
        {"bend high byte",
         [](ChannelEvents& c) {
             c.notes = {{0, 60, 100}};
             c.bends = {{0, 5, 0xFF}};
         },
         ImageField::PitchBendCount, -1, 0, 1, 0xFF},
        {"controller 4",
         [](ChannelEvents& c) {
             c.notes = {{0, 60, 100}};
             // Controller slot 3 is reported as index 4. Its third running value reaches 231.
             c.controllers[3] = {{0, 10}, {1, 20}, {2, 231}};
         },
         ImageField::ControllerCount, 4, 2, 0, 231},
    };
    for (const Case& c : cases) {
        SongDescription song = baseSong();
        c.edit(song.channels[3]);
        const std::vector<uint8_t> image = buildOrFail(song);
        ImageLayout layout{};
        ImageError error{};
        EXPECT_FALSE(parseImage(image.data(), image.size(), layout, &error)) << c.name;
        EXPECT_EQ(error.fault, ImageFault::ValueNotData) << c.name;
        EXPECT_EQ(error.block, ImageBlock::Channel) << c.name;
        EXPECT_EQ(error.field, c.field) << c.name;
        EXPECT_EQ(error.channel, 3) << c.name;
        EXPECT_EQ(error.index, c.index) << c.name;
        EXPECT_EQ(error.event, c.event) << c.name;
        EXPECT_EQ(error.plane, c.plane) << c.name;
        EXPECT_EQ(error.value, c.value) << c.name;
        ASSERT_LT(error.offset, image.size()) << c.name;
        // The offset points at the plane byte that brought the running value out of range.
        EXPECT_NE(image[error.offset], 0) << c.name;
    }

    SongDescription song = baseSong();
    song.channels[3].notes = {{0, 60, 100}, {0, 0x85, 100}};
    const std::vector<uint8_t> image = buildOrFail(song);
    ImageLayout layout{};
    ImageError error{};
    ASSERT_FALSE(parseImage(image.data(), image.size(), layout, &error));
    char text[256];
    describeImageError(error, text, sizeof text);
    // 0x85 from the earlier case appears in decimal as 133.
    EXPECT_NE(std::string(text).find("channel 3 block: note stream, event 1: the note number adds "
                                     "up to 133"),
              std::string::npos)
        << text;
}

TEST(SongImage, RunningValuesThatWrapBackIntoRangeAreAccepted) {
    SongDescription song = baseSong();
    // Velocity plane bytes 127, 129, 127 give 127, 0, 127.
    song.channels[3].notes = {{0, 60, 127}, {5, 60, 0}, {9, 60, 127}};
    const std::vector<uint8_t> image = buildOrFail(song);
    ImageLayout layout{};
    ASSERT_TRUE(parseImage(image.data(), image.size(), layout, nullptr));
    const StreamLocation& notes = layout.channels[3].stream[NOTE_STREAM];
    // Event 1's stored velocity byte is the delta 0 − 127 mod 256 = 129.
    EXPECT_EQ(notes.data[4 * notes.count + 1], 129);
    EXPECT_EQ(planeValues(notes, 4), (std::vector<uint8_t>{127, 0, 127}));
}

TEST(SongImage, LyingFieldsAreRejectedWithTheirPlace) {
    const std::vector<uint8_t> base = buildOrFail(richSong());
    ImageLayout layout{};
    ASSERT_TRUE(parseImage(base.data(), base.size(), layout, nullptr));
    // Turns a pointer into the parsed image back into a byte offset, so fields can be overwritten
    // in copies.
    auto at = [&](const void* p) { return size_t(static_cast<const uint8_t*>(p) - base.data()); };
    const ChannelStreams& c2 = layout.channels[2];
    const size_t speech = at(layout.speechBlock);
    const size_t patchMap = at(layout.patchMap);
    // Each stream's count field sits 4 bytes before its data. The speech block opens with the text
    // count, followed by one offset per text.
    const LieCase cases[] = {
        {"ticks per quarter 0", 0, 0, ImageFault::TickRateOutOfRange, ImageBlock::Header,
         ImageField::TicksPerQuarter, -1, -1},
        {"timing count", 8, 1000, ImageFault::Truncated, ImageBlock::TimingTable,
         ImageField::TimingCount, -1, -1},
        {"note count", at(c2.stream[NOTE_STREAM].data) - 4, 0x40000000, ImageFault::Truncated,
         ImageBlock::Channel, ImageField::NoteCount, 2, -1},
        {"controller 5 count", at(c2.stream[CONTROLLER_STREAM + 4].data) - 4, 0xFFFFFFFF,
         ImageFault::Truncated, ImageBlock::Channel, ImageField::ControllerCount, 2, 5},
        {"text count", speech, 257, ImageFault::TooManyTexts, ImageBlock::SpeechTexts,
         ImageField::TextCount, -1, -1},
        {"text table", speech, 200, ImageFault::OutsideBlock, ImageBlock::SpeechTexts,
         ImageField::TextCount, -1, -1},
        {"text offset", speech + 8, 5000, ImageFault::OutsideBlock, ImageBlock::SpeechTexts,
         ImageField::TextOffset, -1, 1},
        {"patch offset", patchMap, 1000, ImageFault::OutsideBlock, ImageBlock::PatchMap,
         ImageField::PatchEntry, -1, 0},
    };
    for (const LieCase& c : cases) {
        std::vector<uint8_t> image = base;
        putU32(image, c.field, c.value);
        ImageError error{};
        // The layout is reused, and each parse must still fail on its own edit.
        EXPECT_FALSE(parseImage(image.data(), image.size(), layout, &error)) << c.name;
        EXPECT_EQ(error.fault, c.fault) << c.name;
        EXPECT_EQ(error.block, c.block) << c.name;
        EXPECT_EQ(error.field, c.what) << c.name;
        EXPECT_EQ(error.channel, c.channel) << c.name;
        EXPECT_EQ(error.index, c.index) << c.name;
        EXPECT_EQ(error.offset, c.field) << c.name;
    }
}

TEST(SongImage, UnterminatedTextIsRejected) {
    SongDescription song = baseSong();
    song.speechTexts = {"ab"};
    std::vector<uint8_t> image = buildOrFail(song);
    image.back() = 'c';  // the text's NUL is the last byte of the image
    ImageLayout layout{};
    ImageError error{};
    EXPECT_FALSE(parseImage(image.data(), image.size(), layout, &error));
    EXPECT_EQ(error.fault, ImageFault::TextNotTerminated);
    // The fault names the text by its slot.
    EXPECT_EQ(error.index, 0);
}

TEST(SongImage, ProgramWithoutPatchIsRejected) {
    SongDescription song = baseSong();
    song.channels[4].notes = {{0, 60, 1}};
    song.channels[4].programs = {{0, 3}};
    // The map holds program 0 only, so entry 3 reads patch bytes as an offset.
    song.patches[0] = makePlainPatch(0xFF, 1);
    std::vector<uint8_t> image = buildOrFail(song);
    ImageLayout layout{};
    ImageError error{};
    EXPECT_FALSE(parseImage(image.data(), image.size(), layout, &error));
    EXPECT_EQ(error.fault, ImageFault::OutsideBlock);
    EXPECT_EQ(error.channel, 4);
    // The reported index is the program number whose map entry failed.
    EXPECT_EQ(error.index, 3);
    // Giving program 3 a patch makes the same song parse.
    song.patches.resize(4);
    song.patches[3] = makePlainPatch();
    image = buildOrFail(song);
    EXPECT_TRUE(parseImage(image.data(), image.size(), layout, &error));
}

TEST(SongImage, DescriptionNamesPlaceAndCount) {
    std::vector<uint8_t> image = buildOrFail(richSong());
    ImageLayout layout{};
    ASSERT_TRUE(parseImage(image.data(), image.size(), layout, nullptr));
    const size_t field =
        size_t(layout.channels[2].stream[CONTROLLER_STREAM + 4].data - 4 - image.data());
    putU32(image, field, 1000);
    ImageError error{};
    ASSERT_FALSE(parseImage(image.data(), image.size(), layout, &error));
    char text[256];
    describeImageError(error, text, sizeof text);
    const std::string s = text;
    EXPECT_NE(s.find("channel 2"), std::string::npos) << s;
    EXPECT_NE(s.find("controller 5 count 1000"), std::string::npos) << s;
    EXPECT_NE(s.find("offset " + std::to_string(field)), std::string::npos) << s;
    // A controller event takes 4 bytes, three tick bytes and one value, so a count of 1000 needs
    // 4000 bytes.
    EXPECT_NE(s.find("4000 bytes"), std::string::npos) << s;
    // A short buffer gets a cut, terminated description.
    char small[8];
    // The return is the full length the description needs, so a caller can tell it was cut.
    EXPECT_GT(describeImageError(error, small, sizeof small), sizeof small);
    // Seven characters and the terminating NUL fill the eight-byte buffer.
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

TEST(SongImage, NullImageIsRejected) {
    ImageLayout layout{};
    ImageError error{};
    // A null image is refused even with a nonzero size.
    EXPECT_FALSE(parseImage(nullptr, 100, layout, &error));
    EXPECT_EQ(error.fault, ImageFault::NoImage);
}

TEST(SongImage, EmbeddedSongParses) {
    ImageLayout layout{};
    ImageError error{};
    EXPECT_TRUE(parseImage(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, layout, &error));
    EXPECT_EQ(error.fault, ImageFault::None);
}

TEST(SongBuilder, RefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* name;
        void (*change)(SongDescription&);
    };
    const Case cases[] = {
        {"events without notes",
         [](SongDescription& s) {
             // A channel with program events but no notes cannot be written.
             s.channels[1].programs = {{0, 0}};
         }},
        {"gap too long",
         [](SongDescription& s) {
             // A gap of 0x1000000 ticks is one more than a 24-bit delta holds.
             s.channels[1].notes = {{0, 1, 1}, {0x1000000, 1, 1}};
         }},
        {"too many texts", [](SongDescription& s) { s.speechTexts.assign(257, "a"); }},
        {"speech block too large",
         [](SongDescription& s) { s.speechTexts = {std::string(8200, 'a')}; }},
        {"NUL in text", [](SongDescription& s) { s.speechTexts = {std::string("a\0b", 3)}; }},
        {"globals too large", [](SongDescription& s) { s.globalParams.assign(16385, 0); }},
        {"ticks per quarter 0", [](SongDescription& s) { s.ticksPerQuarter = 0; }},
    };
    for (const Case& c : cases) {
        SongDescription song = baseSong();
        c.change(song);
        std::vector<uint8_t> image;
        std::string error;
        EXPECT_FALSE(buildImage(song, image, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

}  // namespace
}  // namespace kestrune

// The library-free MIDI parser gives what portSMF's reader gives, over every MIDI file in the
// repository and over hand-made files that reach each rule of the format.
#include "songsrc/midi_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>

#include "support/midi_readers.h"
#include "tool_fixture.h"

namespace kestrune {
namespace {

using Bytes = std::vector<uint8_t>;

// Where the repository keeps MIDI files; tests run from the top of the source tree.
constexpr const char* MIDI_FOLDERS[] = {"songs", "examples", "tests"};

// Takes a .mid or .midi file, or any file in a folder named midi two levels below a folder named
// fuzz, such as fuzz/x/midi/file.
bool isMidiFile(const std::filesystem::path& p) {
    const std::string ext = p.extension().string();
    if (ext == ".mid" || ext == ".midi") return true;
    // The fuzz inputs go by their hashes.
    return p.parent_path().filename() == "midi" &&
           p.parent_path().parent_path().parent_path().filename() == "fuzz";
}

// The folders are relative paths, and recursive_directory_iterator throws if one is missing;
// sorting gives the same file order, and so the same failure order, on each run.
std::vector<std::filesystem::path> repositoryMidiFiles() {
    std::vector<std::filesystem::path> files;
    for (const char* folder : MIDI_FOLDERS) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
            if (e.is_regular_file() && isMidiFile(e.path())) files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(MidiParser, ReadsEveryMidiFileOfTheRepositoryAsPortSmfDoes) {
    const auto files = repositoryMidiFiles();
    int read = 0;
    for (const auto& f : files) {
        const Bytes bytes = test::readBytes(f.string());
        // midiReadersDiffer returns an empty string only when this parser and portSMF read the
        // bytes alike.
        EXPECT_EQ(test::midiReadersDiffer(bytes), "") << f;
        // Counts the files that this parser accepts, as opposed to the ones both readers refuse.
        if (parseMidiEvents(bytes).error.empty()) ++read;
    }
    // The songs, the example's tune and their fuzz seeds at least, so that agreeing is not only
    // agreeing to refuse.
    EXPECT_GE(read, 5) << "of " << files.size() << " files";
    // One known song must read whole and give many events, so that a parser reading only a little
    // of a file would fail here.
    const MidiFileEvents velmora = parseMidiEvents(test::readBytes("songs/velmora.mid"));
    EXPECT_EQ(velmora.error, "");
    EXPECT_GT(velmora.events.size(), 1000u);
}

// Writes a variable-length quantity: 7 bits per byte, the most significant group first, and the
// top bit set on every byte but the last. For example, 200 becomes 0x81 0x48 and 0 becomes 0x00.
Bytes vlq(uint32_t n) {
    Bytes out;
    uint8_t buf[5];
    int k = 0;
    buf[k++] = n & 0x7F;
    while (n >>= 7) buf[k++] = 0x80 | (n & 0x7F);
    while (k > 0) out.push_back(buf[--k]);
    return out;
}

// Joins the parts end to end, in the order given.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A chunk is the four tag bytes, the body length as a 32-bit big-endian number, then the body; a
// 6-byte body gets the length 00 00 00 06.
Bytes chunk(const char* tag, const Bytes& body) {
    const auto n = static_cast<uint32_t>(body.size());
    Bytes out(tag, tag + 4);
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(n >> shift));
    return cat({out, body});
}

// Six bytes: a zero, then the format as one byte, the track count and division as 16-bit
// big-endian numbers; extra follows them, for the case of a header longer than six bytes.
Bytes header(int format, int tracks, int division = 96, Bytes extra = {}) {
    const Bytes body = cat({{0, static_cast<uint8_t>(format), static_cast<uint8_t>(tracks >> 8),
                             static_cast<uint8_t>(tracks), static_cast<uint8_t>(division >> 8),
                             static_cast<uint8_t>(division)},
                            extra});
    return chunk("MThd", body);
}

// A file of the given format whose header announces exactly the track chunks given.
Bytes smf(int format, std::initializer_list<Bytes> tracks) {
    // The announced count comes from the list itself, so it matches the chunks that follow; cases
    // that need a mismatch build the header by hand.
    Bytes out = header(format, static_cast<int>(tracks.size()));
    for (const Bytes& t : tracks) out = cat({out, chunk("MTrk", t)});
    return out;
}

// EOT is a delta of 0 and the end-of-track meta event; NOTE is a delta of 0 and a note-on on
// channel 1, key 60, velocity 100.
const Bytes EOT = {0x00, 0xFF, 0x2F, 0x00};
const Bytes NOTE = {0x00, 0x90, 0x3C, 0x64};

// The delta, 0xFF, the type, the data length as a variable-length quantity, then the data.
Bytes meta(uint8_t type, const Bytes& data, uint32_t delta = 0) {
    return cat({vlq(delta), {0xFF, type}, vlq(static_cast<uint32_t>(data.size())), data});
}

// Many deltas of the largest size a file allows, then a note: past tick 2^32 when count > 16.
Bytes farTrack(int count) {
    Bytes t;
    // Each group is a delta of 0x0FFFFFFF, the largest four-byte quantity (268435455), then an
    // empty text meta event. Sixteen groups reach 4294967280, just under 2^32, so farTrack(15)
    // stays below it and farTrack(17) passes it.
    for (int i = 0; i < count; ++i) t = cat({t, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00}});
    return cat({t, NOTE, EOT});
}

enum class Expect { Read, Refused };

// One hand-made file, with a label for failure messages and the outcome this parser must give.
struct Case {
    const char* what;
    Bytes bytes;
    Expect expect;
};

// Each case is checked twice: against portSMF's reading, and against whether this parser accepts
// it.
const Case CASES[] = {
    {"running status across notes, controllers, programs, pressure and bends",
     smf(0, {{0x00, 0x90, 0x3C, 0x40, 0x10, 0x3E, 0x41, 0x10, 0x3C, 0x00, 0x00, 0xB1, 0x07,
              0x50, 0x05, 0x0A, 0x20, 0x00, 0xC2, 0x05, 0x01, 0x06, 0x00, 0xD3, 0x30, 0x02,
              0x31, 0x00, 0xE4, 0x00, 0x40, 0x01, 0x7F, 0x7F, 0x00, 0xA5, 0x3C, 0x10, 0x00,
              0x3C, 0x11, 0x00, 0x85, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}}),
     Expect::Read},
    {"running status taken up again by a new status byte after a meta event",
     smf(0, {cat({NOTE, meta(0x01, {'x'}), {0x00, 0x90, 0x3E, 0x40, 0x00, 0x40, 0x40}, EOT})}),
     Expect::Read},
    {"running status across a meta event",
     smf(0, {cat({NOTE, meta(0x01, {'x'}), {0x00, 0x3E, 0x40}, EOT})}), Expect::Refused},
    {"running status across a system-exclusive event",
     smf(0, {cat({NOTE, {0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0x3E, 0x40}, EOT})}), Expect::Refused},
    {"system exclusive whole, unterminated, split into packets and escapes",
     smf(0, {cat({{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                  {0x10, 0xF0, 0x02, 0x43, 0x10},
                  {0x00, 0xF0, 0x02, 0x41, 0x10, 0x05, 0xF7, 0x02, 0x20, 0xF7},
                  {0x00, 0xF7, 0x03, 0xF8, 0xFA, 0xFC},
                  {0x00, 0xF0, 0x00, 0x00, 0xF7, 0x00},
                  NOTE,
                  EOT})}),
     Expect::Read},
    {"meta events of every kind, each as long as its kind needs",
     smf(1, {cat({meta(0x00, {0x00, 0x07}),
                  meta(0x01, {'t'}),
                  meta(0x02, {'c'}),
                  meta(0x03, {'n', 'a'}),
                  meta(0x04, {'i'}),
                  meta(0x05, {'l'}),
                  meta(0x06, {'m'}),
                  meta(0x07, {'q'}),
                  meta(0x08, {'p'}),
                  meta(0x09, {'d'}),
                  meta(0x0F, {}),
                  meta(0x20, {0x03}),
                  meta(0x21, {0x01}),
                  meta(0x51, {0x07, 0xA1, 0x20}),
                  meta(0x54, {0x60, 0x00, 0x03, 0x00, 0x00}),
                  meta(0x58, {0x06, 0x03, 0x24, 0x08}),
                  meta(0x59, {0xFD, 0x01}),
                  meta(0x7F, {0x00, 0x00, 0x41}),
                  meta(0x4B, {0x01}),
                  meta(0x60, {0x01, 0x02, 0x03}),
                  NOTE,
                  EOT})}),
     Expect::Read},
    {"meta events longer than their kind needs",
     smf(0, {cat({meta(0x51, {0x0F, 0x42, 0x40, 0x55}), meta(0x58, {0x03, 0x02, 0x18, 0x08, 0x99}),
                  meta(0x21, {0x02, 0x05}), NOTE, EOT})}),
     Expect::Read},
    {"meta events too short for their kind (a one-byte tempo, an empty port prefix)",
     smf(0, {cat({meta(0x51, {0x07}), meta(0x58, {0x04, 0x02}), meta(0x21, {}), meta(0x00, {}),
                  meta(0x59, {0x01}), meta(0x54, {0x60}), NOTE, EOT})}),
     Expect::Read},
    {"a large meta event and the largest tempo",
     smf(0, {cat({meta(0x01, Bytes(300, 'a')), meta(0x51, {0xFF, 0xFF, 0xFF}), NOTE, EOT})}),
     Expect::Read},
    {"port prefixes: per track, changed inside a track, gone in the next track",
     smf(1, {cat({meta(0x21, {0x01}), NOTE, meta(0x21, {0x03}), {0x00, 0x80, 0x3C, 0x00}, EOT}),
             cat({NOTE, meta(0x21, {0xFF}), meta(0x51, {0x07, 0xA1, 0x20}), EOT})}),
     Expect::Read},
    {"a track ending without an end-of-track event", smf(0, {NOTE}), Expect::Read},
    {"events after the end-of-track event inside the chunk",
     smf(0, {cat({NOTE, EOT, {0x10, 0x80, 0x3C, 0x00}, EOT})}), Expect::Read},
    {"an empty track chunk", smf(1, {{}, cat({NOTE, EOT})}), Expect::Read},
    {"a delta time whose last byte is missing", smf(0, {cat({NOTE, {0x81}})}), Expect::Refused},
    {"a delta time of five bytes",
     smf(0, {cat({{0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x40}, EOT})}), Expect::Refused},
    {"a meta length that never ends", smf(0, {{0x00, 0xFF, 0x01, 0x81}}), Expect::Refused},
    {"a system-exclusive length cut short", smf(0, {{0x00, 0xF0, 0x85}}), Expect::Refused},
    {"a meta event cut after its type", smf(0, {{0x00, 0xFF}}), Expect::Refused},
    {"a note cut after its key", smf(0, {{0x00, 0x90, 0x3C}}), Expect::Refused},
    {"a data byte of 128 or more", smf(0, {{0x00, 0x90, 0x3C, 0x80}}), Expect::Refused},
    {"a real-time status byte", smf(0, {{0x00, 0xF8}}), Expect::Refused},
    {"the largest deltas a file allows, below tick 2^32", smf(0, {farTrack(15)}), Expect::Read},
    {"the largest deltas a file allows, past tick 2^32", smf(0, {farTrack(17)}), Expect::Refused},
    {"format 0", smf(0, {cat({NOTE, {0x60, 0x80, 0x3C, 0x00}, EOT})}), Expect::Read},
    {"format 1 with several tracks and equal ticks",
     smf(1, {cat({meta(0x51, {0x07, 0xA1, 0x20}), meta(0x51, {0x06, 0x00, 0x00}, 0x60), EOT}),
             cat({NOTE,
                  {0x00, 0x91, 0x40, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0x81, 0x40, 0x00},
                  EOT}),
             cat({{0x00, 0xC2, 0x05}, NOTE, {0x60, 0x92, 0x3C, 0x00}, EOT})}),
     Expect::Read},
    {"format 2", smf(2, {cat({NOTE, EOT}), cat({{0x00, 0x91, 0x3C, 0x40}, EOT})}), Expect::Read},
    {"format 3", cat({header(3, 1), chunk("MTrk", cat({NOTE, EOT}))}), Expect::Refused},
    {"a header longer than six bytes",
     cat({header(1, 1, 480, {0x01, 0x02, 0x03}), chunk("MTrk", cat({NOTE, EOT}))}), Expect::Read},
    {"a header shorter than six bytes", cat({chunk("MThd", {0, 0, 0, 1}), chunk("MTrk", EOT)}),
     Expect::Refused},
    {"the largest division", cat({header(0, 1, 0x7FFF), chunk("MTrk", cat({NOTE, EOT}))}),
     Expect::Read},
    {"a division of 0", cat({header(0, 1, 0), chunk("MTrk", cat({NOTE, EOT}))}), Expect::Refused},
    {"SMPTE time division", cat({header(0, 1, 0xE728), chunk("MTrk", cat({NOTE, EOT}))}),
     Expect::Refused},
    {"a chunk of another kind among the tracks",
     cat({header(1, 2), chunk("MTrk", cat({NOTE, EOT})), chunk("XFIH", {1, 2, 3}),
          chunk("MTrk", cat({NOTE, EOT}))}),
     Expect::Read},
    {"chunks of other kinds before, between and after the tracks",
     cat({header(1, 2), chunk("XFIH", {}), chunk("XFKM", {9}), chunk("MTrk", cat({NOTE, EOT})),
          chunk("MThd", {0, 0, 0, 1, 0, 96}), chunk("MTrk", cat({meta(0x21, {0x04}), NOTE, EOT})),
          chunk("junk", Bytes(20, 0x90))}),
     Expect::Read},
    {"fewer tracks than the header announces", cat({header(1, 3), chunk("MTrk", EOT)}),
     Expect::Refused},
    {"more tracks than the header announces",
     cat({header(0, 1), chunk("MTrk", EOT), chunk("MTrk", cat({NOTE, EOT}))}), Expect::Refused},
    {"a track chunk longer than the file",
     cat({header(0, 1), Bytes{'M', 'T', 'r', 'k', 0, 0, 1, 0}, NOTE}), Expect::Refused},
    {"bytes after the last chunk", cat({smf(0, {cat({NOTE, EOT})}), {0x00, 0x01}}),
     Expect::Refused},
    {"no header", chunk("MTrk", cat({NOTE, EOT})), Expect::Refused},
    {"nothing", {}, Expect::Refused},
};

TEST(MidiParser, HandMadeFilesAreReadAsPortSmfReadsThem) {
    for (const Case& c : CASES) {
        EXPECT_EQ(test::midiReadersDiffer(c.bytes), "") << c.what;
        const MidiFileEvents own = parseMidiEvents(c.bytes);
        // The parser accepts a file exactly when its error string is empty.
        EXPECT_EQ(own.error.empty(), c.expect == Expect::Read) << c.what << ": " << own.error;
        if (c.expect == Expect::Refused) {
            // A refused file gives no events at all, not the events read before the fault.
            EXPECT_TRUE(own.events.empty()) << c.what;
        }
    }
}

// What portSMF's results are checked against above, spelled out for the rules a misreading would
// most likely break.
TEST(MidiParser, PortsTicksAndOrderOfSeveralTracks) {
    // Track 1 holds a tempo at tick 0, a port prefix of 2 at tick 96 and a channel-2 note there;
    // track 2 holds a note at 0, a running-status note-off (velocity 0) at 96 and a time signature
    // at 96.
    const Bytes file =
        smf(1, {cat({meta(0x51, {0x07, 0xA1, 0x20}),
                     meta(0x21, {0x02}, 0x60),
                     {0x00, 0x91, 0x40, 0x64},
                     EOT}),
                cat({NOTE, {0x60, 0x3C, 0x00}, meta(0x58, {0x03, 0x02, 0x18, 0x08}), EOT})});
    const MidiFileEvents e = parseMidiEvents(file);
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(e.division, 96);
    // Five events: the port prefix and the end-of-track events give none.
    ASSERT_EQ(e.events.size(), 5u);
    const struct {
        uint32_t tick;
        uint8_t status, data1, data2, port;
    } want[] = {{0, 0xFF, 0x51, 0, 0},
                {0, 0x90, 0x3C, 0x64, 0},
                {96, 0x91, 0x40, 0x64, 2},
                {96, 0x90, 0x3C, 0x00, 0},
                {96, 0xFF, 0x58, 0, 0}};
    for (size_t i = 0; i < 5; ++i) {
        const MidiRawEvent& got = e.events[i];
        EXPECT_EQ(got.tick, want[i].tick) << i;
        EXPECT_EQ(got.status, want[i].status) << i;
        EXPECT_EQ(got.data1, want[i].data1) << i;
        EXPECT_EQ(got.data2, want[i].data2) << i;
        EXPECT_EQ(got.port, want[i].port) << i;
    }
    // The tempo bytes 07 A1 20 are 500000 microseconds per quarter note.
    EXPECT_EQ(e.events[0].tempo, 500000u);
    EXPECT_EQ(e.events[4].sig[0], 3);
    EXPECT_EQ(e.events[4].sig[1], 2);
    // sig[2] is 8, the fourth data byte, and not the third byte, 0x18.
    EXPECT_EQ(e.events[4].sig[2], 8);
}

}  // namespace
}  // namespace kestrune

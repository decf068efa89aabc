// Reads the events of a Standard MIDI File through portSMF into one list in time order.
#include "songsrc/midi_reader.h"

#include <mfmidi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kestrune {

namespace {

// Adapts portSMF's callbacks into MidiRawEvents. It feeds the library from the in-memory bytes,
// keeps channel messages, tempos and time signatures, counts system-exclusive messages and ignores
// the other meta events.
class Reader : public Midifile_reader {
  public:
    Reader(const std::vector<uint8_t>& bytes, MidiFileEvents& out) : bytes_(bytes), out_(out) {
        // Resets the library's fields before midifile() runs.
        Mf_nomerge = 0;
        Mf_skipinit = 0;
        Mf_currtime = 0;
        midifile_error = 0;
    }
    // A failure is either the library's error flag or a message this class recorded.
    bool failed() const { return midifile_error != 0 || !out_.error.empty(); }

  protected:
    void* Mf_malloc(size_t size) override { return std::malloc(size); }
    void Mf_free(void* obj, size_t) override { std::free(obj); }
    void Mf_starttrack() override { port_ = 0; }
    void Mf_endtrack() override {}
    // Returning EOF past the end lets the library detect a truncated file.
    int Mf_getc() override { return pos_ < bytes_.size() ? bytes_[pos_++] : EOF; }
    void Mf_chanprefix(int) override {}
    void Mf_portprefix(int port) override {
        // Port numbers are clamped into the 0 to 255 range of a uint8_t.
        port_ = static_cast<uint8_t>(std::clamp(port, 0, 255));
    }
    void Mf_eot() override {}
    void Mf_error(char* message) override {
        // Only the first message is kept. A null message gets a generic text.
        if (out_.error.empty()) out_.error = message != nullptr ? message : "unreadable MIDI data";
    }
    void Mf_header(int, int, int division) override { out_.division = division; }
    void Mf_on(int c, int k, int v) override { channel(0x90, c, k, v); }
    void Mf_off(int c, int k, int v) override { channel(0x80, c, k, v); }
    void Mf_pressure(int c, int k, int v) override { channel(0xA0, c, k, v); }
    void Mf_controller(int c, int n, int v) override { channel(0xB0, c, n, v); }
    // portSMF hands over the 14-bit value split into its two data bytes.
    void Mf_pitchbend(int c, int lsb, int msb) override { channel(0xE0, c, lsb, msb); }
    void Mf_program(int c, int p) override { channel(0xC0, c, p, 0); }
    void Mf_chanpressure(int c, int v) override { channel(0xD0, c, v, 0); }
    void Mf_sysex(int, unsigned char*) override { ++out_.systemExclusive; }
    void Mf_arbitrary(int, unsigned char*) override {}
    void Mf_metamisc(int, int, unsigned char*) override {}
    void Mf_seqnum(int) override {}
    void Mf_smpte(int, int, int, int, int) override {}
    // Numerator, denominator exponent, clocks per click, 32nd notes per quarter.
    void Mf_timesig(int n, int d, int, int thirtySeconds) override {
        MidiRawEvent e = make(0xFF, 0x58, 0);
        e.sig[0] = static_cast<uint8_t>(n);
        e.sig[1] = static_cast<uint8_t>(d);
        e.sig[2] = static_cast<uint8_t>(thirtySeconds);
        push(e);
    }
    void Mf_tempo(int micros) override {
        MidiRawEvent e = make(0xFF, 0x51, 0);
        // Tempos are 24-bit in the file, so only the low 24 bits are kept.
        e.tempo = static_cast<uint32_t>(micros) & 0xFFFFFF;
        push(e);
    }
    void Mf_keysig(int, int) override {}
    void Mf_sqspecific(int, unsigned char*) override {}
    void Mf_text(int, int, unsigned char*) override {}

  private:
    MidiRawEvent make(int status, int d1, int d2) const {
        MidiRawEvent e{};
        e.status = static_cast<uint8_t>(status);
        // Data bytes are masked to 7 bits, so each value lies between 0 and 127.
        e.data1 = static_cast<uint8_t>(d1 & 0x7F);
        e.data2 = static_cast<uint8_t>(d2 & 0x7F);
        e.port = port_;
        return e;
    }
    // The channel goes in the low nibble: kind 0x90 with channel 3 gives status 0x93.
    void channel(int kind, int c, int d1, int d2) { push(make(kind | (c & 0x0F), d1, d2)); }
    void push(MidiRawEvent e) {
        // Events at a time outside the 32-bit tick range are not stored. The first such case sets
        // the error.
        if (Mf_currtime < 0 || Mf_currtime > std::numeric_limits<uint32_t>::max()) {
            if (out_.error.empty()) out_.error = "an event lies beyond tick 4294967295";
            return;
        }
        e.tick = static_cast<uint32_t>(Mf_currtime);
        out_.events.push_back(e);
    }

    const std::vector<uint8_t>& bytes_;
    MidiFileEvents& out_;
    size_t pos_ = 0;
    uint8_t port_ = 0;
};

}  // namespace

MidiFileEvents readMidiEvents(const std::vector<uint8_t>& bytes) {
    MidiFileEvents out;
    Reader reader(bytes, out);
    reader.midifile();
    // Failure is read before finalize runs.
    const bool failed = reader.failed();
    reader.finalize();
    // Covers a library error that came with no message.
    if (failed && out.error.empty()) out.error = "unreadable MIDI data";
    // On error the events are returned unsorted, and importMidiBytes rejects such a result.
    if (!out.error.empty()) return out;
    // Tracks arrive one after another; one time line needs them merged.
    std::stable_sort(out.events.begin(), out.events.end(),
                     [](const MidiRawEvent& a, const MidiRawEvent& b) { return a.tick < b.tick; });
    return out;
}

}  // namespace kestrune

// Reads the events of a Standard MIDI File into one list in time order, with no library.
#include "songsrc/midi_parser.h"

#include <algorithm>
#include <limits>

#include "songsrc/midi_walk.h"

namespace kestrune {

namespace {

class Collector final : public MidiWalkVisitor {
  public:
    explicit Collector(MidiFileEvents& out) : out_(out) {}

    void header(int, int, int division) override { out_.division = division; }
    void chunk(size_t, uint32_t, bool) override {
        tick_ = 0;
        port_ = 0;
    }
    void event(const MidiTrackEvent& e) override {
        // Each delta is under 2^28 and a file holds fewer events than bytes: no overflow here.
        tick_ += e.delta;
        if (e.status < 0xF0) {
            MidiRawEvent raw = make(e.status, e.data[0], e.length > 1 ? e.data[1] : 0);
            push(raw);
            return;
        }
        if (e.status == 0xF0) ++out_.systemExclusive;
        // 0xF7 escapes carry arbitrary bytes, which say nothing the song needs.
        if (e.status != 0xFF || e.length < metaMinimum(e.metaType)) return;
        const uint8_t* m = e.data;
        switch (e.metaType) {
            case 0x21:  // port prefix: the track's following events
                port_ = m[0];
                break;
            case 0x51: {
                MidiRawEvent raw = make(0xFF, 0x51, 0);
                raw.tempo =
                    static_cast<uint32_t>(m[0]) << 16 | static_cast<uint32_t>(m[1]) << 8 | m[2];
                push(raw);
                break;
            }
            case 0x58: {
                // Numerator, denominator exponent, (clocks per click,) 32nd notes per quarter.
                MidiRawEvent raw = make(0xFF, 0x58, 0);
                raw.sig[0] = m[0];
                raw.sig[1] = m[1];
                raw.sig[2] = m[3];
                push(raw);
                break;
            }
            default:
                break;
        }
    }

  private:
    MidiRawEvent make(uint8_t status, uint8_t d1, uint8_t d2) const {
        MidiRawEvent e{};
        e.status = status;
        e.data1 = d1;
        e.data2 = d2;
        e.port = port_;
        return e;
    }
    void push(MidiRawEvent e) {
        if (tick_ > std::numeric_limits<uint32_t>::max()) {
            if (out_.error.empty()) out_.error = "an event lies beyond tick 4294967295";
            return;
        }
        e.tick = static_cast<uint32_t>(tick_);
        out_.events.push_back(e);
    }

    MidiFileEvents& out_;
    uint64_t tick_ = 0;
    uint8_t port_ = 0;
};

}  // namespace

MidiFileEvents parseMidiEvents(const std::vector<uint8_t>& bytes) {
    MidiFileEvents out;
    Collector collector(out);
    const std::string fault = walkMidi(bytes, collector);
    if (!fault.empty()) {
        out.error = fault;
        out.events.clear();
    }
    if (!out.error.empty()) return out;
    // Tracks arrive one after another; one time line needs them merged.
    std::stable_sort(out.events.begin(), out.events.end(),
                     [](const MidiRawEvent& a, const MidiRawEvent& b) { return a.tick < b.tick; });
    return out;
}

}  // namespace kestrune

// Puts an imported MIDI file on a tick grid the sequencer times without drift at 44.1 kHz.
#include "songsrc/midi_retime.h"

#include <vector>

#include "songsrc/song_error.h"

namespace kestrune {

namespace {

class TickMap {
  public:
    TickMap(const std::vector<TempoEvent>& tempo, uint32_t ticksPerQuarter, const std::string& path)
        : tpq_(ticksPerQuarter), path_(path) {
        // The Standard MIDI File's tempo before any tempo event.
        segments_.push_back({0, 500000, 0});
        for (const TempoEvent& e : tempo) {
            const Segment& last = segments_.back();
            const Wide at = last.tickMicros + Wide{e.tick - last.tick} * last.micros;
            segments_.push_back({e.tick, e.microsPerQuarter, at});
        }
    }

    // Tick on the grid nearest the file's tick t.
    uint32_t operator()(uint32_t t) const {
        size_t lo = 0, hi = segments_.size();
        while (hi - lo > 1) {
            const size_t mid = (lo + hi) / 2;
            (segments_[mid].tick <= t ? lo : hi) = mid;
        }
        const Segment& s = segments_[lo];
        const Wide tickMicros = s.tickMicros + Wide{t - s.tick} * s.micros;
        // Grid ticks = seconds x 4410 = tickMicros / tpq / 1e6 x 4410, rounded to nearest.
        const Wide num = tickMicros * 441;
        const Wide den = Wide{tpq_} * 100000;
        const Wide grid = (num + den / 2) / den;
        if (grid >= UINT32_MAX) {
            failAt(path_, 0,
                   "the file lasts longer than the sequencer counts (about 270 hours at the "
                   "import's tick rate)");
        }
        return static_cast<uint32_t>(grid);
    }

  private:
    using Wide = unsigned __int128;
    // Microseconds x file ticks per quarter summed up to each tempo change.
    struct Segment {
        uint32_t tick;
        uint64_t micros;
        Wide tickMicros;
    };
    std::vector<Segment> segments_;
    uint32_t tpq_;
    const std::string& path_;
};

template <typename Event>
void moveAll(std::vector<Event>& events, const TickMap& map) {
    for (Event& e : events) e.tick = map(e.tick);
}

}  // namespace

void retimeToSampleGrid(MidiSong& song, const std::string& path) {
    if (song.ticksPerQuarter == 0) return;
    const TickMap map(song.timing, song.ticksPerQuarter, path);
    for (ChannelEvents& ch : song.channels) {
        moveAll(ch.notes, map);
        moveAll(ch.programs, map);
        moveAll(ch.bends, map);
        for (auto& list : ch.controllers) moveAll(list, map);
    }
    std::vector<TempoEvent> timing;
    for (const TempoEvent& e : song.timing) {
        TempoEvent moved = e;
        moved.tick = map(e.tick);
        moved.microsPerQuarter = RETIMED_MICROS_PER_QUARTER;
        if (!timing.empty() && timing.back().tick == moved.tick) {
            timing.back() = moved;
        } else {
            timing.push_back(moved);
        }
    }
    song.timing = std::move(timing);
    song.ticksPerQuarter = RETIMED_TICKS_PER_QUARTER;
}

}  // namespace kestrune

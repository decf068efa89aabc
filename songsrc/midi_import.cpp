// Maps the events of a Standard MIDI File onto song streams: channels, controllers, the sustain
// pedal and the tempo map, counting what the song format cannot hold.
#include "songsrc/midi_import.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "songsrc/file_io.h"
#include "songsrc/midi_reader.h"
#include "songsrc/song_error.h"

namespace kestrune {

namespace {

// 64u << 20 is 67,108,864 bytes, the most that importMidi asks readWholeFile to read.
constexpr size_t MAX_MIDI_BYTES = 64u << 20;

// Holds the tempo and time-signature state that the meta events change one field at a time. Each
// change then stores a full copy of current at its tick. Events reach it in tick order, so only
// the last entry can share a tick. A tempo and a signature both at tick 0 therefore end up as one
// entry holding both. The entries reference must outlive the builder.
struct TimingBuilder {
    std::vector<TempoEvent>& entries;
    // This is the state before any meta event, with 500000 microseconds per quarter as the
    // Standard MIDI File's starting tempo.
    TempoEvent current{0, 500000, 4, 4, 8};

    void apply(uint32_t tick) {
        current.tick = tick;
        // When a second change lands on the same tick, it overwrites the entry instead of adding
        // one, so the last value at that tick wins.
        if (!entries.empty() && entries.back().tick == tick) {
            entries.back() = current;
        } else {
            entries.push_back(current);
        }
    }
};

// A channel's notes and controller values at one tick of the song.
class EventSink final : public GmSink {
  public:
    // Binds one song channel and one tick, so that everything a GmChannel emits lands there.
    EventSink(ChannelEvents& ch, uint32_t t) : ch_(ch), t_(t) {}
    void note(uint8_t key, uint8_t velocity) override { ch_.notes.push_back({t_, key, velocity}); }
    void stream(int number, uint8_t value) override {
        // Stream numbers start at 1: stream 1 goes to controllers[0].
        ch_.controllers[number - 1].push_back({t_, value});
    }

  private:
    ChannelEvents& ch_;
    uint32_t t_;
};

// A first pass over the file: the finest bend step that holds every bend a kept channel makes
// within its range, so that wide bends sound at their pitch and narrow ones keep their detail.
int bendStepOf(const std::vector<MidiRawEvent>& events, const MidiMapping& map) {
    // Controller 121 is MIDI's Reset All Controllers.
    constexpr uint8_t RESET_CONTROLLERS = 121;
    // There is one bend state per MIDI channel, indexed by the raw channel and not by the song
    // channel.
    std::array<PitchBend, 16> bends{};
    int64_t furthest = 0;
    for (const MidiRawEvent& e : events) {
        const int c = e.status & 0x0F;
        // Meta events and channels that the mapping leaves out do not count toward the reach.
        if (e.status == 0xFF || map.channel[c] < 0) continue;
        PitchBend& b = bends[c];
        if ((e.status & 0xF0) == 0xE0) {
            b.bend(e.data1, e.data2);
        } else if ((e.status & 0xF0) == 0xB0) {
            // The reset is applied before the controller call, so a 121 also returns the channel's
            // bend state to its start.
            if (e.data1 == RESET_CONTROLLERS) b.reset();
            // A false result means the controller does not concern bending, so the reach is not
            // updated.
            if (!b.controller(e.data1, e.data2)) continue;
        } else {
            continue;
        }
        // Keeps the widest reach of any kept channel over the whole file, and one step then serves
        // the entire song.
        furthest = std::max(furthest, b.reach());
    }
    return bendStepFor(furthest);
}

// Turns the sorted raw events into song streams. Call event once per event in tick order, then
// finish once. State is kept per MIDI channel, while output goes to the mapped song channel.
// Counters collect what was left out so that finish can report it.
class Importer {
  public:
    Importer(MidiSong& song, const MidiMapping& map, int bendStep)
        : song_(song), map_(map), timing_{song.timing} {
        // Every channel gets the same step, the one bendStepOf found for the whole file.
        for (GmChannel& s : state_) s.bendStep = bendStep;
    }

    void event(const MidiRawEvent& e) {
        if (e.status == 0xFF) {
            meta(e);
            return;
        }
        const int c = e.status & 0x0F;
        // Counted before the mapping check, so notes on channels that are left out still show up
        // in notesPerMidiChannel. A velocity of 0 is a note-off and is not counted.
        if ((e.status & 0xF0) == 0x90 && e.data2 != 0) ++song_.notesPerMidiChannel[c];
        const int out = map_.channel[c];
        if (out < 0) {
            ++unmapped_;
            return;
        }
        // Ports are not told apart: port 1 channel 3 lands on the same song channel as port 0
        // channel 3.
        if (e.port != 0) ++otherPort_;
        ChannelEvents& ch = song_.channels[out];
        // The state follows the MIDI channel. Two MIDI channels mapped to one song channel keep
        // separate notes and pedals.
        GmChannel& s = state_[c];
        const uint32_t t = e.tick;
        EventSink sink(ch, t);
        switch (e.status & 0xF0) {
            case 0x80:
                s.noteOff(e.data1, sink);
                break;
            case 0x90:
                // A note-on with velocity 0 counts as a note-off, as MIDI defines.
                if (e.data2 == 0) {
                    s.noteOff(e.data1, sink);
                } else {
                    s.noteOn(e.data1, e.data2, sink);
                }
                break;
            case 0xB0:
                controller(ch, s, t, e.data1, e.data2);
                break;
            case 0xC0:
                // Programs are always stored. Only the General MIDI state also hears about the
                // change.
                ch.programs.push_back({t, e.data1});
                if (map_.gmControllers) s.programChanged(sink);
                break;
            case 0xE0:
                // Stored as they come for the image's readers; the engine itself ignores them.
                ch.bends.push_back({t, e.data1, e.data2});
                if (map_.gmControllers) {
                    s.pitchBend(e.data1, e.data2, sink);
                } else {
                    ++bends_;
                }
                break;
            case 0xD0:
                if (map_.gmControllers) {
                    s.channelPressure(e.data1, sink);
                } else {
                    ++aftertouch_;
                }
                break;
            // The only channel kind left here is 0xA0, polyphonic key pressure, which is counted
            // with aftertouch.
            default:
                ++aftertouch_;
                break;
        }
    }

    // lastTick is the tick of the file's last event, or 0 for a file with no events.
    void finish(uint32_t lastTick, const std::string& name, int systemExclusive) {
        // A pedal still down at the end lets its notes go with the song's last event.
        for (int c = 0; c < 16; ++c) {
            if (map_.channel[c] < 0) continue;
            EventSink sink(song_.channels[map_.channel[c]], lastTick);
            // Releases any notes the pedal still holds on this MIDI channel, at lastTick.
            state_[c].pedalUp(sink);
        }
        if (map_.gmControllers) {
            // The engine starts every stream where General MIDI does not: each channel begins
            // with the start values of gm_controls.h, ahead of what the file sends at tick 0.
            for (ChannelEvents& ch : song_.channels) {
                // Song channels without notes get no start values.
                if (ch.notes.empty()) continue;
                ChannelEvents start;
                EventSink sink(start, 0);
                GmChannel{}.start(sink);
                // The seven controller streams.
                for (int k = 0; k < 7; ++k) {
                    auto& values = ch.controllers[k];
                    // Inserting at the front puts the tick-0 start values ahead of whatever the
                    // file sends at tick 0, because the insert keeps the lists in their existing
                    // order after these entries.
                    values.insert(values.begin(), start.controllers[k].begin(),
                                  start.controllers[k].end());
                }
            }
        }
        // Counts of zero add no warning. Each message begins with the file name, as in "song.mid:
        // 3 …".
        auto warn = [&](int count, const std::string& what) {
            if (count > 0)
                song_.warnings.push_back(name + ": " + std::to_string(count) + " " + what);
        };
        warn(bends_, "pitch bends are stored but not heard (the synthesizer has no pitch bend)");
        uint32_t clippedBends = 0;
        for (const GmChannel& s : state_) clippedBends += s.clippedBends;
        char reach[16];
        // The value is formatted with two decimals; the 16-byte buffer holds that number.
        std::snprintf(reach, sizeof reach, "%.2f", 127.0 * BEND_STEP_MAX / 64);
        warn(static_cast<int>(clippedBends), std::string("pitch bends beyond ") + reach +
                                                 " semitones held there (the furthest the "
                                                 "bank's patches bend)");
        int dropped = 0;
        std::string numbers;
        // std::map iterates in ascending controller number. For example, 64 and 10 are listed as
        // "10 (pan), 64".
        for (const auto& [number, count] : droppedControllers_) {
            dropped += count;
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
            if (number == 10) numbers += " (pan)";
        }
        warn(dropped, "controller events left out (controllers " + numbers +
                          "): the song format stores controllers 1 to 7 only");
        warn(aftertouch_, "aftertouch messages left out (the song format cannot store them)");
        warn(systemExclusive, "system-exclusive messages left out");
        warn(unmapped_, "events left out on MIDI channels that the manifest leaves out");
        warn(otherPort_, "events of a second MIDI port merged onto the first port's channels");
        warn(badSignatures_,
             "time signatures with a denominator above 128 left out (kept the previous one)");
    }

  private:
    // Any meta event that is not a tempo (0x51) is handled as a time signature, the only other
    // kind the readers pass on.
    void meta(const MidiRawEvent& e) {
        if (e.data1 == 0x51) {
            timing_.current.microsPerQuarter = e.tempo;
        } else {
            timing_.current.numerator = e.sig[0];
            // The exponent gives denominator 2^n, for example 3 gives 8. Above 7 the value would
            // exceed 128 and not fit in a uint8_t. In that case only the denominator keeps its
            // previous value, while the numerator and the third field still change.
            if (e.sig[1] > 7) {
                ++badSignatures_;
            } else {
                timing_.current.denominator = static_cast<uint8_t>(1 << e.sig[1]);
            }
            timing_.current.third = e.sig[2];
        }
        // Even an event whose signature was refused stores a timing entry at its tick.
        timing_.apply(e.tick);
    }

    void controller(ChannelEvents& ch, GmChannel& s, uint32_t t, uint8_t number, uint8_t v) {
        // Without gmControllers, the table sends a controller straight to its stream. Entries of 0
        // fall through to the General MIDI state, which decides whether to keep it.
        if (!map_.gmControllers && map_.controller[number] != 0) {
            ch.controllers[map_.controller[number] - 1].push_back({t, v});
            return;
        }
        EventSink sink(ch, t);
        // A false result counts as dropped, per controller number, for the warning in finish.
        if (!s.controller(number, v, map_.gmControllers, sink)) ++droppedControllers_[number];
    }

    MidiSong& song_;
    const MidiMapping& map_;
    TimingBuilder timing_;
    // Indexed by the MIDI channel, 0 to 15.
    std::array<GmChannel, 16> state_{};
    std::map<int, int> droppedControllers_;
    int bends_ = 0, aftertouch_ = 0, unmapped_ = 0, otherPort_ = 0, badSignatures_ = 0;
};

}  // namespace

// By default each MIDI channel maps to itself. Controllers 1 to 7 map to their own streams, and
// every other controller, 0 included, maps to 0 and is left out.
MidiMapping::MidiMapping() {
    for (int c = 0; c < 16; ++c) channel[c] = c;
    controller.fill(0);
    for (int c = 1; c <= 7; ++c) controller[c] = c;
}

MidiSong importMidiBytes(const std::vector<uint8_t>& bytes, const std::string& name,
                         const MidiMapping& mapping) {
    // The copy lets repairMidiBytes edit the bytes while the caller's buffer stays unchanged.
    std::vector<uint8_t> repaired = bytes;
    int shortMetas = 0;
    const std::string fault = repairMidiBytes(repaired, shortMetas);
    // A structural fault ends the import through failAt, which reports it against name.
    if (!fault.empty()) failAt(name, 0, fault);
    const MidiFileEvents file = readMidiEvents(repaired);
    if (!file.error.empty()) failAt(name, 0, "not a readable MIDI file: " + file.error);

    MidiSong song;
    song.ticksPerQuarter = static_cast<uint32_t>(file.division);
    // The bend step is only measured with gmControllers. Otherwise the song keeps
    // BEND_STEP_DEFAULT.
    if (mapping.gmControllers) song.bendStep = bendStepOf(file.events, mapping);
    Importer importer(song, mapping, song.bendStep);
    for (const MidiRawEvent& e : file.events) importer.event(e);
    // The events are sorted by tick, so the last one has the largest tick.
    importer.finish(file.events.empty() ? 0 : file.events.back().tick, name, file.systemExclusive);
    // This warning comes after all the importer's warnings.
    if (shortMetas > 0) {
        song.warnings.push_back(name + ": " + std::to_string(shortMetas) +
                                " meta events too short for their kind left out");
    }
    return song;
}

MidiSong importMidi(const std::string& path, const MidiMapping& mapping) {
    // The path also serves as the name in every message.
    return importMidiBytes(readWholeFile(path, MAX_MIDI_BYTES), path, mapping);
}

}  // namespace kestrune

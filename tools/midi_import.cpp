// Maps the events of a Standard MIDI File onto song streams: channels, controllers, the sustain
// pedal and the tempo map, counting what the song format cannot hold.
#include "tools/midi_import.h"

#include <algorithm>
#include <array>
#include <map>

#include "tools/file_io.h"
#include "tools/gm_curves.h"
#include "tools/gm_pitch_bend.h"
#include "tools/midi_reader.h"
#include "tools/song_error.h"

namespace kestrune {

namespace {

// The 64 MiB cap readWholeFile enforces when importMidi reads a file.
constexpr size_t MAX_MIDI_BYTES = 64u << 20;
constexpr int SUSTAIN_PEDAL = 64;
constexpr int ALL_SOUND_OFF = 120;
constexpr int RESET_CONTROLLERS = 121;
constexpr int ALL_NOTES_OFF = 123;
constexpr int REVERB_SEND = 91;

// Collects the tempo map: current holds the latest tempo and signature, starting at 500000 us per
// quarter (120 bpm) in 4/4, and apply stamps a copy with each meta event's tick.
struct TimingBuilder {
    std::vector<TempoEvent>& entries;
    TempoEvent current{0, 500000, 4, 4, 8};

    void apply(uint32_t tick) {
        current.tick = tick;
        // Meta events on one tick collapse into one entry: a tempo and a signature both at tick 0
        // give a single entry carrying both.
        if (!entries.empty() && entries.back().tick == tick) {
            entries.back() = current;
        } else {
            entries.push_back(current);
        }
    }
};

// What one MIDI channel holds at the moment: sounding notes, the pedal and the GM controllers.
struct ChannelState {
    // Counts per key, since a key can be struck again before it is released.
    std::array<uint8_t, 128> sounding{};  // note-ons not yet released
    std::array<uint8_t, 128> held{};      // of those, released but held by the pedal
    bool pedal = false;
    uint8_t modWheel = 0, pressure = 0, volume = GM_DEFAULT_VOLUME, expression = 127, pan = 64;
    uint8_t reverb = GM_DEFAULT_REVERB;
    PitchBend bend;
    BendStreams bendSent;
};

// Turns raw events into song events in file order; state lives in state_ by MIDI channel while
// output goes to the mapped song channel, so two MIDI channels mapped onto one song channel keep
// separate pedals and note counts. finish must run once, after the last event.
class Importer {
  public:
    Importer(MidiSong& song, const MidiMapping& map)
        : song_(song), map_(map), timing_{song.timing} {}

    void event(const MidiRawEvent& e) {
        if (e.status == 0xFF) {
            meta(e);
            return;
        }
        const int c = e.status & 0x0F;
        // Counted before mapping, so channels the mapping leaves out still show their notes.
        if ((e.status & 0xF0) == 0x90 && e.data2 != 0) ++song_.notesPerMidiChannel[c];
        const int out = map_.channel[c];
        if (out < 0) {
            ++unmapped_;
            return;
        }
        // The port is only counted; its events land on the same channels as port 0.
        if (e.port != 0) ++otherPort_;
        ChannelEvents& ch = song_.channels[out];
        ChannelState& s = state_[c];
        const uint32_t t = e.tick;
        switch (e.status & 0xF0) {
            case 0x80:
                noteOff(ch, s, t, e.data1);
                break;
            case 0x90:
                if (e.data2 == 0) {
                    noteOff(ch, s, t, e.data1);
                } else {
                    // A key struck again while the pedal holds it: the old note ends here.
                    if (s.held[e.data1] > 0) {
                        // The release goes in before the new note-on on the same tick, so the held
                        // note cannot linger under the new one.
                        --s.held[e.data1];
                        release(ch, s, t, e.data1);
                    }
                    ch.notes.push_back({t, e.data1, e.data2});
                    // Saturates at 255 so the uint8_t count cannot wrap to 0.
                    if (s.sounding[e.data1] < 255) ++s.sounding[e.data1];
                }
                break;
            case 0xB0:
                controller(ch, s, t, e.data1, e.data2);
                break;
            case 0xC0:
                ch.programs.push_back({t, e.data1});
                if (map_.gmControllers) restoreGm(ch, s, t);
                break;
            case 0xE0:
                // Stored as they come for the image's readers; the engine itself ignores them.
                ch.bends.push_back({t, e.data1, e.data2});
                if (map_.gmControllers) {
                    // In General MIDI mode the bend becomes stream values, so it is not counted as
                    // unheard.
                    s.bend.bend(e.data1, e.data2);
                    sendBend(ch, s, t);
                } else {
                    ++bends_;
                }
                break;
            case 0xD0:
                if (map_.gmControllers) {
                    s.pressure = e.data1;
                    sendModulation(ch, s, t);
                } else {
                    ++aftertouch_;
                }
                break;
            // Any other status, such as polyphonic key pressure (0xA0), is counted with
            // aftertouch.
            default:
                ++aftertouch_;
                break;
        }
    }

    // Lets go of pedal-held notes, gives each channel with notes its General MIDI start values,
    // then turns the counters into warnings that begin with name.
    void finish(uint32_t lastTick, const std::string& name, int systemExclusive) {
        // A pedal still down at the end lets its notes go with the song's last event.
        for (int c = 0; c < 16; ++c) {
            if (map_.channel[c] >= 0) pedalUp(song_.channels[map_.channel[c]], state_[c], lastTick);
        }
        if (map_.gmControllers) {
            // The engine starts every channel at volume 127 and reverb stream 0; General MIDI
            // starts them at volume 100 and a reverb send of 40.
            for (ChannelEvents& ch : song_.channels) {
                if (ch.notes.empty()) continue;
                auto& volume = ch.controllers[GM_VOLUME_STREAM - 1];
                // Inserted at the front at tick 0, so it precedes any event the file sent on that
                // stream, even one at tick 0.
                volume.insert(volume.begin(), ValueEvent{0, gmGainStream(GM_DEFAULT_VOLUME, 127)});
                auto& reverb = ch.controllers[GM_REVERB_STREAM - 1];
                reverb.insert(reverb.begin(), ValueEvent{0, GM_DEFAULT_REVERB});
            }
        }
        // Each counter gives at most one warning, and only when it is above zero.
        auto warn = [&](int count, const std::string& what) {
            if (count > 0)
                song_.warnings.push_back(name + ": " + std::to_string(count) + " " + what);
        };
        warn(bends_, "pitch bends are stored but not heard (the synthesizer has no pitch bend)");
        warn(clippedBends_,
             "pitch bends beyond 3.97 semitones held there (the furthest the bank's patches bend)");
        int dropped = 0;
        std::string numbers;
        // droppedControllers_ is a std::map, so the numbers come out in rising order, e.g. "10
        // (pan), 74".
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
    void meta(const MidiRawEvent& e) {
        // Any meta event other than tempo (0x51) is read as a time signature.
        if (e.data1 == 0x51) {
            timing_.current.microsPerQuarter = e.tempo;
        } else {
            timing_.current.numerator = e.sig[0];
            // sig[1] is a power of two: 3 gives 8, and above 7 the denominator would pass 128 and
            // overflow uint8_t; the numerator and third value are still taken.
            if (e.sig[1] > 7) {
                ++badSignatures_;
            } else {
                timing_.current.denominator = static_cast<uint8_t>(1 << e.sig[1]);
            }
            timing_.current.third = e.sig[2];
        }
        // Applied even when the denominator was refused, so that tick's entry repeats the previous
        // denominator.
        timing_.apply(e.tick);
    }

    static void release(ChannelEvents& ch, ChannelState& s, uint32_t t, uint8_t note) {
        // A velocity-0 note is how the notes list records a release.
        ch.notes.push_back({t, note, 0});
        if (s.sounding[note] > 0) --s.sounding[note];
    }

    void noteOff(ChannelEvents& ch, ChannelState& s, uint32_t t, uint8_t note) {
        // With the pedal down, a release waits only while some sounding note of that key is not
        // yet held; one beyond that is written at once.
        if (s.pedal && s.sounding[note] > s.held[note]) {
            ++s.held[note];
        } else {
            release(ch, s, t, note);
        }
    }

    static void pedalUp(ChannelEvents& ch, ChannelState& s, uint32_t t) {
        s.pedal = false;
        for (int k = 0; k < 128; ++k) {
            // Each held count becomes one release at t.
            for (; s.held[k] > 0; --s.held[k]) release(ch, s, t, static_cast<uint8_t>(k));
        }
    }

    // Ignores the pedal: every sounding note, held ones included, is released, while the pedal
    // stays as it was.
    static void allNotesOff(ChannelEvents& ch, ChannelState& s, uint32_t t) {
        s.held.fill(0);
        // Releasing decrements sounding, which ends the loop.
        for (int k = 0; k < 128; ++k) {
            while (s.sounding[k] > 0) release(ch, s, t, static_cast<uint8_t>(k));
        }
    }

    static void stream(ChannelEvents& ch, int number, uint32_t t, int value) {
        // Stream numbers start at 1, hence number - 1; values are clamped to 0..127.
        ch.controllers[number - 1].push_back({t, static_cast<uint8_t>(std::clamp(value, 0, 127))});
    }

    static void setPan(ChannelEvents& ch, uint32_t t, uint8_t pan) {
        // Pan splits into two one-sided streams: pan 0 gives left 128, clamped to 127, and right
        // 0; pan 96 gives left 0 and right 64; the centre, 64, gives 0 on both.
        stream(ch, GM_PAN_LEFT_STREAM, t, pan < 64 ? (64 - pan) * 2 : 0);
        stream(ch, GM_PAN_RIGHT_STREAM, t, pan > 64 ? (pan - 64) * 2 : 0);
    }

    static void sendModulation(ChannelEvents& ch, const ChannelState& s, uint32_t t) {
        stream(ch, GM_MOD_WHEEL_STREAM, t, std::max(s.modWheel, s.pressure));
    }

    static void sendGain(ChannelEvents& ch, const ChannelState& s, uint32_t t) {
        stream(ch, GM_VOLUME_STREAM, t, gmGainStream(s.volume, s.expression));
    }

    // Only the half that changed is written; bendSent then records what the streams hold.
    void sendBend(ChannelEvents& ch, ChannelState& s, uint32_t t) {
        const BendStreams b = s.bend.streams();
        if (b.clipped) ++clippedBends_;
        if (b.up != s.bendSent.up) stream(ch, GM_BEND_UP_STREAM, t, b.up);
        if (b.down != s.bendSent.down) stream(ch, GM_BEND_DOWN_STREAM, t, b.down);
        s.bendSent = b;
    }

    // A program change zeroes controllers 1 to 6 in the engine; send again what differs.
    static void restoreGm(ChannelEvents& ch, const ChannelState& s, uint32_t t) {
        // Only values away from their neutral defaults are written again.
        if (s.modWheel != 0 || s.pressure != 0) sendModulation(ch, s, t);
        if (s.reverb != 0) stream(ch, GM_REVERB_STREAM, t, s.reverb);
        if (s.pan != 64) setPan(ch, t, s.pan);
        if (s.bendSent.up != 0) stream(ch, GM_BEND_UP_STREAM, t, s.bendSent.up);
        if (s.bendSent.down != 0) stream(ch, GM_BEND_DOWN_STREAM, t, s.bendSent.down);
    }

    void controller(ChannelEvents& ch, ChannelState& s, uint32_t t, uint8_t number, uint8_t v) {
        // Without General MIDI mode a mapped controller goes straight to its stream and returns
        // first, even a pedal or all-notes-off number if the mapping names one.
        if (!map_.gmControllers && map_.controller[number] != 0) {
            stream(ch, map_.controller[number], t, v);
            return;
        }
        if (number == SUSTAIN_PEDAL) {
            if (v >= 64) {
                s.pedal = true;
            } else {
                pedalUp(ch, s, t);
            }
            return;
        }
        // Controllers 120 and 123 to 127 end every note; 121 and 122 do not.
        if (number == ALL_SOUND_OFF || number >= ALL_NOTES_OFF) {
            allNotesOff(ch, s, t);
            return;
        }
        if (map_.gmControllers) {
            // When the bend state takes the controller, the bend streams are updated and nothing
            // else happens.
            if (s.bend.controller(number, v)) {
                sendBend(ch, s, t);
                return;
            }
            switch (number) {
                case 1:
                    s.modWheel = v;
                    sendModulation(ch, s, t);
                    return;
                case 7:
                    s.volume = v;
                    sendGain(ch, s, t);
                    return;
                case REVERB_SEND:
                    s.reverb = v;
                    stream(ch, GM_REVERB_STREAM, t, v);
                    return;
                case 10:
                    s.pan = v;
                    setPan(ch, t, v);
                    return;
                case 11:
                    s.expression = v;
                    sendGain(ch, s, t);
                    return;
                case RESET_CONTROLLERS:
                    // Volume, pan and the effect sends stay, as General MIDI asks.
                    pedalUp(ch, s, t);
                    // The wheel stream is zeroed only if it was non-zero.
                    if (s.modWheel != 0 || s.pressure != 0) stream(ch, GM_MOD_WHEEL_STREAM, t, 0);
                    if (s.expression != 127) {
                        s.expression = 127;
                        sendGain(ch, s, t);
                    }
                    s.modWheel = 0;
                    s.pressure = 0;
                    s.bend.reset();
                    // After the reset sendBend writes only the halves that were not already zero.
                    sendBend(ch, s, t);
                    return;
                default:
                    break;
            }
        } else if (number == RESET_CONTROLLERS) {
            // Without General MIDI mode a reset still lets go of pedal-held notes.
            pedalUp(ch, s, t);
            return;
        }
        // Everything not handled above is counted by number for finish's warning.
        ++droppedControllers_[number];
    }

    MidiSong& song_;
    const MidiMapping& map_;
    TimingBuilder timing_;
    std::array<ChannelState, 16> state_{};
    std::map<int, int> droppedControllers_;
    int bends_ = 0, clippedBends_ = 0, aftertouch_ = 0, unmapped_ = 0, otherPort_ = 0,
        badSignatures_ = 0;
};

}  // namespace

// Entry 0 stays 0, left out, as stream numbers start at 1.
MidiMapping::MidiMapping() {
    for (int c = 0; c < 16; ++c) channel[c] = c;
    controller.fill(0);
    for (int c = 1; c <= 7; ++c) controller[c] = c;
}

MidiSong importMidiBytes(const std::vector<uint8_t>& bytes, const std::string& name,
                         const MidiMapping& mapping) {
    std::vector<uint8_t> repaired = bytes;
    int shortMetas = 0;
    // Short meta events are repaired and counted before reading; a structural fault stops with
    // name.
    const std::string fault = repairMidiBytes(repaired, shortMetas);
    if (!fault.empty()) failAt(name, 0, fault);
    const MidiFileEvents file = readMidiEvents(repaired);
    if (!file.error.empty()) failAt(name, 0, "not a readable MIDI file: " + file.error);

    MidiSong song;
    song.ticksPerQuarter = static_cast<uint32_t>(file.division);
    Importer importer(song, mapping);
    for (const MidiRawEvent& e : file.events) importer.event(e);
    // The last event's tick, or 0 with no events, is where pedal-held notes end.
    importer.finish(file.events.empty() ? 0 : file.events.back().tick, name, file.systemExclusive);
    if (shortMetas > 0) {
        song.warnings.push_back(name + ": " + std::to_string(shortMetas) +
                                " meta events too short for their kind left out");
    }
    return song;
}

MidiSong importMidi(const std::string& path, const MidiMapping& mapping) {
    // Errors reading the file name path, as those of the import do.
    return importMidiBytes(readWholeFile(path, MAX_MIDI_BYTES), path, mapping);
}

}  // namespace kestrune

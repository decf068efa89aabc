// The MIDI reader where no portSMF can be had (Debian packages none for mingw-w64): the
// library-free parser, which reads every file as portSMF does.
#include "songsrc/midi_reader.h"

#include "songsrc/midi_parser.h"

namespace kestrune {

MidiFileEvents readMidiEvents(const std::vector<uint8_t>& bytes) {
    return parseMidiEvents(bytes);
}

}  // namespace kestrune

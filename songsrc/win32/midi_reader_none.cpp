// The MIDI reader where no portSMF can be had (Debian packages none for mingw-w64): every file is
// refused with a reason, which the importer reports as the file's error.
#include "songsrc/midi_reader.h"

namespace kestrune {

MidiFileEvents readMidiEvents(const std::vector<uint8_t>&) {
    MidiFileEvents file;
    file.error = "this build reads no MIDI files (it was made without portSMF)";
    return file;
}

}  // namespace kestrune

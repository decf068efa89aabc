// Structural check of a Standard MIDI File before its events are read.
#include <algorithm>
#include <cstddef>
#include <utility>

#include "songsrc/midi_import.h"
#include "songsrc/midi_walk.h"

namespace kestrune {

namespace {

// With a repair copy, meta events too short for their type become empty text events, which the
// reader passes over instead of reading bytes that are not there. Chunks of other kinds than
// tracks are noted for removal: portSMF expects track after track and refuses the file otherwise,
// where the format has readers skip them.
class Repair final : public MidiWalkVisitor {
  public:
    explicit Repair(std::vector<uint8_t>* repair) : repair_(repair) {}
    int repairs = 0;
    std::vector<std::pair<size_t, size_t>> foreignChunks;  // offset and size, in file order

    void header(int, int, int) override {}
    void chunk(size_t at, uint32_t length, bool track) override {
        if (repair_ != nullptr && !track) foreignChunks.emplace_back(at, size_t{8} + length);
    }
    void event(const MidiTrackEvent& e) override {
        if (repair_ == nullptr || e.status != 0xFF || e.length >= metaMinimum(e.metaType)) return;
        (*repair_)[e.at + 1] = 0x01;  // the type byte follows the status byte
        ++repairs;
    }

  private:
    std::vector<uint8_t>* repair_;
};

}  // namespace

std::string checkMidiBytes(const std::vector<uint8_t>& bytes) {
    Repair none(nullptr);
    return walkMidi(bytes, none);
}

std::string repairMidiBytes(std::vector<uint8_t>& bytes, int& repaired) {
    const std::vector<uint8_t> original = bytes;
    Repair repair(&bytes);
    const std::string fault = walkMidi(original, repair);
    repaired = repair.repairs;
    if (!fault.empty() || repair.foreignChunks.empty()) return fault;
    // One pass, however many chunks go.
    size_t to = repair.foreignChunks.front().first;
    for (size_t i = 0; i < repair.foreignChunks.size(); ++i) {
        const size_t from = repair.foreignChunks[i].first + repair.foreignChunks[i].second;
        const size_t until =
            i + 1 < repair.foreignChunks.size() ? repair.foreignChunks[i + 1].first : bytes.size();
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  bytes.begin() + static_cast<std::ptrdiff_t>(until),
                  bytes.begin() + static_cast<std::ptrdiff_t>(to));
        to += until - from;
    }
    bytes.resize(to);
    return fault;
}

}  // namespace kestrune

// The instrument's bank: a patch for every program, the song-wide settings and the speech texts,
// laid out so the engine reads it in place and the audio thread edits it without allocating.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kestrune/engine_limits.h"
#include "plugin/port_layout.h"
#include "song/song_image.h"
#include "songsrc/gm_arrange.h"
#include "songsrc/gm_pitch_bend.h"
#include "synth/core/patch.h"

namespace kestrune::plugin {

inline constexpr int MAX_MOD_ENTRIES = 255;
inline constexpr size_t PATCH_SLOT_BYTES =
    PATCH_HEADER_BYTES + Patch::MOD_ENTRY_BYTES * MAX_MOD_ENTRIES;
inline constexpr size_t PATCH_TABLE_BYTES = 4 * PROGRAM_COUNT;
inline constexpr size_t SPEECH_CHAR_BYTES = MAX_SPEECH_BLOCK_SIZE + 1;
inline constexpr size_t BANK_PATH_BYTES = 4096;
inline constexpr size_t PROGRAM_NAME_BYTES = 64;

// Plain bytes only, so a copy is a snapshot. Writers that may race with a concurrent reader (the
// audio thread while the host saves state) go through the member functions, which store each byte
// atomically.
struct Bank {
    // A PatchMap with an entry for every program. A program of its own points at its slot; any
    // other program points at the lowest program that has one, as a song built from the bank
    // would give it a copy of that patch.
    // After the programs' slots, the built-in drum kits, which live play lends program numbers.
    uint8_t patchMap[PATCH_TABLE_BYTES + (PROGRAM_COUNT + DRUM_GROUPS) * PATCH_SLOT_BYTES];
    uint8_t present[PROGRAM_COUNT];
    uint8_t lentToKit[PROGRAM_COUNT];  // drum group + 1 whose kit the program plays, or 0
    uint8_t globals[GLOBAL_PARAM_COUNT];
    uint32_t speechCount;  // 0: no texts, every slot speaks the default text
    uint32_t speechOffset[SONG_TEXT_SLOTS];
    char speechChars[SPEECH_CHAR_BYTES];
    char path[BANK_PATH_BYTES];  // the file it came from, empty for the built-in bank
    char names[PROGRAM_COUNT][PROGRAM_NAME_BYTES];  // from the source's name lines; may be empty
    // Built on the built-in General MIDI bank (bank = "gm"): songs made from it, and live play,
    // take MIDI the General MIDI way (controllers, volume from 100, drums split into kits).
    uint8_t generalMidi;
    // The step of the bend entries of its patches and kits while live play has widened it for a
    // bend range beyond the bank's own reach (see gm_pitch_bend.h); 0 while they have the bank's.
    uint8_t liveBendStep;

    uint8_t* slot(int program) { return patchMap + PATCH_TABLE_BYTES + program * PATCH_SLOT_BYTES; }
    const uint8_t* slot(int program) const {
        return patchMap + PATCH_TABLE_BYTES + program * PATCH_SLOT_BYTES;
    }
    // The patch a program plays (its own or the one it falls back to).
    const uint8_t* patch(int program) const { return patchMap + readU32(patchMap + 4 * program); }
    int lowestPresent() const;
    const char* speechText(uint32_t k) const { return speechChars + speechOffset[k]; }

    // Points every program without a patch of its own at the lowest program that has one, and
    // every program lent to a kit at the kit.
    void relink();
    // Lends a program to a drum group's kit (group -1 takes it back); audio thread only.
    void lendToKit(int program, int group);
    // Sets byte `index` (0 to 88, 88 the polyphony) of a program's patch, giving the program a
    // patch of its own first. Returns false if nothing changed.
    bool setPatchByte(int program, int index, uint8_t value);
    bool setGlobal(int index, uint8_t value);
    int bendStep() const { return liveBendStep == 0 ? BEND_STEP_DEFAULT : liveBendStep; }
    // Moves the bend entries of every patch and kit to `step`.
    void setBendStep(int step);
    // Fills the engine's 256 speech text slots the way a song image does.
    void speechSlots(const char* slots[SONG_TEXT_SLOTS]) const;
};

// A zero-filled bank on the heap (it is too large for a stack).
std::unique_ptr<Bank> newBank();

// The parameter table's defaults as one patch on program 0, with the default song-wide settings.
std::unique_ptr<Bank> neutralBank();

// The bank a new instance starts with.
std::unique_ptr<Bank> defaultBank();

// Copies `from` while the audio thread may edit it; `sequence` is odd while an edit is under way.
void snapshotBank(const Bank& from, const std::atomic<uint32_t>& sequence, Bank& to);

// Byte stores that a concurrent snapshot may read.
inline void storeByte(uint8_t& to, uint8_t value) {
    std::atomic_ref<uint8_t>(to).store(value, std::memory_order_relaxed);
}
void storeBytes(uint8_t* to, const uint8_t* from, size_t count);

}  // namespace kestrune::plugin

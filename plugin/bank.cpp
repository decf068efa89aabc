// The instrument's bank: program fallback, byte edits and lock-free snapshots.
#include "plugin/bank.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include "plugin/bank_file.h"
#include "songsrc/song_compiler.h"
#include "synth/core/patch.h"

namespace kestrune::plugin {

namespace {

// Each byte goes out little-endian through storeByte, so a concurrent snapshot never reads a torn
// byte.
void storeU32(uint8_t* to, uint32_t value) {
    for (int i = 0; i < 4; ++i) storeByte(to[i], static_cast<uint8_t>(value >> (8 * i)));
}

// The offset is counted from the start of patchMap, after the 4-byte-per-program table. Program
// numbers from PROGRAM_COUNT upward reach the drum kit slots.
uint32_t slotOffset(int program) {
    return static_cast<uint32_t>(PATCH_TABLE_BYTES + program * PATCH_SLOT_BYTES);
}

}  // namespace

void storeBytes(uint8_t* to, const uint8_t* from, size_t count) {
    for (size_t i = 0; i < count; ++i) storeByte(to[i], from[i]);
}

// Returns 0 when no program is present, so the fallback then points at slot 0.
int Bank::lowestPresent() const {
    for (int p = 0; p < PROGRAM_COUNT; ++p) {
        if (present[p] != 0) return p;
    }
    return 0;
}

void Bank::relink() {
    // The fallback is computed once for all programs; a lend to a kit overrides both own and
    // fallback slots.
    const uint32_t fallback = slotOffset(lowestPresent());
    for (int p = 0; p < PROGRAM_COUNT; ++p) {
        uint32_t offset = present[p] != 0 ? slotOffset(p) : fallback;
        // lentToKit holds group + 1, so a value of 1 maps to slot PROGRAM_COUNT.
        if (lentToKit[p] != 0) offset = slotOffset(PROGRAM_COUNT + lentToKit[p] - 1);
        // Only entries that differ are stored.
        if (readU32(patchMap + 4 * p) != offset) storeU32(patchMap + 4 * p, offset);
    }
}

void Bank::lendToKit(int program, int group) {
    // Group -1 stores 0, which relink reads as not lent.
    storeByte(lentToKit[program], static_cast<uint8_t>(group + 1));
    relink();
}

bool Bank::setPatchByte(int program, int index, uint8_t value) {
    // A program without its own slot compares against the patch it falls back to first. An edit
    // that changes nothing returns false without giving it a slot.
    if (present[program] == 0) {
        if (patch(program)[index] == value) return false;
        const uint8_t* from = patch(program);
        // Only the header and the source's used mod entries are copied, not the whole slot.
        const size_t length = PATCH_HEADER_BYTES + Patch::MOD_ENTRY_BYTES * from[Patch::MOD_COUNT];
        storeBytes(slot(program), from, length);
        storeByte(present[program], 1);
        // Relinking after marking the program present points its map entry at its own slot.
        relink();
    }
    if (slot(program)[index] == value) return false;
    storeByte(slot(program)[index], value);
    return true;
}

void Bank::setBendStep(int step) {
    const int from = bendStep();
    if (step == from) return;
    for (int p = 0; p < PROGRAM_COUNT + DRUM_GROUPS; ++p) {
        // Programs without a slot of their own play another program's patch.
        if (p < PROGRAM_COUNT && present[p] == 0) continue;
        uint8_t* patch = slot(p);
        for (int i = 0; i < patch[Patch::MOD_COUNT]; ++i) {
            uint8_t* entry = patch + Patch::MOD_ENTRIES + Patch::MOD_ENTRY_BYTES * i;
            // The new amount is derived from the old step and the new one.
            const uint8_t amount = bendAmountAt(entry, from, step);
            if (amount != entry[1]) storeByte(entry[1], amount);
        }
    }
    // The default step is stored as 0, so bendStep() reads it back as BEND_STEP_DEFAULT.
    storeByte(liveBendStep, static_cast<uint8_t>(step == BEND_STEP_DEFAULT ? 0 : step));
}

bool Bank::setGlobal(int index, uint8_t value) {
    if (globals[index] == value) return false;
    storeByte(globals[index], value);
    return true;
}

void Bank::speechSlots(const char* slots[SONG_TEXT_SLOTS]) const {
    for (uint32_t k = 0; k < SONG_TEXT_SLOTS; ++k) {
        if (speechCount == 0) {
            slots[k] = DEFAULT_SPEECH_TEXT;
        } else {
            // With texts present, slots past speechCount are null.
            slots[k] = k < speechCount ? speechText(k) : nullptr;
        }
    }
}

std::unique_ptr<Bank> newBank() {
    auto bank = std::make_unique<Bank>();
    std::memset(static_cast<void*>(bank.get()), 0, sizeof(Bank));
    // Built once and shared by every new bank; on failure the kits are empty vectors, so their
    // slots stay zero.
    static const std::array<std::vector<uint8_t>, DRUM_GROUPS> kits = [] {
        // Should the built-in bank ever fail to compile, live drums play silent kits.
        try {
            return gmDrumKits();
        } catch (const std::exception&) {
            return std::array<std::vector<uint8_t>, DRUM_GROUPS>{};
        }
    }();
    for (int g = 0; g < DRUM_GROUPS; ++g) {
        // A kit longer than a slot is truncated to PATCH_SLOT_BYTES.
        const size_t length = std::min(kits[g].size(), PATCH_SLOT_BYTES);
        if (length > 0) std::memcpy(bank->slot(PROGRAM_COUNT + g), kits[g].data(), length);
    }
    return bank;
}

std::unique_ptr<Bank> neutralBank() {
    std::unique_ptr<Bank> bank = newBank();
    uint8_t* patch = bank->slot(0);
    for (int i = 0; i < Patch::PARAM_BYTES; ++i) patch[i] = patchParams()[i].defaultValue;
    patch[Patch::POLYPHONY] = DEFAULT_POLYPHONY;
    patch[Patch::MOD_COUNT] = 0;
    // With only program 0 present, relink points every program at slot 0.
    bank->present[0] = 1;
    for (int i = 0; i < GLOBAL_PARAM_COUNT; ++i) bank->globals[i] = globalParams()[i].defaultValue;
    bank->relink();
    return bank;
}

std::unique_ptr<Bank> defaultBank() {
    // The built-in General MIDI bank; should it ever fail to compile, the neutral patch plays.
    try {
        std::vector<std::string> warnings;
        return bankFromSource("[song]\nbank = \"gm\"\n", "the General MIDI bank", warnings);
    } catch (const std::exception&) {
        return neutralBank();
    }
}

void snapshotBank(const Bank& from, const std::atomic<uint32_t>& sequence, Bank& to) {
    const auto* src = reinterpret_cast<const uint8_t*>(&from);
    auto* dst = reinterpret_cast<uint8_t*>(&to);
    for (;;) {
        // An odd sequence means an edit is under way, so the loop spins until it is even.
        const uint32_t before = sequence.load(std::memory_order_acquire);
        if ((before & 1u) == 0) {
            for (size_t i = 0; i < sizeof(Bank); ++i) {
                dst[i] = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(src[i]))
                             .load(std::memory_order_relaxed);
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            // The copy is kept only if no edit began in between. For example, with before = 4, if
            // a writer moves the sequence to 5 and then 6, the recheck sees 6 and copies again.
            if (sequence.load(std::memory_order_relaxed) == before) return;
        }
    }
}

}  // namespace kestrune::plugin

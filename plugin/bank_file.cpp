// Banks from song images and song sources.
#include "plugin/bank_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "plugin/bank_names.h"
#include "songsrc/file_io.h"
#include "songsrc/param_table.h"
#include "songsrc/song_compiler.h"
#include "songsrc/song_error.h"
#include "synth/core/patch.h"

namespace kestrune::plugin {

namespace {

// Byte limit passed to readWholeFile for both source and image files: 64 shifted left by 20, which
// is 64 MiB.
constexpr size_t MAX_BANK_FILE_BYTES = 64u << 20;

// Only when the clamp changes the value is a warning added, with the old value, the range and the
// new value. For example, 200 with a range of 0 to 127 returns 127 and warns "what = 200 is
// outside 0 to 127, set to 127".
uint8_t clamped(uint8_t value, uint8_t lo, uint8_t hi, const std::string& what,
                std::vector<std::string>& warnings) {
    const uint8_t v = std::clamp(value, lo, hi);
    if (v != value) {
        warnings.push_back(what + " = " + std::to_string(value) + " is outside " +
                           std::to_string(lo) + " to " + std::to_string(hi) + ", set to " +
                           std::to_string(v));
    }
    return v;
}

// Copies program p's patch from `from` into its slot, clamped to what a source can hold.
void copyPatch(const uint8_t* from, int program, Bank& bank, const std::string& name,
               std::vector<std::string>& warnings) {
    uint8_t* to = bank.slot(program);
    const std::string where = name + ": program " + std::to_string(program) + " ";
    // Each parameter byte is clamped to 0..maxValue from its patchParams entry. Polyphony is then
    // clamped on its own to 1..MAX_POLYPHONY, so a stored 0 becomes 1.
    for (int i = 0; i < Patch::PARAM_BYTES; ++i) {
        const ParamInfo& p = patchParams()[i];
        to[i] = clamped(from[i], 0, p.maxValue, where + p.name, warnings);
    }
    to[Patch::POLYPHONY] =
        clamped(from[Patch::POLYPHONY], 1, MAX_POLYPHONY, where + "polyphony", warnings);
    // kept counts only the entries written, so a dropped entry leaves no gap. If entry 1 of three
    // is dropped, entry 2 lands in slot 1 and MOD_COUNT becomes 2 rather than the image's 3.
    int kept = 0;
    for (int m = 0; m < from[Patch::MOD_COUNT]; ++m) {
        const ModEntry e = Patch{from}.mod(m);
        if (e.destination >= Patch::PARAM_BYTES) {
            // Such an entry changes nothing, and a source has no name for its destination.
            warnings.push_back(where + "modulation entry " + std::to_string(m) +
                               " has no destination and is left out");
            continue;
        }
        uint8_t* out = to + Patch::MOD_ENTRIES + Patch::MOD_ENTRY_BYTES * kept++;
        // Every source from the note's on reads the note.
        out[0] = std::min<uint8_t>(e.source, MOD_SOURCE_COUNT - 1);
        // The source byte is capped without a warning, but the amount warns. The destination is
        // copied as it stands because the check above kept it below PARAM_BYTES.
        out[1] = clamped(e.amount, 0, 127, where + "modulation amount", warnings);
        out[2] = e.destination;
    }
    to[Patch::MOD_COUNT] = static_cast<uint8_t>(kept);
    // Marks the slot as holding a patch. bankFromCompiled may clear this again, and bankToSource
    // writes only marked programs.
    bank.present[program] = 1;
}

// The PatchMap block opens with one 4-byte offset per program, and reading stops at PROGRAM_COUNT
// or where the table ends. For example, a first offset of 12 sets tableEnd to 12, so programs 0 to
// 2 are read and program 3 fails the 16 <= 12 test. An offset pointing back into the table read so
// far also ends it, and later programs get no patch.
void readPatches(const ImageLayout& l, Bank& bank, const std::string& name,
                 std::vector<std::string>& warnings) {
    // The table's length is not stored: it ends where the first patch begins.
    uint64_t tableEnd = l.patchMapSize;
    int program = 0;
    for (; program < PROGRAM_COUNT && 4ull * (program + 1) <= tableEnd; ++program) {
        const uint32_t offset = readU32(l.patchMap + 4 * program);
        if (offset < 4ull * (program + 1)) break;
        // The header is checked first, then the modulation entries it counts. Both checks come
        // before copyPatch reads any byte of the patch.
        if (offset + uint64_t{PATCH_HEADER_BYTES} > l.patchMapSize) {
            failAt(name, 0,
                   "the patch of program " + std::to_string(program) +
                       " lies outside the PatchMap block");
        }
        const uint8_t* patch = l.patchMap + offset;
        if (offset + uint64_t{PATCH_HEADER_BYTES} +
                Patch::MOD_ENTRY_BYTES * patch[Patch::MOD_COUNT] >
            l.patchMapSize) {
            failAt(name, 0,
                   "the modulation entries of program " + std::to_string(program) +
                       " run past the PatchMap block");
        }
        tableEnd = std::min<uint64_t>(tableEnd, offset);
        copyPatch(patch, program, bank, name, warnings);
    }
    // Happens when the block is too short for one offset, or when the first offset points inside
    // the table.
    if (program == 0) failAt(name, 0, "the image holds no patch");
}

void readSpeech(const ImageLayout& l, Bank& bank, const std::string& name) {
    // A missing block, or one larger than a bank can hold, leaves the bank with no speech and
    // raises no error.
    if (l.speechBlockSize == 0 || l.speechBlockSize > MAX_SPEECH_BLOCK_SIZE) return;
    const uint32_t count = readU32(l.speechBlock);
    // An image may point many offsets at one text; the bank holds each text apart, as a saved
    // source will, so the total is bounded here by what a song's speech block can hold (which
    // also fits speechChars).
    static_assert(MAX_SPEECH_BLOCK_SIZE < SPEECH_CHAR_BYTES);
    size_t used = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const char* text = l.speechTexts[k];
        const size_t length = std::strlen(text);
        for (size_t i = 0; i < length; ++i) {
            // Bytes above 0x7E are rejected whether char is signed or not, because signed high
            // bytes fall below 0x20.
            if (text[i] < 0x20 || text[i] > 0x7E) {
                failAt(name, 0,
                       "speech text " + std::to_string(k) +
                           " holds characters other than printable ASCII");
            }
        }
        // The size the block would need once stored apart: the 4-byte count, 4 bytes per offset,
        // the texts so far, and this text with its NUL. With count 2 and a first text "hi", this
        // gives 4 + 8 + 0 + 2 + 1 = 15.
        const size_t blockBytes = 4 + 4 * size_t{count} + used + length + 1;
        if (blockBytes > MAX_SPEECH_BLOCK_SIZE) {
            failAt(name, 0,
                   "speech texts 0 to " + std::to_string(k) + " need " +
                       std::to_string(blockBytes) + " bytes once stored apart, more than the " +
                       std::to_string(MAX_SPEECH_BLOCK_SIZE) + " a bank holds");
        }
        // Texts are packed end to end, each with its NUL. Offsets index speechChars, which the
        // static_assert shows is large enough for any total that passed the check.
        bank.speechOffset[k] = static_cast<uint32_t>(used);
        std::memcpy(bank.speechChars + used, text, length + 1);
        used += length + 1;
    }
    bank.speechCount = count;
}

// A compiled source's image holds a copy of the lowest patch for each program without one; those
// programs go back to following it, so that they follow its edits and a saved bank stays as it was.
std::unique_ptr<Bank> bankFromCompiled(const CompiledSong& song, const std::string& name,
                                       std::vector<std::string>& warnings) {
    // Clamping and its warnings all happen here, before the copied patches are dropped.
    std::unique_ptr<Bank> bank =
        bankFromImage(song.image.data(), song.image.size(), name, warnings);
    std::array<bool, PROGRAM_COUNT> own{};
    for (const int p : song.ownPatches) {
        // Entries of ownPatches outside 0..PROGRAM_COUNT-1 are ignored.
        if (p >= 0 && p < PROGRAM_COUNT) own[p] = true;
    }
    for (int p = 0; p < PROGRAM_COUNT; ++p) {
        if (bank->present[p] == 0 || own[p]) continue;
        bank->present[p] = 0;
        // The slot is zeroed as well as unmarked, and relink runs only after every slot has been
        // settled.
        std::memset(bank->slot(p), 0, PATCH_SLOT_BYTES);
    }
    bank->relink();
    return bank;
}

void setPath(Bank& bank, const std::string& path) {
    // Cut to BANK_PATH_BYTES - 1 bytes, so the stored path always ends in a NUL.
    const size_t n = std::min(path.size(), BANK_PATH_BYTES - 1);
    std::memcpy(bank.path, path.data(), n);
    bank.path[n] = '\0';
}

}  // namespace

std::unique_ptr<Bank> bankFromImage(const uint8_t* image, size_t length, const std::string& name,
                                    std::vector<std::string>& warnings) {
    ImageLayout layout;
    ImageError error;
    // On failure, the parser's error is described into a 512-byte buffer and becomes the reason
    // for the thrown error.
    if (!parseImage(image, length, layout, &error)) {
        char reason[512];
        describeImageError(error, reason, sizeof reason);
        failAt(name, 0, reason);
    }
    std::unique_ptr<Bank> bank = newBank();
    readPatches(layout, *bank, name, warnings);
    for (int i = 0; i < GLOBAL_PARAM_COUNT; ++i) {
        const ParamInfo& p = globalParams()[i];
        // A shorter block plays as if zero-padded.
        const uint8_t v = static_cast<uint32_t>(i) < layout.globalParamsSize
                              ? layout.globalParams[i]
                              : uint8_t{0};
        // Each warning names the bank and the parameter, as "name: parameter".
        bank->globals[i] = clamped(v, 0, p.maxValue, name + ": " + p.name, warnings);
    }
    // Speech is read last, and relink runs only once the patches, globals and speech texts are in
    // place.
    readSpeech(layout, *bank, name);
    bank->relink();
    return bank;
}

std::unique_ptr<Bank> loadBankFile(const std::string& path, std::vector<std::string>& warnings) {
    std::unique_ptr<Bank> bank;
    // The test is case-sensitive on the last five characters, so a path shorter than five
    // characters is read as an image.
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".toml") == 0) {
        // Compiler warnings come first in the list, then the clamp warnings from building the
        // bank.
        CompiledSong song = compileSongFile(path);
        warnings.insert(warnings.end(), song.warnings.begin(), song.warnings.end());
        bank = bankFromCompiled(song, path, warnings);
        // The source is read a second time as raw text, only for the program names.
        // readProgramNames ignores text that does not parse.
        const std::vector<uint8_t> text = readWholeFile(path, MAX_BANK_FILE_BYTES);
        readProgramNames(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                         *bank);
    } else {
        const std::vector<uint8_t> bytes = readWholeFile(path, MAX_BANK_FILE_BYTES);
        bank = bankFromImage(bytes.data(), bytes.size(), path, warnings);
    }
    // Only files loaded here record a path; bankFromSource leaves the bank's path as newBank made
    // it.
    setPath(*bank, path);
    return bank;
}

std::unique_ptr<Bank> bankFromSource(std::string_view text, const std::string& name,
                                     std::vector<std::string>& warnings) {
    CompiledSong song = compileBankText(text, name);
    warnings.insert(warnings.end(), song.warnings.begin(), song.warnings.end());
    // Names are read after the copied patches are dropped, so each program's name comes from the
    // source text alone.
    std::unique_ptr<Bank> bank = bankFromCompiled(song, name, warnings);
    readProgramNames(text, *bank);
    return bank;
}

}  // namespace kestrune::plugin

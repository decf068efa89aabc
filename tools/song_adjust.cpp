// Listening adjustments made to a copy of a song image: transposition and tempo.
#include "tools/song_adjust.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "song/song_image.h"
#include "songsrc/song_builder.h"
#include "songsrc/song_error.h"
#include "songsrc/song_info.h"

namespace kestrune {

namespace {

// Index of transpose among a patch's bytes; 64 plays a note as it is written.
constexpr size_t TRANSPOSE_BYTE = 1;
constexpr int MAX_TRANSPOSE_BYTE = 127;
// The sequencer's tempo when a song has no tempo of its own (120 per minute).
constexpr uint32_t DEFAULT_MICROS_PER_QUARTER = 500000;

void writeU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void transpose(uint8_t* patchMap, uint32_t size, int semitones, const std::string& name,
               const std::set<int>& kits) {
    // Programs may share a patch; each patch moves once, and one that a pitched program plays
    // moves even when a kit shares it.
    std::set<uint32_t> pitched;
    const uint32_t entries = patchEntryCount(patchMap, size);
    for (uint32_t program = 0; program < entries; ++program) {
        if (kits.count(static_cast<int>(program)) == 0)
            pitched.insert(readU32(patchMap + 4 * program));
    }
    std::set<uint32_t> done;
    for (uint32_t entry = 0; entry < 4 * entries; entry += 4) {
        const uint32_t offset = readU32(patchMap + entry);
        if (offset == 0 || pitched.count(offset) == 0 || !done.insert(offset).second) continue;
        if (static_cast<uint64_t>(offset) + TRANSPOSE_BYTE >= size) continue;
        const int moved = patchMap[offset + TRANSPOSE_BYTE] + semitones;
        if (moved < 0 || moved > MAX_TRANSPOSE_BYTE) {
            failAt(name, 0,
                   "program " + std::to_string(entry / 4) + " cannot be transposed by " +
                       std::to_string(semitones) + " semitones: its transpose would be " +
                       std::to_string(moved) + ", outside 0 to 127");
        }
        patchMap[offset + TRANSPOSE_BYTE] = static_cast<uint8_t>(moved);
    }
}

uint32_t scaledTempo(uint32_t micros, double percent) {
    const double scaled = std::round(static_cast<double>(micros) * 100.0 / percent);
    return static_cast<uint32_t>(std::clamp(scaled, 1.0, static_cast<double>(UINT32_MAX)));
}

}  // namespace

std::vector<uint8_t> adjustSong(std::span<const uint8_t> image, const std::string& name,
                                const SongAdjustment& a, const KitPrograms& kits) {
    std::vector<uint8_t> out(image.begin(), image.end());
    ImageLayout l{};
    ImageError error{};
    if (!parseImage(out.data(), out.size(), l, &error)) {
        char reason[512];
        describeImageError(error, reason, sizeof reason);
        failAt(name, 0, std::string("not a valid song image: ") + reason);
    }
    if (a.semitones != 0) {
        std::set<int> kitSet;
        for (const auto& [program, group] : kits) kitSet.insert(program);
        for (const auto& [program, group] : bankKitPrograms(out)) kitSet.insert(program);
        const auto at = static_cast<size_t>(l.patchMap - out.data());
        transpose(out.data() + at, l.patchMapSize, a.semitones, name, kitSet);
    }
    if (a.tempoPercent != 100.0) {
        if (l.timingCount == 0) {
            // The song plays at the sequencer's default tempo: give it that tempo as its first
            // entry. Every later block is found by reading on from the table, so it moves along.
            const TempoEvent t{0, DEFAULT_MICROS_PER_QUARTER};
            const uint8_t entry[TIMING_ENTRY_BYTES] = {
                0, 0, 0, 0, 0, 0, 0, t.numerator, t.denominator, t.third};
            out.insert(out.begin() + SONG_HEADER_BYTES, std::begin(entry), std::end(entry));
            writeU32(out.data() + SONG_HEADER_BYTES + 3, t.microsPerQuarter);
            writeU32(out.data() + SONG_HEADER_BYTES - 4, 1);
            if (!parseImage(out.data(), out.size(), l, nullptr))
                failAt(name, 0, "the song's tempo cannot be changed");
        }
        const uint32_t n = l.timingCount;
        uint8_t* table = out.data() + (l.timingTable - out.data());
        for (uint32_t k = 0; k < n; ++k) {
            uint8_t* micros = table + 3ull * n + 4ull * k;
            writeU32(micros, scaledTempo(readU32(micros), a.tempoPercent));
        }
    }
    return out;
}

}  // namespace kestrune

// Which programs of a song image play drum kits, so that transposing leaves them alone.
#include "tools/kit_programs.h"

#include <algorithm>
#include <array>

#include "song/song_image.h"
#include "songsrc/song_compiler.h"
#include "songsrc/song_info.h"

namespace kestrune {

// A refused image gives an empty list; otherwise each program whose patch-map offset is non-zero
// and inside the map is compared with every non-empty bank kit that fits in the bytes left, and
// the first match records the program with its group's name.
KitPrograms bankKitPrograms(std::span<const uint8_t> image) {
    KitPrograms found;
    ImageLayout l{};
    if (!parseImage(image.data(), image.size(), l, nullptr)) return found;
    // Static, so the bank's kits are built once, on the first call.
    static const std::array<std::vector<uint8_t>, DRUM_GROUPS> kits = gmDrumKits();
    const uint32_t entries = patchEntryCount(l.patchMap, l.patchMapSize);
    for (uint32_t program = 0; program < entries; ++program) {
        const uint32_t offset = readU32(l.patchMap + 4 * program);
        if (offset == 0 || offset >= l.patchMapSize) continue;
        const uint8_t* patch = l.patchMap + offset;
        const uint64_t room = l.patchMapSize - static_cast<uint64_t>(offset);
        for (int g = 0; g < DRUM_GROUPS; ++g) {
            const std::vector<uint8_t>& kit = kits[static_cast<size_t>(g)];
            // Skipping kits longer than room keeps std::equal inside the patch map.
            if (kit.empty() || kit.size() > room) continue;
            if (std::equal(kit.begin(), kit.end(), patch)) {
                found.emplace_back(static_cast<int>(program), drumGroupName(DrumGroup(g)));
                break;
            }
        }
    }
    return found;
}

}  // namespace kestrune

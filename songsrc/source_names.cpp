// The names a song source may use for parameters, modulation sources and drum groups, as lists.
#include "songsrc/source_names.h"

#include <string>

#include "songsrc/gm_arrange.h"

namespace kestrune {

std::vector<std::string_view> paramNames(std::span<const ParamInfo> table) {
    std::vector<std::string_view> names;
    for (const ParamInfo& p : table) names.emplace_back(p.name);
    return names;
}

std::vector<std::string_view> modSourceNames() {
    // The table hands out its names as strings; keep them for the views.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (int i = 0; i < MOD_SOURCE_COUNT; ++i)
            list.push_back(modSourceName(static_cast<uint8_t>(i)));
        return list;
    }();
    return std::vector<std::string_view>(names.begin(), names.end());
}

std::vector<std::string_view> drumGroupNames() {
    std::vector<std::string_view> names;
    for (int g = 0; g < DRUM_GROUPS; ++g) names.emplace_back(drumGroupName(DrumGroup(g)));
    return names;
}

}  // namespace kestrune

// Suggests the known name nearest to a misspelt one, for "did you mean" in messages.
#include "songsrc/name_suggest.h"

#include <algorithm>
#include <cctype>

namespace kestrune {

namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Edits (insert, delete, replace, swap of neighbours) from a to b.
size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string didYouMean(std::string_view name, std::span<const std::string_view> known) {
    // Names from files can be long; beyond this length no suggestion is worth the work.
    constexpr size_t MAX_COMPARED = 64;
    if (name.empty() || name.size() > MAX_COMPARED) return "";
    const size_t allowed = std::max<size_t>(2, name.size() / 3);
    std::string_view best;
    size_t bestDistance = allowed + 1;
    for (const std::string_view k : known) {
        const size_t d = distance(name, k);
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    if (best.empty()) return "";
    return " (did you mean \"" + std::string(best) + "\"?)";
}

std::string didYouMean(std::string_view name, std::span<const char* const> known) {
    std::vector<std::string_view> views(known.begin(), known.end());
    return didYouMean(name, std::span<const std::string_view>(views));
}

}  // namespace kestrune

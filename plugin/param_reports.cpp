// The patch parameters on the wire: values from host messages and reports back to the host.
#include "plugin/param_reports.h"

#include <algorithm>
#include <cmath>

namespace kestrune::plugin {

namespace {

// Gives the atom's body only when its declared size covers a T, so a truncated atom yields nullptr
// and paramByte reports no value.
template <typename T>
const T* body(const LV2_Atom* atom) {
    return atom->size >= sizeof(T) ? static_cast<const T*>(LV2_ATOM_BODY_CONST(atom)) : nullptr;
}

// Clamping in 64 bits before narrowing keeps large values from wrapping: 300 with a range of 0 to
// 127 becomes 127, not 44.
uint8_t clampInteger(int64_t v, ParamRange r) {
    return static_cast<uint8_t>(std::clamp<int64_t>(v, r.low, r.high));
}

// NaN is turned away because it has no place in the range; nearbyint rounds in the current
// rounding mode, to nearest with ties to even by default, so 2.5 becomes 2 and 3.5 becomes 4.
std::optional<uint8_t> clampReal(double v, ParamRange r) {
    if (std::isnan(v)) return std::nullopt;
    // Infinities clamp like any value out of range.
    return static_cast<uint8_t>(std::nearbyint(std::clamp<double>(v, r.low, r.high)));
}

}  // namespace

std::optional<uint8_t> paramByte(const LV2_Atom* value, const LV2_Atom_Forge& forge,
                                 ParamRange range) {
    if (value == nullptr) return std::nullopt;
    if (value->type == forge.Int || value->type == forge.Bool) {
        if (const auto* v = body<int32_t>(value)) return clampInteger(*v, range);
    } else if (value->type == forge.Long) {
        if (const auto* v = body<int64_t>(value)) return clampInteger(*v, range);
    } else if (value->type == forge.Float) {
        if (const auto* v = body<float>(value)) return clampReal(*v, range);
    } else if (value->type == forge.Double) {
        if (const auto* v = body<double>(value)) return clampReal(*v, range);
    }
    return std::nullopt;
}

// Each parameter's URI is mapped once here; marking every parameter means the first write reports
// every value.
void ParamReports::init(LV2_URID_Map* map, const ReportUris& uris) {
    uris_ = uris;
    for (int p = 0; p < PARAM_COUNT; ++p)
        urids_[p] = map->map(map->handle, paramText(p).uri.c_str());
    markAll();
}

// URID 0 never matches, so a parameter whose URI mapped to 0 cannot be found.
int ParamReports::find(LV2_URID property) const {
    const auto* at = std::find(urids_, urids_ + PARAM_COUNT, property);
    return property != 0 && at != urids_ + PARAM_COUNT ? static_cast<int>(at - urids_) : -1;
}

void ParamReports::markRange(int from, int to) {
    std::fill(pending_ + from, pending_ + to, true);
}

// This only ever sets marks and never clears them, so a parameter stays pending until write sends
// it; shown_ changes only in write.
void ParamReports::follow(const uint8_t values[PARAM_COUNT]) {
    for (int p = 0; p < PARAM_COUNT; ++p) pending_[p] |= values[p] != shown_[p];
}

bool ParamReports::anyPending() const {
    return std::find(pending_, pending_ + PARAM_COUNT, true) != pending_ + PARAM_COUNT;
}

void ParamReports::write(LV2_Atom_Forge& forge, const uint8_t values[PARAM_COUNT]) {
    // The room test runs before every index, marked or not, so once less than REPORT_BYTES is left
    // the loop stops and the later marks wait for the next block.
    for (int p = 0; p < PARAM_COUNT && forgeRoom(forge) >= REPORT_BYTES; ++p) {
        if (!pending_[p]) continue;
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &frame, 0, uris_.patchSet);
        lv2_atom_forge_key(&forge, uris_.patchProperty);
        lv2_atom_forge_urid(&forge, urids_[p]);
        lv2_atom_forge_key(&forge, uris_.patchValue);
        lv2_atom_forge_int(&forge, values[p]);
        lv2_atom_forge_pop(&forge, &frame);
        shown_[p] = values[p];
        pending_[p] = false;
    }
}

}  // namespace kestrune::plugin

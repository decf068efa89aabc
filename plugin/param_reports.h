// The patch parameters on the wire: which one a host's message names, the value it carries, and
// the reports of values the host has yet to hear, written as patch:Set on the notify port.
#pragma once

#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <optional>

#include "plugin/parameters.h"

namespace kestrune::plugin {

// One report: its event header, the object, the property key with its URID and the value key with
// its Int, each atom padded to 8 bytes.
inline constexpr uint32_t REPORT_BYTES = sizeof(LV2_Atom_Event) + sizeof(LV2_Atom_Object_Body) +
                                         2 * sizeof(LV2_Atom_Property_Body) + 2 * 8;
// The notify buffer the description asks hosts for: every report, a bank path and the sequence.
inline constexpr uint32_t NOTIFY_MINIMUM_BYTES = 16384;
static_assert(PARAM_COUNT * REPORT_BYTES + BANK_PATH_BYTES + 256 <= NOTIFY_MINIMUM_BYTES);

struct ReportUris {
    LV2_URID patchSet;
    LV2_URID patchProperty;
    LV2_URID patchValue;
};

// A message's value as a byte in `range`: numbers of any atom type are clamped and rounded to
// nearest, ties to even; NaN, other types and atoms too short for their type give nothing.
std::optional<uint8_t> paramByte(const LV2_Atom* value, const LV2_Atom_Forge& forge,
                                 ParamRange range);

class ParamReports {
  public:
    // Maps the parameters' URIs (not on the audio thread) and marks every parameter for report.
    void init(LV2_URID_Map* map, const ReportUris& uris);
    // The parameter a property names, or -1.
    int find(LV2_URID property) const;
    void mark(int param) { pending_[param] = true; }
    void markRange(int from, int to);
    void markAll() { markRange(0, PARAM_COUNT); }
    // Marks the parameters whose value differs from the one last reported.
    void follow(const uint8_t values[PARAM_COUNT]);
    // Writes a patch:Set for each marked parameter while the forge has room for a whole message;
    // the rest stay marked for a later block.
    void write(LV2_Atom_Forge& forge, const uint8_t values[PARAM_COUNT]);
    bool anyPending() const;

  private:
    ReportUris uris_{};
    LV2_URID urids_[PARAM_COUNT] = {};
    uint8_t shown_[PARAM_COUNT] = {};
    bool pending_[PARAM_COUNT] = {};
};

// Room left in a forge's buffer.
inline uint32_t forgeRoom(const LV2_Atom_Forge& forge) {
    return forge.offset < forge.size ? forge.size - forge.offset : 0;
}

}  // namespace kestrune::plugin

// The instrument's instance: the engine, the bank it plays and edits, and the host's ports.
#pragma once

#include <lv2/atom/forge.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestrune/engine.h"
#include "plugin/bank.h"
#include "plugin/live_midi.h"
#include "plugin/midi_names.h"
#include "plugin/param_reports.h"
#include "plugin/port_layout.h"
#include "plugin/rate_bridge.h"

namespace kestrune::plugin {

struct Uris {
    LV2_URID atomPath;
    LV2_URID atomString;
    LV2_URID midiEvent;
    LV2_URID patchGet;
    LV2_URID patchSet;
    LV2_URID patchProperty;
    LV2_URID patchValue;
    LV2_URID bankFile;
    LV2_URID exportFile;
    LV2_URID bankSource;
    LV2_URID timePosition;
    LV2_URID timeFrame;
    LV2_URID timeSpeed;
};

// What the audio thread asks of the worker: load the bank file at `path`, write the bank there,
// or free `bank`.
enum class WorkKind : uint32_t { Load, Export, Free };
struct WorkRequest {
    WorkKind kind;
    Bank* bank;
    char path[BANK_PATH_BYTES];  // sent only up to its terminating NUL
};
inline constexpr size_t WORK_HEADER_BYTES = offsetof(WorkRequest, path);

struct Instrument {
    void* workspace = nullptr;  // the engine's, allocated here, never on the audio thread
    Engine engine{nullptr};
    int32_t sampleRate = 0;  // the host's
    RateBridge bridge;       // open when the host's rate allows resampling
    bool bridged = false;    // the engine runs at the player's rate
    // Nothing has reached the engine since it was last initialized on the current bank and rate,
    // so a restart has nothing to clear (an init clears megabytes, on the audio thread).
    bool engineAtStart = false;
    LV2_URID_Map* map = nullptr;
    Uris uris{};
    LV2_Worker_Schedule* schedule = nullptr;
    const MidnamUpdate* midnamUpdate = nullptr;  // the host's, if it reads MIDI names
    LV2_Log_Logger logger{};
    LV2_Atom_Forge forge{};

    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    float* out[2] = {nullptr, nullptr};
    float* latency = nullptr;
    const float* ports[PORT_COUNT] = {};

    // The bank the engine plays. Only the audio thread edits or replaces it (restore excepted,
    // which the host never runs beside the audio thread). State saving reads it concurrently: a
    // replaced bank is freed only under bankLifetime, and edits are bracketed by editSequence.
    std::atomic<Bank*> bank{nullptr};
    std::mutex bankLifetime;
    std::atomic<uint32_t> editSequence{0};
    const char* speechSlots[SONG_TEXT_SLOTS] = {};

    // What the host has yet to hear of the parameters' values.
    ParamReports reports;
    int editedProgram = 0;
    LiveMidi live{&editSequence};
    // The host's transport: a start or a jump restarts the engine, so bounces repeat exactly.
    bool rolling = false;
    int64_t expectedFrame = -1;
    bool notifyBankFile = false;
    WorkRequest request{};  // built here, since the audio thread allocates nothing

    // A copy of the bank while the audio thread may be editing it (not on the audio thread).
    std::unique_ptr<Bank> snapshot();
    // Re-initialises the engine on the current bank; all voices stop.
    void resetEngine();
    // The same unless the engine is at its start, and the resampler starts again `offset` frames
    // into the block.
    void restartAt(uint32_t offset);
    // Follows the player-rate option; true if the mode changed.
    bool chooseRate();
    // Makes `next` the current bank (audio thread); returns the one it replaces.
    Bank* installBank(Bank* next);
    void run(uint32_t frames);
    // Tells a host that reads MIDI names to read them again.
    void namesChanged();

    // Follows the edited-program port; a newly chosen program's values are reported.
    void followProgramPort();
    void handleMessage(const LV2_Atom_Object* object);
    void setParam(int param, const LV2_Atom* value);
    void handlePosition(const LV2_Atom_Object* object, uint32_t offset);
    int programPort() const;
    void renderSpan(uint32_t from, uint32_t to);
    void writeNotify();
    void writeBankFile();
};

// A control value as a byte: NaN gives fallback, anything else is clamped to low to high and
// rounded to nearest with ties to even.
uint8_t toByte(float value, uint8_t low, uint8_t high, uint8_t fallback);

}  // namespace kestrune::plugin

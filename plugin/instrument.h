// The instrument's instance: the engine, the bank it plays and edits, and the host's ports.
#pragma once

#include <lv2/atom/forge.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kestrune/engine.h"
#include "plugin/bank.h"
#include "plugin/port_layout.h"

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
    int32_t sampleRate = 0;
    LV2_URID_Map* map = nullptr;
    Uris uris{};
    LV2_Worker_Schedule* schedule = nullptr;
    LV2_Log_Logger logger{};
    LV2_Atom_Forge forge{};

    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    float* out[2] = {nullptr, nullptr};
    const float* ports[PORT_COUNT] = {};

    // The bank the engine plays. Only the audio thread edits or replaces it (restore excepted,
    // which the host never runs beside the audio thread). State saving reads it concurrently: a
    // replaced bank is freed only under bankLifetime, and edits are bracketed by editSequence.
    std::atomic<Bank*> bank{nullptr};
    std::mutex bankLifetime;
    std::atomic<uint32_t> editSequence{0};
    const char* speechSlots[SONG_TEXT_SLOTS] = {};

    // Port values as last seen: only a control the user moves writes into the bank.
    float lastPort[PORT_COUNT] = {};
    bool portsKnown = false;
    int editedProgram = 0;
    bool notifyBankFile = false;
    WorkRequest request{};  // built here, since the audio thread allocates nothing

    // Re-initialises the engine on the current bank; all voices stop.
    void resetEngine();
    // Makes `next` the current bank (audio thread); returns the one it replaces.
    Bank* installBank(Bank* next);
    void run(uint32_t frames);

    void applyPorts();
    void takePortValues();
    void handleMessage(const LV2_Atom_Object* object);
    void renderSpan(uint32_t from, uint32_t to);
    void writeNotify();
};

// Turns one host MIDI event into an engine message ending with MESSAGE_END. Only complete channel
// messages pass; anything else (system messages, missing or stray bytes) returns false.
bool toEngineMessage(const uint8_t* bytes, uint32_t size, uint8_t message[4]);

}  // namespace kestrune::plugin

// The instrument's LV2 entry points: instantiation, ports, the worker that loads banks, and state.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "plugin/bank_file.h"
#include "plugin/bank_source.h"
#include "plugin/instrument.h"
#include "plugin/midi_names.h"
#include "songsrc/file_io.h"
#include "songsrc/song_error.h"

namespace kestrune::plugin {

namespace {

// Connects the instrument to an LV2 host. instantiate builds an Instrument with an aligned, zeroed
// engine workspace and the default bank, maps the URIDs it uses and resets the engine;
// connectPort, activate and run hand the ports and each block on to the Instrument. Loading and
// exporting banks run in the worker: the audio thread schedules a WorkRequest, work loads the file
// and responds with a raw Bank pointer, and workResponse installs it on the audio thread and
// schedules a Free request for the bank it replaced. save stores the bank as source text taken
// from a snapshot, and restore parses that text and swaps the bank in directly. A replaced bank is
// deleted only while bankLifetime is held, the rule the Instrument sets for state saving that
// reads the bank concurrently.
Instrument* self(LV2_Handle handle) {
    return static_cast<Instrument*>(handle);
}

// Walks the host's null-terminated feature array for an exact URI match; a null array or no match
// gives nullptr, so every optional feature (log, worker, mapPath, freePath) simply reads as
// absent.
const void* feature(const LV2_Feature* const* features, const char* uri) {
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        // Some hosts pass entries without a URI; they name nothing, so they are skipped.
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    }
    return nullptr;
}

void logWarnings(Instrument& in, const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) lv2_log_warning(&in.logger, "kestrune: %s\n", w.c_str());
}

// Also called on a partly built Instrument, where the workspace may still be null; the workspace
// must be freed with the same alignment it was allocated with.
void cleanup(LV2_Handle handle) {
    Instrument* in = self(handle);
    delete in->bank.load();
    if (in->workspace != nullptr)
        ::operator delete (in->workspace, std::align_val_t{Engine::WORKSPACE_ALIGNMENT});
    delete in;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(feature(features, LV2_URID__map)));
    auto* log = static_cast<LV2_Log_Log*>(const_cast<void*>(feature(features, LV2_LOG__log)));
    LV2_Log_Logger logger{};
    // Without map the logger stays zeroed, so the error messages below still have a logger to go
    // through.
    if (map != nullptr) lv2_log_logger_init(&logger, map, log);
    // The host's rate is rounded to whole Hz, so 44100.4 becomes 44100 and 0.3 becomes 0, which is
    // rejected; the test is negated so that a NaN rate, for which every comparison is false, is
    // rejected too.
    const double rounded = std::nearbyint(rate);
    // Above the engine's rates the player's rate is resampled, which works up to 256 times it.
    if (!(rounded >= 1.0 && rounded <= MAX_BRIDGED_RATE)) {
        lv2_log_error(&logger, "kestrune: sample rate %.0f Hz is outside 1 to %d Hz\n", rate,
                      MAX_BRIDGED_RATE);
        return nullptr;
    }
    if (map == nullptr) {
        lv2_log_error(&logger, "kestrune: the host does not map URIDs\n");
        return nullptr;
    }
    Instrument* in = nullptr;
    try {
        in = new Instrument;
        // The workspace is allocated and zeroed before the Engine is built over it; a bad_alloc
        // from here, from new Instrument or from defaultBank frees whatever was already built.
        in->workspace =
            ::operator new (ENGINE_WORKSPACE_BYTES, std::align_val_t{Engine::WORKSPACE_ALIGNMENT});
        std::memset(in->workspace, 0, ENGINE_WORKSPACE_BYTES);
        in->engine = Engine(in->workspace);
        in->bank.store(defaultBank().release());
    } catch (const std::bad_alloc&) {
        if (in != nullptr) cleanup(in);
        lv2_log_error(&logger, "kestrune: out of memory\n");
        return nullptr;
    }
    in->sampleRate = static_cast<int32_t>(rounded);
    // The resampler converts by at most 256 either way.
    if (in->sampleRate * 256 >= PLAYER_RATE && !in->bridge.open(in->sampleRate) &&
        in->sampleRate > static_cast<int32_t>(MAX_SAMPLE_RATE)) {
        lv2_log_error(&logger, "kestrune: no resampler for %d Hz\n", in->sampleRate);
        cleanup(in);
        return nullptr;
    }
    // On by default, as the description says.
    in->bridged = in->bridge.isOpen() && in->sampleRate != PLAYER_RATE;
    in->map = map;
    in->logger = logger;
    in->schedule = static_cast<LV2_Worker_Schedule*>(
        const_cast<void*>(feature(features, LV2_WORKER__schedule)));
    in->midnamUpdate = static_cast<const MidnamUpdate*>(feature(features, MIDNAM_UPDATE_URI));
    lv2_atom_forge_init(&in->forge, map);
    Uris& u = in->uris;
    u.atomPath = map->map(map->handle, LV2_ATOM__Path);
    u.atomString = map->map(map->handle, LV2_ATOM__String);
    u.midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
    u.patchGet = map->map(map->handle, LV2_PATCH__Get);
    u.patchSet = map->map(map->handle, LV2_PATCH__Set);
    u.patchProperty = map->map(map->handle, LV2_PATCH__property);
    u.patchValue = map->map(map->handle, LV2_PATCH__value);
    u.bankFile = map->map(map->handle, BANK_FILE_URI);
    u.exportFile = map->map(map->handle, EXPORT_FILE_URI);
    u.bankSource = map->map(map->handle, BANK_SOURCE_URI);
    u.timePosition = map->map(map->handle, LV2_TIME__Position);
    u.timeFrame = map->map(map->handle, LV2_TIME__frame);
    u.timeSpeed = map->map(map->handle, LV2_TIME__speed);
    in->reports.init(map, {u.patchSet, u.patchProperty, u.patchValue});
    // The seed is fixed before the first reset, which initialises the engine on the default bank.
    in->engine.fixSeed(DEFAULT_SEED);
    in->resetEngine();
    return in;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    Instrument* in = self(handle);
    switch (port) {
        case CONTROL_IN:
            in->control = static_cast<const LV2_Atom_Sequence*>(data);
            break;
        case NOTIFY_OUT:
            in->notify = static_cast<LV2_Atom_Sequence*>(data);
            break;
        case LATENCY_PORT:
            in->latency = static_cast<float*>(data);
            break;
        case AUDIO_LEFT:
        case AUDIO_RIGHT:
            // AUDIO_LEFT and AUDIO_RIGHT must be adjacent port indices, as they fill out[0] and
            // out[1].
            in->out[port - AUDIO_LEFT] = static_cast<float*>(data);
            break;
        default:
            // Every other port is a control input, kept by its index; indices at or beyond
            // PORT_COUNT are ignored.
            if (port < PORT_COUNT) in->ports[port] = static_cast<const float*>(data);
            break;
    }
}

void activate(LV2_Handle handle) {
    self(handle)->restartAt(0);
}

void run(LV2_Handle handle, uint32_t frames) {
    self(handle)->run(frames);
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respondHandle, uint32_t size, const void* data) {
    Instrument* in = self(handle);
    // The header holds the kind and the bank pointer; a path follows it only for Load and Export,
    // so a Free request is sent as just the header.
    if (size < WORK_HEADER_BYTES) return LV2_WORKER_ERR_UNKNOWN;
    WorkRequest request;
    std::memcpy(&request, data, WORK_HEADER_BYTES);
    if (request.kind == WorkKind::Free) {
        // Held while deleting, so the replaced bank is freed only under bankLifetime.
        const std::lock_guard<std::mutex> lock(in->bankLifetime);
        delete request.bank;
        return LV2_WORKER_SUCCESS;
    }
    const char* text = static_cast<const char*>(data) + WORK_HEADER_BYTES;
    // The path is read up to its NUL or the end of the data, whichever comes first, so a path sent
    // without its NUL still ends inside the request.
    const std::string path(text, strnlen(text, size - WORK_HEADER_BYTES));
    if (request.kind == WorkKind::Export) {
        try {
            // Exports a snapshot rather than the bank itself, since the audio thread may be
            // editing the bank meanwhile.
            const std::string source = bankToSource(*in->snapshot());
            writeFileAtomically(path, std::vector<uint8_t>(source.begin(), source.end()));
        } catch (const std::exception& e) {
            lv2_log_error(&in->logger, "kestrune: %s\n", e.what());
            return LV2_WORKER_ERR_UNKNOWN;
        }
        return LV2_WORKER_SUCCESS;
    }
    try {
        std::vector<std::string> warnings;
        std::unique_ptr<Bank> bank = loadBankFile(path, warnings);
        logWarnings(*in, warnings);
        Bank* loaded = bank.release();
        // The response carries the pointer's value, and ownership passes to workResponse; if the
        // host cannot take the response, the bank is deleted here instead.
        if (respond(respondHandle, sizeof loaded, &loaded) != LV2_WORKER_SUCCESS) {
            delete loaded;
            return LV2_WORKER_ERR_NO_SPACE;
        }
    } catch (const std::exception& e) {
        lv2_log_error(&in->logger, "kestrune: %s\n", e.what());
        return LV2_WORKER_ERR_UNKNOWN;
    }
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data) {
    Instrument* in = self(handle);
    // Only a pointer-sized response can be a bank sent by work.
    if (size != sizeof(Bank*)) return LV2_WORKER_ERR_UNKNOWN;
    Bank* loaded = nullptr;
    std::memcpy(&loaded, data, sizeof loaded);
    // The replaced bank is freed off the audio thread.
    in->request.kind = WorkKind::Free;
    in->request.bank = in->installBank(loaded);
    in->namesChanged();
    in->schedule->schedule_work(in->schedule->handle, WORK_HEADER_BYTES, &in->request);
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store,
                      LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const* features) {
    Instrument* in = self(handle);
    try {
        // Saved from a snapshot because the audio thread may be editing the bank while the host
        // saves.
        const std::unique_ptr<Bank> copy = in->snapshot();
        const std::string text = bankToSource(*copy);
        const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // The stored size counts the terminating NUL; restore bounds the text with strnlen, so a
        // missing NUL is tolerated there too.
        LV2_State_Status status = store(stateHandle, in->uris.bankSource, text.c_str(),
                                        text.size() + 1, in->uris.atomString, flags);
        const auto* mapPath =
            static_cast<const LV2_State_Map_Path*>(feature(features, LV2_STATE__mapPath));
        // The file's path is stored only when the bank text was stored, the bank has a path and
        // the host can map paths; a failure here still returns the text's status.
        if (status == LV2_STATE_SUCCESS && copy->path[0] != '\0' && mapPath != nullptr) {
            // Only shown to the user: the bank itself is in the saved text.
            char* abstract = mapPath->abstract_path(mapPath->handle, copy->path);
            if (abstract != nullptr) {
                store(stateHandle, in->uris.bankFile, abstract, std::strlen(abstract) + 1,
                      in->uris.atomPath, flags);
                const auto* freePath =
                    static_cast<const LV2_State_Free_Path*>(feature(features, LV2_STATE__freePath));
                if (freePath != nullptr) {
                    // The mapped path is freed by the host's free_path when it offers one,
                    // otherwise with std::free.
                    freePath->free_path(freePath->handle, abstract);
                } else {
                    std::free(abstract);
                }
            }
        }
        return status;
    } catch (const std::exception& e) {
        lv2_log_error(&in->logger, "kestrune: cannot save the bank: %s\n", e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle stateHandle, uint32_t,
                         const LV2_Feature* const* features) {
    Instrument* in = self(handle);
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* data = retrieve(stateHandle, in->uris.bankSource, &size, &type, &flags);
    // Without the bank text, or with text of another type, restore fails and the current bank
    // stays in place.
    if (data == nullptr) return LV2_STATE_ERR_NO_PROPERTY;
    if (type != in->uris.atomString) return LV2_STATE_ERR_BAD_TYPE;
    const char* text = static_cast<const char*>(data);
    try {
        std::vector<std::string> warnings;
        std::unique_ptr<Bank> bank =
            bankFromSource(std::string_view(text, strnlen(text, size)), "saved bank", warnings);
        logWarnings(*in, warnings);
        // The file's path is optional: size, type and flags are reused for it, and if it is
        // missing or cannot be mapped the bank keeps the path it was parsed with.
        const void* path = retrieve(stateHandle, in->uris.bankFile, &size, &type, &flags);
        const auto* mapPath =
            static_cast<const LV2_State_Map_Path*>(feature(features, LV2_STATE__mapPath));
        if (path != nullptr && type == in->uris.atomPath && mapPath != nullptr) {
            const std::string abstract(static_cast<const char*>(path),
                                       strnlen(static_cast<const char*>(path), size));
            char* absolute = mapPath->absolute_path(mapPath->handle, abstract.c_str());
            if (absolute != nullptr) {
                std::strncpy(bank->path, absolute, BANK_PATH_BYTES - 1);
                std::free(absolute);
            }
        }
        // Restore never runs beside the audio thread, so the bank is swapped here directly.
        Bank* previous = in->installBank(bank.release());
        in->namesChanged();
        const std::lock_guard<std::mutex> lock(in->bankLifetime);
        // The previous bank is deleted only after the new one is installed, and under
        // bankLifetime.
        delete previous;
    } catch (const std::exception& e) {
        lv2_log_error(&in->logger, "kestrune: cannot restore the bank: %s\n", e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

const void* extensionData(const char* uri) {
    // Kept static so the pointers handed to the host stay valid for the life of the library.
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    if (std::strcmp(uri, MIDNAM_INTERFACE_URI) == 0) return &midnamInterface();
    return nullptr;
}

// No deactivate: the host's slot for it is null.
const LV2_Descriptor DESCRIPTOR = {PLUGIN_URI, instantiate, connectPort, activate,
                                   run,        nullptr,     cleanup,     extensionData};

}  // namespace

}  // namespace kestrune::plugin

// The macro carries the C linkage already; spelling it out again is an error for some compilers.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    // One plugin only, so every index but 0 gives nullptr.
    return index == 0 ? &kestrune::plugin::DESCRIPTOR : nullptr;
}

// Fuzz target: the LV2 instrument as a hostile host drives it. Byte 0 picks the sample rate; byte 1
// what the bank comes from (0: the built-in bank, 1: saved state text, 2: a bank image), followed
// for 1 and 2 by a 16-bit little-endian length and that many bytes; then a script of operations,
// each an opcode byte and its operands (MIDI, patch messages, port writes, blocks of any size,
// a save-and-restore, a re-activation). The output must stay finite and a saved state must restore
// to the same bank.
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_harness.h"
#include "plugin/bank_file.h"
#include "plugin/instrument.h"
#include "songsrc/song_error.h"

namespace kestrune::fuzz {

namespace {

using plugin::Bank;
using plugin::Instrument;

constexpr uint32_t MAX_BLOCK_FRAMES = 1024;
constexpr size_t SEQUENCE_BYTES = 16384;
constexpr long MAX_SAVED_PROGRAMS = 16;
// Each activation initializes the whole engine again, which cost the most of any operation; past
// a couple per input they reach nothing new.
constexpr int MAX_ACTIVATIONS = 2;

LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto& uris = *static_cast<std::vector<std::string>*>(handle);
    for (size_t i = 0; i < uris.size(); ++i) {
        if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
}

int quietLog(LV2_Log_Handle, LV2_URID, const char*, ...) {
    return 0;
}
int quietLogV(LV2_Log_Handle, LV2_URID, const char*, va_list) {
    return 0;
}

// The saved state of one instance: the properties `save` stores, for `restore` to read.
struct State {
    struct Entry {
        uint32_t key, type;
        std::string value;
    };
    std::vector<Entry> entries;

    static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* value, size_t size,
                                  uint32_t type, uint32_t) {
        static_cast<State*>(h)->entries.push_back(
            {key, type, std::string(static_cast<const char*>(value), size)});
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags) {
        for (const Entry& e : static_cast<State*>(h)->entries) {
            if (e.key != key) continue;
            *size = e.value.size();
            *type = e.type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return e.value.data();
        }
        return nullptr;
    }
};

// One host and one instance for every input, which each input returns to its start (see reset).
struct Host {
    std::vector<std::string> uris;
    LV2_URID_Map map{&uris, mapUri};
    LV2_Log_Log log{nullptr, quietLog, quietLogV};
    LV2_Worker_Schedule schedule{this, scheduleWork};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature logFeature{LV2_LOG__log, &log};
    LV2_Feature scheduleFeature{LV2_WORKER__schedule, &schedule};
    const LV2_Feature* features[4] = {&mapFeature, &logFeature, &scheduleFeature, nullptr};

    const LV2_Descriptor* descriptor = lv2_descriptor(0);
    const LV2_Worker_Interface* worker = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_Handle handle = nullptr;
    int rate = 0;
    bool savedOnce = false;
    int activations = 0;
    LV2_URID midiEvent = 0;
    std::unique_ptr<Bank> initialBank;

    float ports[plugin::PORT_COUNT] = {};
    std::vector<float> out[2] = {std::vector<float>(MAX_BLOCK_FRAMES),
                                 std::vector<float>(MAX_BLOCK_FRAMES)};
    alignas(8) uint8_t control[SEQUENCE_BYTES] = {};
    alignas(8) uint8_t notify[SEQUENCE_BYTES] = {};
    LV2_Atom_Forge forge{};
    LV2_Atom_Forge_Frame sequenceFrame{};

    Instrument& instrument() const { return *static_cast<Instrument*>(handle); }

    // Only freeing runs at once: loading or writing files is not the fuzzer's business.
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle h, uint32_t size,
                                          const void* data) {
        Host& host = *static_cast<Host*>(h);
        plugin::WorkRequest request;
        if (size < plugin::WORK_HEADER_BYTES) fail("the instrument scheduled a short request");
        std::memcpy(&request, data, plugin::WORK_HEADER_BYTES);
        if (request.kind != plugin::WorkKind::Free) return LV2_WORKER_SUCCESS;
        return host.worker->work(host.handle, nullptr, nullptr, size, data);
    }

    void open(int sampleRate) {
        rate = sampleRate;
        handle = descriptor->instantiate(descriptor, rate, "", features);
        if (handle == nullptr) fail("the instrument refused to start");
        worker = static_cast<const LV2_Worker_Interface*>(
            descriptor->extension_data(LV2_WORKER__interface));
        state = static_cast<const LV2_State_Interface*>(
            descriptor->extension_data(LV2_STATE__interface));
        initialBank = plugin::newBank();
        std::memcpy(static_cast<void*>(initialBank.get()), instrument().bank.load(), sizeof(Bank));
        descriptor->connect_port(handle, plugin::CONTROL_IN, control);
        descriptor->connect_port(handle, plugin::NOTIFY_OUT, notify);
        descriptor->connect_port(handle, plugin::AUDIO_LEFT, out[0].data());
        descriptor->connect_port(handle, plugin::AUDIO_RIGHT, out[1].data());
        for (uint32_t p = plugin::EDIT_PROGRAM; p < plugin::PORT_COUNT; ++p)
            descriptor->connect_port(handle, p, &ports[p]);
        lv2_atom_forge_init(&forge, &map);
        midiEvent = map.map(map.handle, LV2_MIDI__MidiEvent);
    }

    // Back to a new instance's state: the built-in bank handed over as the worker would, which
    // initializes the engine (clearing all of it but the seed, fixed here, and the count of
    // non-finite frames, zero unless the previous input failed) and forgets the ports' values. A
    // new instance costs a General MIDI bank compile; this costs two copies.
    void reset(int sampleRate) {
        if (handle == nullptr) open(sampleRate);
        Instrument& in = instrument();
        in.engine.fixSeed(DEFAULT_SEED);
        std::fill(std::begin(ports), std::end(ports), 0.0f);
        std::unique_ptr<Bank> bank = plugin::newBank();
        std::memcpy(static_cast<void*>(bank.get()), initialBank.get(), sizeof(Bank));
        installBank(std::move(bank));
        startSequence();
        savedOnce = false;
        activations = 0;
    }

    void installBank(std::unique_ptr<Bank> bank) {
        Bank* given = bank.release();
        if (worker->work_response(handle, sizeof given, &given) != LV2_WORKER_SUCCESS)
            fail("the instrument refused a loaded bank");
    }

    void startSequence() {
        lv2_atom_forge_set_buffer(&forge, control, sizeof control);
        lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
    }
    // Room for one more event of `bytes` with its header; a full sequence drops the event.
    bool room(uint32_t bytes) const { return forge.offset + bytes + 64 <= sizeof control; }

    void midi(uint32_t frame, const uint8_t* bytes, uint32_t size) {
        if (!room(size)) return;
        lv2_atom_forge_frame_time(&forge, frame);
        lv2_atom_forge_atom(&forge, size, midiEvent);
        lv2_atom_forge_write(&forge, bytes, size);  // padded to the next event
    }

    void patchMessage(uint32_t frame, uint8_t kind, const uint8_t* text, uint32_t size) {
        if (!room(size + 128)) return;
        static const char* const PROPERTIES[] = {plugin::BANK_FILE_URI, plugin::EXPORT_FILE_URI,
                                                 plugin::BANK_SOURCE_URI};
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge, frame);
        if (kind % 4 == 0) {
            lv2_atom_forge_object(&forge, &object, 0, map.map(map.handle, LV2_PATCH__Get));
            lv2_atom_forge_pop(&forge, &object);
            return;
        }
        lv2_atom_forge_object(&forge, &object, 0, map.map(map.handle, LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, map.map(map.handle, LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, map.map(map.handle, PROPERTIES[kind % 3]));
        lv2_atom_forge_key(&forge, map.map(map.handle, LV2_PATCH__value));
        if (kind & 4) {
            lv2_atom_forge_path(&forge, reinterpret_cast<const char*>(text), size);
        } else {
            lv2_atom_forge_string(&forge, reinterpret_cast<const char*>(text), size);
        }
        lv2_atom_forge_pop(&forge, &object);
    }

    void run(uint32_t frames) {
        lv2_atom_forge_pop(&forge, &sequenceFrame);
        auto* notifySequence = reinterpret_cast<LV2_Atom_Sequence*>(notify);
        notifySequence->atom.size = sizeof notify - sizeof(LV2_Atom);
        notifySequence->atom.type = 0;
        descriptor->run(handle, frames);
        for (const std::vector<float>& channel : out) {
            for (uint32_t i = 0; i < frames; ++i) {
                if (!std::isfinite(channel[i])) fail("the instrument yields a non-finite sample");
            }
        }
        // The engine silences a non-finite frame; a unit that produced one is still a fault.
        if (instrument().engine.nonFiniteFrames() != 0) fail("a unit produced a non-finite frame");
        startSequence();
    }

    std::string savedText() {
        State saved;
        if (state->save(handle, State::store, &saved, 0, nullptr) != LV2_STATE_SUCCESS)
            fail("the instrument could not save its state");
        const LV2_URID key = map.map(map.handle, plugin::BANK_SOURCE_URI);
        for (const State::Entry& e : saved.entries) {
            if (e.key == key) return e.value;
        }
        fail("the saved state holds no bank");
    }

    LV2_State_Status restoreText(const std::string& text) {
        State saved;
        saved.entries.push_back({map.map(map.handle, plugin::BANK_SOURCE_URI),
                                 map.map(map.handle, LV2_ATOM__String), text});
        return state->restore(handle, State::retrieve, &saved, 0, nullptr);
    }

    // What a host does when a project is saved and opened again: the bank must come back as it was.
    // A full bank's text takes about a second to compile under the sanitizers, so only banks of a
    // few programs are saved, once per input; the tests save the full General MIDI bank.
    void saveAndRestore() {
        const Bank& bank = *instrument().bank.load();
        if (savedOnce || std::count(bank.present, bank.present + plugin::PROGRAM_COUNT, 1) >
                             MAX_SAVED_PROGRAMS) {
            return;
        }
        savedOnce = true;
        const std::string text = savedText();
        if (restoreText(text) != LV2_STATE_SUCCESS)
            fail("a saved state does not restore:\n" + text);
        if (savedText() != text) fail("a restored state saves differently:\n" + text);
    }
};

struct Script {
    const uint8_t* at;
    const uint8_t* end;
    bool more() const { return at < end; }
    uint8_t byte() { return at < end ? *at++ : 0; }
    // Little-endian; the two reads are sequenced here, which an expression's operands are not.
    uint32_t word() {
        const uint32_t low = byte();
        return low | uint32_t{byte()} << 8;
    }
};

}  // namespace

int fuzzInstrument(const uint8_t* data, size_t size) {
    // An instance for each rate, each made once.
    static Host hosts[8];
    Script in{data, data + size};
    const uint8_t rateIndex = in.byte() % 8;
    Host& host = hosts[rateIndex];
    host.reset(FUZZ_RATES[rateIndex]);
    const uint8_t source = in.byte() % 3;
    if (source != 0) {
        const size_t length = in.word();
        const size_t taken = std::min<size_t>(length, static_cast<size_t>(in.end - in.at));
        const uint8_t* payload = in.at;
        in.at += taken;
        if (source == 1) {
            host.restoreText(std::string(reinterpret_cast<const char*>(payload), taken));
        } else {
            try {
                std::vector<std::string> warnings;
                host.installBank(plugin::bankFromImage(payload, taken, "fuzz", warnings));
            } catch (const SongError&) {
                // A refused image leaves the built-in bank in place.
            }
        }
    }
    // The blocks together render at most renderSeconds(); the script ends where that is spent.
    uint32_t framesLeft = static_cast<uint32_t>(std::lround(renderSeconds() * host.rate));
    while (in.more() && framesLeft > 0) {
        const uint8_t op = in.byte();
        const uint32_t frame = in.byte() * 4u;
        switch (op % 7) {
            case 0: {
                // Incomplete, overlong and system messages included.
                uint8_t bytes[4];
                const uint32_t n = 1 + in.byte() % 4;
                for (uint32_t i = 0; i < n; ++i) bytes[i] = in.byte();
                host.midi(frame, bytes, n);
                break;
            }
            case 1:
            case 2: {
                // A note on then off, the common case made cheap to find.
                const uint8_t bytes[3] = {uint8_t((op % 7 == 1 ? 0x90 : 0x80) | (in.byte() & 15)),
                                          uint8_t(in.byte() & 0x7F), uint8_t(in.byte() & 0x7F)};
                host.midi(frame, bytes, 3);
                break;
            }
            case 3: {
                const uint8_t kind = in.byte();
                const uint32_t n = in.byte() % 16;
                const uint8_t* text = in.at;
                in.at += std::min<size_t>(n, static_cast<size_t>(in.end - in.at));
                host.patchMessage(frame, kind, text, static_cast<uint32_t>(in.at - text));
                break;
            }
            case 4: {
                // Any finite value, in range or far outside; the engine's bytes clamp it.
                const uint32_t port = plugin::EDIT_PROGRAM + in.byte() % (plugin::PORT_COUNT - 4);
                const int raw = static_cast<int>(in.word());
                host.ports[port] = static_cast<float>(raw - 16384) / 64.0f;
                break;
            }
            case 5: {
                const uint32_t frames =
                    std::min(1 + (frame + in.byte() % 4) % MAX_BLOCK_FRAMES, framesLeft);
                host.run(frames);
                framesLeft -= frames;
                break;
            }
            default:
                if (frame & 4) {
                    host.saveAndRestore();
                } else if (host.activations < MAX_ACTIVATIONS) {
                    ++host.activations;
                    host.descriptor->activate(host.handle);
                }
                break;
        }
    }
    host.run(std::clamp<uint32_t>(framesLeft, 1, MAX_BLOCK_FRAMES));
    return 0;
}

}  // namespace kestrune::fuzz

KESTRUNE_FUZZ_TARGET(kestrune::fuzz::fuzzInstrument)

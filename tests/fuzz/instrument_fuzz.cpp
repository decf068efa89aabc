// Fuzz target: the LV2 instrument as a hostile host drives it. Byte 0 picks the sample rate; byte 1
// what the bank comes from (0: the built-in bank, 1: saved state text, 2: a bank image), followed
// for 1 and 2 by a 16-bit little-endian length and that many bytes; then a script of operations,
// each an opcode byte and its operands (MIDI, patch messages, parameter sets and gets, port
// writes, the notify buffer's size, blocks of any size, a save-and-restore, a re-activation). The
// output must stay finite, the reports on the notify port must fit its buffer and name values in
// range, and a saved state must restore to the same bank.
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
#include <unordered_map>
#include <vector>

#include "fuzz/fuzz_harness.h"
#include "plugin/bank_file.h"
#include "plugin/instrument.h"
#include "plugin/parameters.h"
#include "songsrc/song_error.h"

namespace kestrune::fuzz {

namespace {

using plugin::Bank;
using plugin::Instrument;

constexpr uint32_t MAX_BLOCK_FRAMES = 1024;
constexpr size_t SEQUENCE_BYTES = 16384;
constexpr long MAX_SAVED_PROGRAMS = 16;
// An activation after anything reached the engine initializes all of it again, which costs the
// most of any operation; past a couple per input they reach nothing new.
constexpr int MAX_ACTIVATIONS = 2;

// Hashed: a search through the names compared every one traced, a tenth of the target's time.
LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto& ids = *static_cast<std::unordered_map<std::string, LV2_URID>*>(handle);
    return ids.try_emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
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
    std::unordered_map<std::string, LV2_URID> uris;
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
    LV2_URID paramUris[plugin::PARAM_COUNT] = {};
    std::unique_ptr<Bank> initialBank;

    float ports[plugin::PORT_COUNT] = {};
    std::vector<float> out[2] = {std::vector<float>(MAX_BLOCK_FRAMES),
                                 std::vector<float>(MAX_BLOCK_FRAMES)};
    alignas(8) uint8_t control[SEQUENCE_BYTES] = {};
    alignas(8) uint8_t notify[SEQUENCE_BYTES] = {};
    uint32_t notifyBytes = SEQUENCE_BYTES;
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
        for (int p = 0; p < plugin::PARAM_COUNT; ++p)
            paramUris[p] = uri((plugin::PARAM_URI_PREFIX + plugin::paramText(p).symbol).c_str());
    }

    // Back to a new instance's state but for the bank, which the input brings or which
    // installInitialBank restores: each install initializes the engine (clearing all of it but the
    // seed, fixed here, and the count of non-finite frames, zero unless the previous input failed),
    // so one install per input suffices. The ports' values are forgotten.
    void reset(int sampleRate) {
        if (handle == nullptr) open(sampleRate);
        instrument().engine.fixSeed(DEFAULT_SEED);
        std::fill(std::begin(ports), std::end(ports), 0.0f);
        notifyBytes = SEQUENCE_BYTES;
        startSequence();
        savedOnce = false;
        activations = 0;
    }

    // The built-in bank handed over as the worker would. A new instance costs a General MIDI bank
    // compile; this costs two copies.
    void installInitialBank() {
        std::unique_ptr<Bank> bank = plugin::newBank();
        std::memcpy(static_cast<void*>(bank.get()), initialBank.get(), sizeof(Bank));
        installBank(std::move(bank));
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

    LV2_URID uri(const char* text) { return map.map(map.handle, text); }

    // A patch:Set of parameter `param` with a value of the type `kind` picks, or a patch:Get of it.
    void parameter(uint32_t frame, int param, uint8_t kind, uint32_t raw) {
        if (!room(128)) return;
        const LV2_URID property = paramUris[param];
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge, frame);
        if (kind % 6 == 5) {
            lv2_atom_forge_object(&forge, &object, 0, uri(LV2_PATCH__Get));
            lv2_atom_forge_key(&forge, uri(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge, property);
            lv2_atom_forge_pop(&forge, &object);
            return;
        }
        lv2_atom_forge_object(&forge, &object, 0, uri(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, uri(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, property);
        lv2_atom_forge_key(&forge, uri(LV2_PATCH__value));
        const int whole = static_cast<int>(raw) - 16384;
        // The top three raw values stand for NaN and the infinities.
        float real = static_cast<float>(whole) / 64.0f;
        if (raw >= 0xFFFD) {
            const float specials[3] = {-INFINITY, INFINITY, NAN};
            real = specials[raw - 0xFFFD];
        }
        switch (kind % 6) {
            case 0:
                lv2_atom_forge_int(&forge, whole);
                break;
            case 1:
                lv2_atom_forge_float(&forge, real);
                break;
            case 2:
                lv2_atom_forge_double(&forge, real);
                break;
            case 3:
                lv2_atom_forge_long(&forge, int64_t{whole} << 24);
                break;
            default:
                lv2_atom_forge_string(&forge, "20", 2);  // a type no parameter takes
                break;
        }
        lv2_atom_forge_pop(&forge, &object);
    }

    // The notify output: one sequence within the buffer the plugin was given, its parameter
    // reports naming values in their ranges.
    void checkNotify() {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notify);
        if (sequence->atom.type == 0) return;  // a buffer too small for a sequence's header
        if (sequence->atom.type != forge.Sequence ||
            sequence->atom.size + sizeof(LV2_Atom) > notifyBytes)
            fail("the notify output overruns its buffer");
        const LV2_URID property = uri(LV2_PATCH__property);
        const LV2_URID value = uri(LV2_PATCH__value);
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
            if (event->body.type != forge.Object) fail("the notify output holds a non-object");
            const LV2_Atom* key = nullptr;
            const LV2_Atom* reported = nullptr;
            lv2_atom_object_get(reinterpret_cast<const LV2_Atom_Object*>(&event->body), property,
                                &key, value, &reported, 0);
            if (key == nullptr || key->type != forge.URID || reported == nullptr)
                fail("a report names no property or value");
            const int param =
                instrument().reports.find(reinterpret_cast<const LV2_Atom_URID*>(key)->body);
            if (param < 0) continue;
            if (reported->type != forge.Int) fail("a parameter is reported as another type");
            const plugin::ParamRange range = plugin::paramRange(param);
            const int32_t v = reinterpret_cast<const LV2_Atom_Int*>(reported)->body;
            if (v < range.low || v > range.high) fail("a parameter is reported out of its range");
        }
    }

    void run(uint32_t frames) {
        lv2_atom_forge_pop(&forge, &sequenceFrame);
        auto* notifySequence = reinterpret_cast<LV2_Atom_Sequence*>(notify);
        notifySequence->atom.size = notifyBytes - sizeof(LV2_Atom);
        notifySequence->atom.type = 0;
        descriptor->run(handle, frames);
        checkNotify();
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
    bool installed = false;
    if (source != 0) {
        const size_t length = in.word();
        const size_t taken = std::min<size_t>(length, static_cast<size_t>(in.end - in.at));
        const uint8_t* payload = in.at;
        in.at += taken;
        if (source == 1) {
            installed = host.restoreText(std::string(reinterpret_cast<const char*>(payload),
                                                     taken)) == LV2_STATE_SUCCESS;
        } else {
            try {
                std::vector<std::string> warnings;
                host.installBank(plugin::bankFromImage(payload, taken, "fuzz", warnings));
                installed = true;
            } catch (const SongError&) {
            }
        }
    }
    // A refused bank leaves the previous input's in place, which the built-in bank replaces.
    if (!installed) host.installInitialBank();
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
                // A parameter set or asked for; past the parameters, a port write (any finite
                // value, in range or far outside) or the notify buffer's size.
                const uint8_t which = in.byte();
                const uint8_t kind = in.byte();
                const uint32_t raw = in.word();
                if (which < plugin::PARAM_COUNT) {
                    host.parameter(frame, which, kind, raw);
                } else if (which < plugin::PARAM_COUNT + 2) {
                    host.ports[plugin::EDIT_PROGRAM + which - plugin::PARAM_COUNT] =
                        static_cast<float>(static_cast<int>(raw) - 16384) / 64.0f;
                } else {
                    host.notifyBytes = std::max<uint32_t>(8, raw % SEQUENCE_BYTES);
                }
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

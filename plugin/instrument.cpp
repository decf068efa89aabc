// The instrument's audio thread: control ports into the bank, MIDI into the engine at its sample
// position, audio out.
#include "plugin/instrument.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrune/fp_env.h"
#include "synth/core/patch.h"

namespace kestrune::plugin {

namespace {

// Data bytes of a channel message, by the high nibble of its status (0x8 to 0xE).
constexpr uint32_t DATA_BYTES[7] = {2, 2, 2, 2, 1, 1, 2};

struct PortRange {
    int index;  // byte of the patch (88: polyphony) or of the song-wide settings
    uint8_t low;
    uint8_t high;
    bool songWide;
};

PortRange rangeOf(uint32_t port) {
    if (port == POLYPHONY) return {Patch::POLYPHONY, 1, MAX_POLYPHONY, false};
    if (port < FIRST_GLOBAL_PARAM) {
        const int i = static_cast<int>(port - FIRST_PATCH_PARAM);
        return {i, 0, patchParams()[i].maxValue, false};
    }
    const int i = static_cast<int>(port - FIRST_GLOBAL_PARAM);
    return {i, 0, globalParams()[i].maxValue, true};
}

// A control value as a byte: clamped, then rounded to nearest with ties to even.
uint8_t toByte(float value, uint8_t low, uint8_t high) {
    const float v = std::clamp(value, static_cast<float>(low), static_cast<float>(high));
    return static_cast<uint8_t>(std::nearbyint(v));
}

}  // namespace

bool toEngineMessage(const uint8_t* bytes, uint32_t size, uint8_t message[4]) {
    if (size == 0 || bytes[0] < 0x80 || bytes[0] >= 0xF0) return false;
    const uint32_t data = DATA_BYTES[(bytes[0] >> 4) - 8];
    if (size != data + 1) return false;
    for (uint32_t i = 1; i <= data; ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    std::memcpy(message, bytes, size);
    message[size] = MESSAGE_END;
    return true;
}

void Instrument::resetEngine() {
    const Bank& b = *bank.load(std::memory_order_relaxed);
    b.speechSlots(speechSlots);
    // Settings computed outside render must not depend on the host's floating-point modes.
    ScopedFpEnv fpEnv;
    engine.init(b.patchMap, sampleRate);
    engine.setGlobals(b.globals);
    engine.setSpeechTexts(speechSlots);
}

Bank* Instrument::installBank(Bank* next) {
    Bank* previous = bank.exchange(next, std::memory_order_acq_rel);
    resetEngine();
    // The host's controls describe the old bank; they write again once moved.
    portsKnown = false;
    notifyBankFile = true;
    return previous;
}

void Instrument::takePortValues() {
    for (uint32_t p = EDIT_PROGRAM; p < PORT_COUNT; ++p) {
        if (ports[p] != nullptr) lastPort[p] = *ports[p];
    }
}

void Instrument::applyPorts() {
    if (!portsKnown) {
        takePortValues();
        if (ports[EDIT_PROGRAM] != nullptr)
            editedProgram = toByte(*ports[EDIT_PROGRAM], 0, PROGRAM_COUNT - 1);
        portsKnown = true;
        return;
    }
    if (ports[EDIT_PROGRAM] != nullptr) {
        const int program = toByte(*ports[EDIT_PROGRAM], 0, PROGRAM_COUNT - 1);
        if (program != editedProgram) {
            // A newly chosen program keeps its values until a control is moved.
            editedProgram = program;
            takePortValues();
            return;
        }
    }
    Bank& b = *bank.load(std::memory_order_relaxed);
    bool editing = false;
    bool globalsChanged = false;
    for (uint32_t p = POLYPHONY; p < PORT_COUNT; ++p) {
        if (ports[p] == nullptr) continue;
        const float value = *ports[p];
        if (std::isnan(value) || value == lastPort[p]) continue;
        lastPort[p] = value;
        if (!editing) {
            editing = true;
            editSequence.fetch_add(1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
        }
        const PortRange r = rangeOf(p);
        const uint8_t byte = toByte(value, r.low, r.high);
        if (r.songWide) {
            globalsChanged |= b.setGlobal(r.index, byte);
        } else {
            b.setPatchByte(editedProgram, r.index, byte);
        }
    }
    if (editing) editSequence.fetch_add(1, std::memory_order_release);
    if (globalsChanged) engine.setGlobals(b.globals);
}

void Instrument::renderSpan(uint32_t from, uint32_t to) {
    if (to <= from) return;
    const int32_t frames = static_cast<int32_t>(to - from);
    if (out[0] != nullptr && out[1] != nullptr) {
        engine.render(out[0] + from, frames, out[1] + from, false);
    }
}

void Instrument::handleMessage(const LV2_Atom_Object* object) {
    if (object->body.otype == uris.patchGet) {
        notifyBankFile = true;
        return;
    }
    if (object->body.otype != uris.patchSet) return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, uris.patchProperty, &property, uris.patchValue, &value, 0);
    if (property == nullptr || property->type != forge.URID) return;
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    if (key != uris.bankFile && key != uris.exportFile) return;
    if (value == nullptr || value->type != uris.atomPath || value->size < 2 ||
        value->size > BANK_PATH_BYTES || schedule == nullptr) {
        return;
    }
    // The worker loads a bank and hands it back between blocks, or writes the current one.
    request.kind = key == uris.bankFile ? WorkKind::Load : WorkKind::Export;
    request.bank = nullptr;
    std::memcpy(request.path, LV2_ATOM_BODY_CONST(value), value->size);
    request.path[value->size - 1] = '\0';
    schedule->schedule_work(schedule->handle,
                            static_cast<uint32_t>(WORK_HEADER_BYTES + value->size), &request);
}

void Instrument::writeNotify() {
    if (notify == nullptr) return;
    const uint32_t capacity = notify->atom.size;
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(notify), capacity);
    LV2_Atom_Forge_Frame sequence;
    if (lv2_atom_forge_sequence_head(&forge, &sequence, 0) == 0) return;
    if (notifyBankFile) {
        const Bank& b = *bank.load(std::memory_order_relaxed);
        LV2_Atom_Forge_Frame frame;
        if (lv2_atom_forge_frame_time(&forge, 0) != 0 &&
            lv2_atom_forge_object(&forge, &frame, 0, uris.patchSet) != 0) {
            lv2_atom_forge_key(&forge, uris.patchProperty);
            lv2_atom_forge_urid(&forge, uris.bankFile);
            lv2_atom_forge_key(&forge, uris.patchValue);
            lv2_atom_forge_path(&forge, b.path, static_cast<uint32_t>(std::strlen(b.path)));
            lv2_atom_forge_pop(&forge, &frame);
        }
        notifyBankFile = false;
    }
    lv2_atom_forge_pop(&forge, &sequence);
}

void Instrument::run(uint32_t frames) {
    ScopedFpEnv fpEnv;
    applyPorts();
    writeNotify();
    uint32_t done = 0;
    if (control != nullptr) {
        LV2_ATOM_SEQUENCE_FOREACH(control, event) {
            const LV2_Atom& body = event->body;
            if (body.type == uris.midiEvent) {
                uint8_t message[4];
                const auto* bytes = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&body));
                if (!toEngineMessage(bytes, body.size, message)) continue;
                // As the sequencer does: the samples before the event first, then the message,
                // which the engine hears from its next frame on.
                const int64_t at = std::clamp<int64_t>(event->time.frames, done, frames);
                renderSpan(done, static_cast<uint32_t>(at));
                done = static_cast<uint32_t>(at);
                engine.sendMidi(message);
            } else if (body.type == forge.Object) {
                handleMessage(reinterpret_cast<const LV2_Atom_Object*>(&body));
            }
        }
    }
    renderSpan(done, frames);
}

}  // namespace kestrune::plugin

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

}  // namespace

uint8_t toByte(float value, uint8_t low, uint8_t high, uint8_t fallback) {
    if (std::isnan(value)) return fallback;
    // Infinities clamp like any value out of range.
    const float v = std::clamp(value, static_cast<float>(low), static_cast<float>(high));
    return static_cast<uint8_t>(std::nearbyint(v));
}

void Instrument::resetEngine() {
    const Bank& b = *bank.load(std::memory_order_relaxed);
    b.speechSlots(speechSlots);
    // Settings computed outside render must not depend on the host's floating-point modes.
    ScopedFpEnv fpEnv;
    engine.init(b.patchMap, bridged ? PLAYER_RATE : sampleRate);
    engine.setGlobals(b.globals);
    engine.setSpeechTexts(speechSlots);
    live.reset(engine, *bank.load(std::memory_order_relaxed));
}

void Instrument::restartAt(uint32_t offset) {
    resetEngine();
    if (bridged) bridge.restart(offset);
}

bool Instrument::chooseRate() {
    bool want = bridged;
    if (ports[PLAYER_RATE_PORT] != nullptr && !std::isnan(*ports[PLAYER_RATE_PORT]))
        want = *ports[PLAYER_RATE_PORT] >= 0.5f;
    // At the player's rate there is nothing to convert; above the engine's rates nothing else
    // plays.
    if (!bridge.isOpen() || sampleRate == PLAYER_RATE) want = false;
    if (sampleRate > static_cast<int32_t>(MAX_SAMPLE_RATE)) want = true;
    if (want == bridged) return false;
    bridged = want;
    restartAt(0);
    return true;
}

std::unique_ptr<Bank> Instrument::snapshot() {
    std::unique_ptr<Bank> copy = newBank();
    const std::lock_guard<std::mutex> lock(bankLifetime);
    snapshotBank(*bank.load(), editSequence, *copy);
    // What live play widened for the host's bend range is no part of the bank.
    copy->setBendStep(BEND_STEP_DEFAULT);
    return copy;
}

void Instrument::namesChanged() {
    if (midnamUpdate != nullptr && midnamUpdate->update != nullptr)
        midnamUpdate->update(midnamUpdate->handle);
}

Bank* Instrument::installBank(Bank* next) {
    Bank* previous = bank.exchange(next, std::memory_order_acq_rel);
    resetEngine();
    // The host's controls describe the old bank; they write again once moved.
    portSync = PortSync::Adopt;
    notifyBankFile = true;
    return previous;
}

void Instrument::takePortValues() {
    for (uint32_t p = EDIT_PROGRAM; p < PARAM_END; ++p) {
        if (ports[p] != nullptr) lastPort[p] = *ports[p];
    }
}

int Instrument::programPort() const {
    if (ports[EDIT_PROGRAM] == nullptr) return editedProgram;
    return toByte(*ports[EDIT_PROGRAM], 0, PROGRAM_COUNT - 1, static_cast<uint8_t>(editedProgram));
}

void Instrument::applyPorts() {
    if (portSync == PortSync::Adopt) {
        takePortValues();
        editedProgram = programPort();
        portSync = PortSync::Follow;
        return;
    }
    if (portSync == PortSync::FirstRun) {
        // Values the host set before the first block (a preset, a command line) differ from the
        // published defaults: they are edits of the program the host chose.
        std::copy_n(defaults, PARAM_END, lastPort);
        editedProgram = programPort();
        if (ports[EDIT_PROGRAM] != nullptr) lastPort[EDIT_PROGRAM] = *ports[EDIT_PROGRAM];
        portSync = PortSync::Follow;
    }
    const int program = programPort();
    if (program != editedProgram) {
        // A newly chosen program keeps its values until a control is moved.
        editedProgram = program;
        takePortValues();
        return;
    }
    Bank& b = *bank.load(std::memory_order_relaxed);
    bool editing = false;
    bool globalsChanged = false;
    for (uint32_t p = POLYPHONY; p < PARAM_END; ++p) {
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
        const uint8_t byte = toByte(value, r.low, r.high, r.low);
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

void Instrument::handlePosition(const LV2_Atom_Object* object, uint32_t offset) {
    const LV2_Atom* frame = nullptr;
    const LV2_Atom* speed = nullptr;
    lv2_atom_object_get(object, uris.timeFrame, &frame, uris.timeSpeed, &speed, 0);
    bool nowRolling = rolling;
    if (speed != nullptr && speed->type == forge.Float) {
        nowRolling = reinterpret_cast<const LV2_Atom_Float*>(speed)->body != 0.0f;
    }
    const int64_t expected = expectedFrame + (rolling ? offset : 0);
    int64_t at = expected;
    if (frame != nullptr && frame->type == forge.Long) {
        at = reinterpret_cast<const LV2_Atom_Long*>(frame)->body;
    }
    // A start, or a jump while rolling: the engine begins again as a fresh render does, with its
    // frame grid, modulation and seeds at their start.
    if (nowRolling && (!rolling || at != expected)) restartAt(offset);
    rolling = nowRolling;
    // Kept as the frame at the block's start; the end of a rolling block advances it.
    expectedFrame = at - (nowRolling ? offset : 0);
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
    chooseRate();
    if (latency != nullptr) *latency = bridged ? static_cast<float>(bridge.latency()) : 0.0f;
    applyPorts();
    writeNotify();
    uint32_t done = 0;
    if (control != nullptr) {
        LV2_ATOM_SEQUENCE_FOREACH(control, event) {
            const LV2_Atom& body = event->body;
            if (body.type != uris.midiEvent && body.type != forge.Object) continue;
            // As the sequencer does: the samples before the event first, then the message,
            // which the engine hears from its next frame on.
            const int64_t at = std::clamp<int64_t>(event->time.frames, done, frames);
            if (body.type == uris.midiEvent) {
                const auto* bytes = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&body));
                if (bridged) {
                    bridge.queue(bytes, body.size, static_cast<uint32_t>(at));
                    continue;
                }
                renderSpan(done, static_cast<uint32_t>(at));
                done = static_cast<uint32_t>(at);
                live.play(bytes, body.size, engine, *bank.load(std::memory_order_relaxed));
                continue;
            }
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&body);
            if (object->body.otype == uris.timePosition) {
                // The transport's position holds from this frame on.
                if (!bridged) {
                    renderSpan(done, static_cast<uint32_t>(at));
                    done = static_cast<uint32_t>(at);
                }
                handlePosition(object, static_cast<uint32_t>(at));
            } else {
                handleMessage(object);
            }
        }
    }
    if (bridged) {
        if (out[0] != nullptr && out[1] != nullptr)
            bridge.run(frames, out[0], out[1], engine, live, *bank.load(std::memory_order_relaxed));
    } else {
        renderSpan(done, frames);
    }
    if (rolling) expectedFrame += frames;
}

}  // namespace kestrune::plugin

// The instrument's audio thread: parameters into the bank and reported back, MIDI into the engine
// at its sample position, audio out.
#include "plugin/instrument.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrune/fp_env.h"
#include "synth/core/patch.h"

namespace kestrune::plugin {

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
    engineAtStart = true;
}

void Instrument::restartAt(uint32_t offset) {
    if (!engineAtStart) resetEngine();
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
    engineAtStart = false;  // it runs at another rate now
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
    reports.markAll();
    notifyBankFile = true;
    return previous;
}

int Instrument::programPort() const {
    if (ports[EDIT_PROGRAM] == nullptr) return editedProgram;
    return toByte(*ports[EDIT_PROGRAM], 0, PROGRAM_COUNT - 1, static_cast<uint8_t>(editedProgram));
}

void Instrument::followProgramPort() {
    const int program = programPort();
    if (program == editedProgram) return;
    editedProgram = program;
    reports.markRange(0, PATCH_PARAM_COUNT);
}

void Instrument::setParam(int param, const LV2_Atom* value) {
    // The host hears the value that holds, whether its own was taken, clamped or refused.
    reports.mark(param);
    const std::optional<uint8_t> byte = paramByte(value, forge, paramRange(param));
    if (!byte) return;
    // An init reads the bank (globals, bend range, speech texts), which this edits.
    engineAtStart = false;
    Bank& b = *bank.load(std::memory_order_relaxed);
    editSequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const bool globalsChanged = writeParam(b, editedProgram, param, *byte);
    editSequence.fetch_add(1, std::memory_order_release);
    if (globalsChanged) engine.setGlobals(b.globals);
}

void Instrument::renderSpan(uint32_t from, uint32_t to) {
    if (to <= from) return;
    const int32_t frames = static_cast<int32_t>(to - from);
    if (out[0] != nullptr && out[1] != nullptr) {
        engineAtStart = false;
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
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, uris.patchProperty, &property, uris.patchValue, &value, 0);
    LV2_URID key = 0;
    if (property != nullptr) {
        if (property->type != forge.URID || property->size < sizeof(LV2_URID)) return;
        key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    }
    const int param = reports.find(key);
    if (object->body.otype == uris.patchGet) {
        // Without a property the host asks for everything.
        if (property == nullptr) reports.markAll();
        if (param >= 0) reports.mark(param);
        notifyBankFile |= property == nullptr || key == uris.bankFile;
        return;
    }
    if (object->body.otype != uris.patchSet || property == nullptr) return;
    if (param >= 0) {
        setParam(param, value);
        return;
    }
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

void Instrument::writeBankFile() {
    const Bank& b = *bank.load(std::memory_order_relaxed);
    const auto length = static_cast<uint32_t>(std::strlen(b.path));
    // The event, the object, two keys, a URID and the path with its NUL, padded.
    const uint32_t bytes = sizeof(LV2_Atom_Event) + sizeof(LV2_Atom_Object_Body) +
                           2 * sizeof(LV2_Atom_Property_Body) + 8 + lv2_atom_pad_size(length + 1);
    // Too long for the buffer this block: it goes out in a later one.
    if (forgeRoom(forge) < bytes) return;
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &frame, 0, uris.patchSet);
    lv2_atom_forge_key(&forge, uris.patchProperty);
    lv2_atom_forge_urid(&forge, uris.bankFile);
    lv2_atom_forge_key(&forge, uris.patchValue);
    lv2_atom_forge_path(&forge, b.path, length);
    lv2_atom_forge_pop(&forge, &frame);
    notifyBankFile = false;
}

void Instrument::writeNotify() {
    uint8_t values[PARAM_COUNT];
    paramValues(*bank.load(std::memory_order_relaxed), editedProgram, values);
    // Whatever moved a value (an edit, another program, a bank, a kit borrowing the program), the
    // host hears of it.
    reports.follow(values);
    if (notify == nullptr) return;
    const uint32_t capacity = notify->atom.size;
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(notify), capacity);
    LV2_Atom_Forge_Frame sequence;
    if (lv2_atom_forge_sequence_head(&forge, &sequence, 0) == 0) return;
    if (notifyBankFile) writeBankFile();
    reports.write(forge, values);
    lv2_atom_forge_pop(&forge, &sequence);
}

void Instrument::run(uint32_t frames) {
    ScopedFpEnv fpEnv;
    chooseRate();
    if (latency != nullptr) *latency = bridged ? static_cast<float>(bridge.latency()) : 0.0f;
    followProgramPort();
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
                engineAtStart = false;
                live.play(bytes, body.size, engine, *bank.load(std::memory_order_relaxed));
                continue;
            }
            // A position or a parameter holds from its frame on.
            if (!bridged) {
                renderSpan(done, static_cast<uint32_t>(at));
                done = static_cast<uint32_t>(at);
            }
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&body);
            if (object->body.otype == uris.timePosition) {
                handlePosition(object, static_cast<uint32_t>(at));
            } else {
                handleMessage(object);
            }
        }
    }
    if (bridged) {
        engineAtStart = false;  // the bridge plays its queued messages into it
        if (out[0] != nullptr && out[1] != nullptr)
            bridge.run(frames, out[0], out[1], engine, live, *bank.load(std::memory_order_relaxed));
    } else {
        renderSpan(done, frames);
    }
    if (rolling) expectedFrame += frames;
    writeNotify();
}

}  // namespace kestrune::plugin

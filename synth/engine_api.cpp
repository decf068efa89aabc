// The public engine handle: each call forwards to the instance in the caller's workspace.
#include <new>

#include "kestrune/engine.h"
#include "kestrune/fp_env.h"
#include "synth/synth_engine.h"

namespace kestrune {
namespace {

// Requires a SynthEngine object to already live in the workspace; std::launder gives a pointer
// usable to reach that object, not just the raw storage.
SynthEngine& instance(void* workspace) {
    return *std::launder(static_cast<SynthEngine*>(workspace));
}

}  // namespace

// The cast in instance only yields a properly aligned engine if the workspace alignment is at
// least the engine's.
static_assert(alignof(SynthEngine) <= Engine::WORKSPACE_ALIGNMENT);

void Engine::init(const uint8_t* patchMap, int32_t sampleRate) {
    // Held for the whole of init, as it is for setGlobals, so the engine's set-up runs under the
    // environment ScopedFpEnv selects.
    ScopedFpEnv env;
    instance(instance_).init(patchMap, sampleRate);
}

void Engine::setGlobals(const uint8_t* globals) {
    ScopedFpEnv env;
    instance(instance_).setGlobals(globals);
}

void Engine::setSpeechTexts(const char* const* texts) {
    instance(instance_).setSpeechTexts(texts);
}

// The engine sets the floating-point environment itself while it runs messages and renders.
void Engine::sendMidi(const uint8_t* bytes) {
    instance(instance_).processMidi(bytes);
}

// The add flag reaches the engine as the integer 1 or 0, not as a bool.
void Engine::render(float* left, int32_t frames, float* right, bool add) {
    instance(instance_).render(left, frames, right, add ? 1 : 0);
}

void Engine::fixSeed(uint32_t seed) {
    instance(instance_).fixSeed(seed);
}

void Engine::setMetersEnabled(bool on) {
    instance(instance_).setMetersEnabled(on);
}

void Engine::setMeterMode(MeterMode mode) {
    // The engine takes the meter mode as the enum's plain integer value.
    instance(instance_).setMeterMode(static_cast<int32_t>(mode));
}

void Engine::channelMeter(int channel, float* left, float* right) const {
    instance(instance_).getChannelMeter(channel, left, right);
}

void Engine::masterMeter(float* left, float* right) const {
    instance(instance_).getMasterMeter(left, right);
}

// counts holds one entry per channel plus one more, CHANNEL_COUNT + 1 in all.
void Engine::voiceCounts(int32_t counts[CHANNEL_COUNT + 1]) const {
    instance(instance_).getVoiceCounts(counts);
}

void Engine::programs(int32_t programs[CHANNEL_COUNT]) const {
    instance(instance_).getPrograms(programs);
}

uint32_t Engine::nonFiniteFrames() const {
    return instance(instance_).getNonFiniteFrames();
}

}  // namespace kestrune

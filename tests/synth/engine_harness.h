// Test harness: an engine on the heap with an in-memory patch map and repeatable LFO seeds.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "support/patch_builder.h"
#include "support/synth_engine_probe.h"
#include "synth/synth_engine.h"

namespace kestrune::test {

struct EngineHarness {
    std::vector<uint8_t> map;
    std::array<uint8_t, 22> globals = openGlobals();
    std::unique_ptr<SynthEngine> engine{new SynthEngine()};  // value-initialised: zero-filled

    // Fixes the LFO seed before init so that init draws repeatable random values. With setGlobals
    // false the engine stays silent until the caller sets globals.
    explicit EngineHarness(const std::vector<TestPatch>& patches, int32_t rate = 44100,
                           bool setGlobals = true)
        : map(buildPatchMap(patches)) {
        engine->fixSeed(12345);
        engine->init(map.data(), rate);
        if (setGlobals) engine->setGlobals(globals.data());
    }

    SynthEngine& operator*() { return *engine; }
    SynthEngine* operator->() { return engine.get(); }
    SynthEngineProbe probe() { return {*engine}; }

    // Sends the bytes followed by the end marker.
    void midi(std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> buffer(bytes);
        buffer.push_back(MESSAGE_END);
        engine->processMidi(buffer.data());
    }

    // Returns interleaved stereo, two floats per frame. A null second buffer with mode 0 makes the
    // engine write into the zeroed buffer rather than add to it.
    std::vector<float> render(int frames) {
        std::vector<float> out(2 * static_cast<size_t>(frames), 0.0f);
        engine->render(out.data(), frames, nullptr, 0);
        return out;
    }

    // channel indexes the 17 counts the engine fills, so it must lie in 0..16.
    int voicesOn(int channel) const {
        int32_t counts[17];
        engine->getVoiceCounts(counts);
        return counts[channel];
    }
};

// Checks the range [from, min(to, size)). An empty or out-of-range span returns true.
inline bool allZero(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX) {
    for (size_t i = from; i < std::min(to, v.size()); ++i)
        if (v[i] != 0.0f) return false;
    return true;
}

}  // namespace kestrune::test

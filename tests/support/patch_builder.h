// Test helper: builds a PatchMap block and GlobalParams bytes in memory.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kestrune::test {

struct TestPatch {
    std::array<uint8_t, 88> params{};  // voice bytes 0..58, channel bytes 59..87
    uint8_t polyphony = 1;
    std::vector<std::array<uint8_t, 3>> mods;  // source, amount, destination

    TestPatch& set(int byte, uint8_t value) {
        params[static_cast<size_t>(byte)] = value;
        return *this;
    }
    TestPatch& poly(uint8_t voices) {
        polyphony = voices;
        return *this;
    }
    TestPatch& mod(uint8_t source, uint8_t amount, uint8_t destination) {
        mods.push_back({source, amount, destination});
        return *this;
    }
};

// An audible, effect-free instrument: oscillator 1 as a triangle, filters and distortion
// bypassed, an amplitude envelope with instant attack that holds at 100 while the key is down,
// channel volume 100 and every channel effect off.
inline TestPatch simplePatch() {
    TestPatch p;
    p.set(0, 64).set(1, 64);                                                     // pan, transpose
    p.set(2, 1).set(4, 64).set(5, 64).set(6, 64).set(7, 100);                    // oscillator 1
    p.set(32, 0).set(33, 64).set(34, 100).set(35, 64).set(36, 32).set(37, 127);  // envelope 1
    p.set(59, 100);                                                              // channel volume
    p.set(72, 64);  // chorus wet 64: dry signal only
    return p;
}

// A busy instrument with every stage in use: three oscillators, two serial filters, voice
// distortion, both envelopes and LFOs with modulation entries, and a channel strip with
// distortion, chorus, compressor, bass boost and sends to the reverb and the delay.
inline TestPatch richPatch() {
    TestPatch p;
    const uint8_t voice[59] = {64, 64,                        // pan, transpose
                               1,  0,  64, 64, 64,  90,       // oscillator 1: triangle/saw
                               2,  0,  76, 70, 40,  70,       // oscillator 2: pulse
                               3,  0,  52, 64, 64,  60,       // oscillator 3: sine
                               1,  90, 40, 6,  100, 30,       // filters: low-pass, ladder low-pass
                               1,  64,                        // serial routing, balance
                               1,  70, 64, 64,                // voice distortion: overdrive
                               10, 70, 90, 64, 50,  127,      // envelope 1
                               20, 60, 60, 64, 50,  127,      // envelope 2
                               3,  0,  0,  60, 0,   0,   40,  // LFO 1: sine
                               4,  0,  0,  50, 0,   0,   20,  // LFO 2: sample and hold
                               0};                            // retrigger
    const uint8_t channel[29] = {
        100, 0,  0,  0,  0,  60, 50, 0,  64,   // volume, aux, sends, order, bass boost
        1,   40, 64, 64,                       // channel distortion
        90,  40, 30, 40, 30, 40, 64,           // chorus
        1,   0,  0,  10, 80, 64, 20, 60, 64};  // compressor
    for (int b = 0; b < 59; ++b) p.set(b, voice[b]);
    for (int b = 0; b < 29; ++b) p.set(59 + b, channel[b]);
    p.mod(9, 100, 21).mod(10, 80, 5).mod(0, 90, 59);
    return p;
}

// Program p of the map is patches[p]. The patches are laid out after the
// offset table in reverse order, so that readers cannot rely on ordering.
inline std::vector<uint8_t> buildPatchMap(const std::vector<TestPatch>& patches) {
    std::vector<uint8_t> block(4 * patches.size(), 0);
    std::vector<uint32_t> offsets(patches.size());
    for (size_t i = patches.size(); i-- > 0;) {
        const TestPatch& p = patches[i];
        offsets[i] = static_cast<uint32_t>(block.size());
        block.insert(block.end(), p.params.begin(), p.params.end());
        block.push_back(p.polyphony);
        block.push_back(static_cast<uint8_t>(p.mods.size()));
        for (const auto& m : p.mods) block.insert(block.end(), m.begin(), m.end());
    }
    for (size_t i = 0; i < patches.size(); ++i)
        for (int b = 0; b < 4; ++b) block[4 * i + b] = static_cast<uint8_t>(offsets[i] >> (8 * b));
    return block;
}

// Song-wide settings with the master high-cut open (127), so the output is
// not silenced, the delay's wet at 64 (off) and every other byte at zero.
inline std::array<uint8_t, 22> openGlobals() {
    std::array<uint8_t, 22> g{};
    g[4] = 64;
    g[12] = 127;
    return g;
}

// Song-wide settings with reverb, delay and compressor all working.
inline std::array<uint8_t, 22> richGlobals() {
    return {80, 64, 20, 100, 90, 50, 60, 70, 20, 10, 64, 0, 127, 1, 0, 0, 10, 80, 64, 20, 60, 64};
}

}  // namespace kestrune::test

// One build's render of a generated case: compiled once against each build of the engine, so
// each copy lands in that build's namespace.
#include <cstdint>
#include <memory>
#include <vector>

#include "support/patch_builder.h"
#include "synth/synth_engine.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {
namespace {

uint32_t nextBits(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

uint8_t below(uint32_t& state, uint32_t bound) {
    return static_cast<uint8_t>(nextBits(state) % bound);
}

// An audible patch with its filters, routing, distortion, channel effects and aux sends drawn
// from the seed; every fourth channel's oscillator reads an aux bus.
test::TestPatch generatedPatch(uint32_t& state, int channel) {
    test::TestPatch p = test::simplePatch();
    p.set(0, below(state, 128)).set(20, below(state, 8)).set(21, below(state, 128));
    p.set(22, below(state, 128)).set(23, below(state, 8)).set(24, below(state, 128));
    p.set(25, below(state, 128)).set(26, below(state, 4)).set(27, below(state, 128));
    p.set(28, below(state, 5)).set(29, below(state, 128)).set(30, below(state, 128));
    for (int b = Patch::CHANNEL_FIRST + 1; b < Patch::PARAM_BYTES; ++b)
        if (below(state, 3) == 0) p.set(b, below(state, 128));
    if (channel % 4 == 3) p.set(2, 6);
    return p.poly(static_cast<uint8_t>(1 + below(state, 4)));
}

}  // namespace

std::vector<float> renderGeneratedCase(uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1u;
    std::vector<test::TestPatch> patches;
    for (int c = 0; c < CHANNEL_COUNT - 1; ++c) patches.push_back(generatedPatch(state, c));
    const std::vector<uint8_t> map = test::buildPatchMap(patches);
    std::array<uint8_t, GLOBAL_PARAM_COUNT> globals = test::richGlobals();
    for (uint8_t& g : globals)
        if (below(state, 2) == 0) g = below(state, 128);

    std::unique_ptr<SynthEngine> engine(new SynthEngine());  // value-initialised: zero-filled
    engine->fixSeed(seed);
    engine->init(map.data(), 44100);
    engine->setGlobals(globals.data());
    std::vector<float> out;
    std::vector<float> block(2 * 97);
    for (int c = 0; c < CHANNEL_COUNT - 1; ++c) {
        const uint8_t on[] = {static_cast<uint8_t>(0xC0 | c),
                              static_cast<uint8_t>(c),
                              static_cast<uint8_t>(0x90 | c),
                              static_cast<uint8_t>(36 + below(state, 48)),
                              100,
                              static_cast<uint8_t>(36 + below(state, 48)),
                              80,
                              MESSAGE_END};
        engine->processMidi(on);
    }
    // Odd block lengths, so that frames and blocks fall out of step.
    for (int b = 0; b < 120; ++b) {
        if (b == 80) {
            for (int c = 0; c < CHANNEL_COUNT - 1; ++c) {
                const uint8_t off[] = {static_cast<uint8_t>(0xB0 | c), 123, 0, MESSAGE_END};
                engine->processMidi(off);
            }
        }
        engine->render(block.data(), 97, nullptr, 0);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// Fuzz target: speech texts and channel-16 events straight into the engine, whose output must stay
// finite over at most renderSeconds(). Byte 0 picks the sample rate; then come the texts, separated
// by '\n' and ended by 0xFF; then three-byte events (note on, note off, controller, program, bend,
// render).
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_harness.h"
#include "support/patch_builder.h"
#include "synth/synth_engine.h"

namespace kestrune::fuzz {

namespace {

constexpr size_t MAX_TEXTS = 64;
constexpr int MAX_BLOCK_FRAMES = 1024;

// One speaker for every input, so that the 3 MB engine is not mapped afresh. `init` clears all
// of it but the seed, which each input fixes again, and the count of non-finite frames (zero, or
// the previous input failed): nothing of the previous input survives.
struct Speaker {
    std::vector<uint8_t> patchMap = test::buildPatchMap({test::simplePatch(), test::richPatch()});
    std::array<uint8_t, 22> globals = test::richGlobals();
    std::unique_ptr<SynthEngine> engine{new SynthEngine()};
    std::vector<float> out = std::vector<float>(2 * MAX_BLOCK_FRAMES);
    int framesLeft = 0;

    void send(std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> message(bytes);
        message.push_back(MESSAGE_END);
        engine->processMidi(message.data());
    }
    void render(int frames) {
        frames = std::min(frames, framesLeft);
        framesLeft -= frames;
        if (frames <= 0) return;
        engine->render(out.data(), frames, nullptr, 0);
        for (int i = 0; i < 2 * frames; ++i) {
            if (!std::isfinite(out[static_cast<size_t>(i)]))
                fail("the engine yields a non-finite sample");
        }
        // The engine silences a non-finite frame; a unit that produced one is still a fault.
        if (engine->getNonFiniteFrames() != 0) fail("a unit produced a non-finite frame");
    }
};

}  // namespace

int fuzzSpeech(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int rate = FUZZ_RATES[data[0] % 8];
    size_t at = 1;
    // The slots hold what an image may hold: any bytes but NUL, which ends a text.
    std::vector<std::string> texts(1);
    while (at < size && data[at] != 0xFF) {
        if (data[at] == '\n') {
            if (texts.size() == MAX_TEXTS) break;
            texts.emplace_back();
        } else {
            texts.back() += static_cast<char>(data[at]);
        }
        ++at;
    }
    while (at < size && data[at] != 0xFF) ++at;
    ++at;
    const char* slots[256] = {};
    for (size_t k = 0; k < texts.size(); ++k) slots[k] = texts[k].c_str();

    static Speaker s;
    s.engine->fixSeed(0x5EED);
    s.engine->init(s.patchMap.data(), rate);
    s.engine->setGlobals(s.globals.data());
    s.engine->setSpeechTexts(slots);
    s.framesLeft = static_cast<int>(std::lround(renderSeconds() * rate));
    const uint8_t ch = SPEECH_CHANNEL;
    for (; at + 3 <= size; at += 3) {
        const uint8_t a = data[at + 1], b = data[at + 2];
        switch (data[at] % 6) {
            case 0:
                s.send({uint8_t(0x90 | ch), uint8_t(a & 0x7F), uint8_t(b & 0x7F)});
                break;
            case 1:
                s.send({uint8_t(0x80 | ch), uint8_t(a & 0x7F), 0});
                break;
            case 2:
                // The value byte is sent as the sequencer would: its running sum may pass 0x7F.
                s.send({uint8_t(0xB0 | ch), uint8_t(1 + a % 7), b});
                break;
            case 3:
                s.send({uint8_t(0xC0 | ch), uint8_t(a & 1)});
                break;
            case 4:
                s.send({uint8_t(0xE0 | ch), uint8_t(a & 0x7F), uint8_t(b & 0x7F)});
                break;
            default:
                s.render(1 + a + 256 * (b % 4));
                break;
        }
    }
    s.render(MAX_BLOCK_FRAMES);
    return 0;
}

}  // namespace kestrune::fuzz

KESTRUNE_FUZZ_TARGET(kestrune::fuzz::fuzzSpeech)

// Low-frequency oscillator stepped once per frame: saw, triangle, square, sine, sample-and-hold.
#include "synth/dsp/lfo.h"

#include "synth/core/param_layout.h"
#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

enum Waveform : int32_t { SAW = 0, TRIANGLE = 1, SQUARE = 2, SINE = 3, SAMPLE_HOLD = 4 };
enum Polarity : int32_t { POSITIVE = 0, NEGATIVE = 1, BIPOLAR = 2 };

// The top bit of the phase marks the second half of a cycle, and PHASE_END is the last phase
// before the cycle wraps.
constexpr uint32_t HALF_CYCLE = 0x80000000u;
constexpr uint32_t PHASE_END = 0xFFFFFFFFu;

// Maps the current phase to a 0..1 value for the waveform's low 3 bits. Settings 5 to 7 fall
// through to the saw, and sample-and-hold also updates the LFO's random state.
float waveValue(Lfo& lfo) {
    const uint32_t phase = lfo.phase;
    switch (lfo.waveform & 7) {
        case TRIANGLE: {
            // Doubling the phase makes two ramps per cycle, and inverting the second one turns it
            // downward. For example, phase 0xC0000000 shifts to 0x80000000 and inverts to
            // 0x7FFFFFFF, so the value is about half and falling.
            uint32_t v = phase << 1;
            if (phase & HALF_CYCLE) v = ~v;
            return phaseToUnit(v);
        }
        case SQUARE:
            return (phase & HALF_CYCLE) ? phaseToUnit(PHASE_END) : 0.0f;
        case SINE:
            // Lifts the sine from -1..1 into the same 0..1 range as the other waveforms.
            return 0.5f + 0.5f * SineApprox(phaseToUnit(phase) * 6.2831854820251465f);
        case SAMPLE_HOLD:
            // A phase below the last one means the cycle wrapped (or a key-synced restart).
            if (phase < lfo.lastPhase) lfo.randomValue = nextRandom(lfo.randomValue);
            lfo.lastPhase = phase;
            return phaseToUnit(lfo.randomValue);
        default:
            return phaseToUnit(phase);
    }
}

}  // namespace

void Lfo::init(uint32_t seed) {
    phase = 0;
    lastPhase = 0;
    randomValue = seed;
}

void Lfo::set(const float* settings) {
    if (memo.unchanged(settings)) return;
    using S = LfoSetting;
    waveform = roundToInt(settings[S::WAVEFORM]);
    keySync = roundToInt(settings[S::KEY_SYNC]);
    oneShot = roundToInt(settings[S::ONE_SHOT]);
    const float rate = ExpCurve10(settings[S::RATE] * 0.0078125f);
    // The rate times 2^30 is the per-frame phase step, so a rate of 1 completes a cycle every 4
    // frames.
    phaseStep = static_cast<uint32_t>(roundToInt(rate * 2147483648.0f * 0.5f));
    startPhase = unitToPhase(settings[S::START_PHASE] * 0.0078125f);
    const int32_t polarity = roundToInt(settings[S::POLARITY]) & 0xFF;
    const float amount = settings[S::AMOUNT];
    // With bipolar polarity the output w*amount - amount/2 spans -amount/2 to amount/2. With
    // negative polarity it spans -amount to 0.
    offset = polarity == BIPOLAR ? (-amount) * 0.5f : 0.0f;
    scale = polarity == NEGATIVE ? -amount : amount;
}

void Lfo::noteOn() {
    // Without key sync the phase keeps running across notes.
    if (keySync == 0) return;
    phase = startPhase;
    // Forces a sample-and-hold LFO to draw a new value at its next tick.
    lastPhase = PHASE_END;
}

void Lfo::tick() {
    // The output uses the phase before it advances, so the first tick after noteOn yields
    // startPhase's value.
    const float w = waveValue(*this);
    output = w * scale + offset;
    const uint32_t next = phase + phaseStep;
    // Unsigned overflow marks the wrap. One-shot pins the phase at PHASE_END, and each later step
    // wraps and is pinned again, so the LFO holds its end value.
    const bool wrapped = next < phase;
    phase = (wrapped && oneShot != 0) ? PHASE_END : next;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// The oscillator's modes over a block, for each build of the engine to instantiate its own way.
#pragma once

#include <bit>
#include <cstdint>

#include "synth/core/build.h"
#include "synth/dsp/dsp_math.h"
#include "synth/dsp/lanes_math.h"
#include "synth/dsp/oscillator.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Unnamed: each build's render is the one file that includes this, and internal linkage lets the
// compiler inline the modes into it as it would within one file.
namespace {

inline constexpr float TWO_PI = 6.2831854820251465f;
inline constexpr float PI = 3.1415927410125732f;
inline constexpr float THREE_HALF_PI = 4.71238899230957f;
inline constexpr float AUX_GAIN = 0.6000000238418579f;
// A step below 512 has no bits in the float fraction; the box formulas divide by it.
inline constexpr float MIN_STEP_UNIT = 1.0f / 8388608.0f;  // 2^-23

// Ring modulation multiplies into the buffer; otherwise the mode adds or writes.
template <bool Ring>
inline void addTo(float& b, float s) {
    b = Ring ? b * s : b + s;
}
template <bool Ring>
inline void writeTo(float& b, float s) {
    b = Ring ? b * s : s;
}

// Corner-case register for the box-filtered modes: bit 2 previous phase below color,
// bit 1 wrapped since the previous sample, bit 0 phase below color.
struct Corners {
    uint32_t phase, step, color;
    uint32_t prevBelow, wrapped;

    Corners(uint32_t p, uint32_t s, uint32_t c)
        : phase(p), step(s), color(c), prevBelow(p - s < c), wrapped(p < s) {}

    // Case number of the current sample, then advance the phase.
    int next(uint32_t& current) {
        const uint32_t below = phase < color;
        const int k = static_cast<int>(prevBelow << 2 | wrapped << 1 | below);
        current = phase;
        const uint32_t advanced = phase + step;
        wrapped = advanced < phase;
        prevBelow = below;
        phase = advanced;
        return k;
    }

    // How many samples from the current one on stay in one steady case (0: above the colour
    // point, 5: below it), at most limit; 0 when the current sample is a corner. Between
    // corners the box formulas are plain ramps that run as a simple, vectorisable loop.
    int steadyRun(int limit) const {
        const uint32_t below = phase < color;
        if (wrapped != 0 || prevBelow != below) return 0;
        if (step == 0) return limit;
        // Below: until the phase reaches the colour point. Above: until it wraps.
        const uint64_t n = below != 0 ? (uint64_t{color} - phase + step - 1) / step
                                      : (uint64_t{0xFFFFFFFFu} - phase) / step + 1;
        return n < static_cast<uint64_t>(limit) ? static_cast<int>(n) : limit;
    }

    // Advances past n >= 1 samples of a steady run, as n calls of next would.
    void skip(int n) {
        const uint32_t last = phase + static_cast<uint32_t>(n - 1) * step;
        const uint32_t advanced = last + step;
        prevBelow = last < color;
        wrapped = advanced < last;
        phase = advanced;
    }
};

inline float stepUnit(uint32_t phaseStep) {
    const float f = phaseToUnit(phaseStep);
    return f < MIN_STEP_UNIT ? MIN_STEP_UNIT : f;
}

template <bool Ring, bool FAST>
void renderTriSaw(Oscillator& o, float* buf, int count) {
    const float g = o.amplitude;
    const float f = stepUnit(o.phaseStep);
    const float c = phaseToUnit(o.colorPoint);
    const float a = -g / (1.0f - c);
    const float b = g / c;  // unused (and may be infinite) when c is 0
    const float r = 1.0f / f;
    Corners k(o.phase, o.phaseStep, o.colorPoint);
    for (int i = 0; i < count; ++i) {
        if (const int run = FAST ? k.steadyRun(count - i) : 0; run > 0) {
            // Cases 0 and 5 of the switch below.
            const float slope = k.prevBelow != 0 ? b : a;
            uint32_t ph = k.phase;
            for (int j = i; j < i + run; ++j) {
                const float x = phaseToUnit(ph) - c;
                addTo<Ring>(buf[j], g + slope * (2.0f * x - f));
                ph += k.step;
            }
            k.skip(run);
            i += run - 1;
            continue;
        }
        uint32_t ph;
        const int kase = k.next(ph);
        const float x = phaseToUnit(ph) - c;
        float s;
        switch (kase) {
            case 0:
            case 6:
                s = g + a * (2.0f * x - f);
                break;
            case 2:
                s = g - r * ((2.0f * x + 1.0f - f) * (1.0f - f) * a + g);
                break;
            case 3: {
                const float y = 1.0f + x - f;
                s = g - r * (y * y * a - x * x * b + g);
                break;
            }
            case 4: {
                const float y = x - f;
                s = g + r * (x * x * a - y * y * b);
                break;
            }
            case 7:
                s = g - r * ((2.0f * x + 1.0f - f) * (1.0f - f) * b + g);
                break;
            default:  // 1 and 5
                s = g + b * (2.0f * x - f);
                break;
        }
        addTo<Ring>(buf[i], s);
    }
    o.phase = k.phase;
}

template <bool Ring, bool FAST>
void renderPulse(Oscillator& o, float* buf, int count) {
    const float g = o.amplitude;
    const float f = stepUnit(o.phaseStep);
    const float c = phaseToUnit(o.colorPoint);
    const float gf = g / f;
    const float k1 = g - 2.0f * (1.0f - c) * gf;
    const float k2 = 2.0f * c * gf - g;
    Corners k(o.phase, o.phaseStep, o.colorPoint);
    for (int i = 0; i < count; ++i) {
        if (const int run = FAST ? k.steadyRun(count - i) : 0; run > 0) {
            // Cases 0 and 5 of the switch below.
            const float level = k.prevBelow != 0 ? g : -g;
            for (int j = i; j < i + run; ++j) addTo<Ring>(buf[j], level);
            k.skip(run);
            i += run - 1;
            continue;
        }
        uint32_t ph;
        const int kase = k.next(ph);
        const float p = phaseToUnit(ph);
        float s;
        switch (kase) {
            case 0:
            case 6:
                s = -g;
                break;
            case 2:
                s = k2;
                break;
            case 3:
                s = 2.0f * p * gf - g;
                break;
            case 4:
                s = g + 2.0f * (c - p) * gf;
                break;
            case 7:
                s = k1;
                break;
            default:  // 1 and 5
                s = g;
                break;
        }
        addTo<Ring>(buf[i], s);
    }
    o.phase = k.phase;
}

// Sine polynomial on [-pi/2, pi/2) after folding the quarter-shifted integer phase.
inline float foldedSine(uint32_t phase) {
    uint32_t s = phase + 0x40000000u;
    if (s & 0x80000000u) s = ~s;
    const float v = std::bit_cast<float>(0x3F800000u | ((s >> 8) & 0x007FFFFFu));
    const float t = v * PI - THREE_HALF_PI;
    const float t2 = t * t;
    return t * (1.0f + t2 * (-0.16666f + t2 * (0.0083143f + t2 * -0.00018542f)));
}

template <bool Ring>
void renderSine(Oscillator& o, float* buf, int count) {
    const float g = o.amplitude;
    uint32_t phase = o.phase;
    for (int i = 0; i < count; ++i) {
        addTo<Ring>(buf[i], g * foldedSine(phase));
        phase += o.phaseStep;
    }
    o.phase = phase;
}

template <bool Ring>
void renderNoise(Oscillator& o, float* buf, int count) {
    const float g = o.noiseAmplitude;
    const float freq = o.noiseFreq;
    const float d = o.noiseDamp;
    uint32_t seed = o.noiseSeed;
    float low = o.noiseLow;
    float band = o.noiseBand;
    for (int i = 0; i < count; ++i) {
        seed = nextRandom(seed);
        const float n = std::bit_cast<float>(0x40000000u | (seed >> 9)) - 3.0f;
        low = low + freq * band;
        const float h = n - d * band - low;
        band = band + freq * h;
        addTo<Ring>(buf[i], g * (d * (h + low) + band));
    }
    o.noiseSeed = seed;
    o.noiseLow = low;
    o.noiseBand = band;
}

template <bool Ring, bool FAST>
void renderFm(Oscillator& o, float* buf, int count) {
    const float g = o.amplitude;
    uint32_t phase = o.phase;
    int i = 0;
    // Four at a time, each lane as the scalar loop below computes it.
    for (; FAST && i + LANES <= count; i += LANES) {
        float p[LANES];
        for (float& u : p) {
            u = phaseToUnit(phase);
            phase += o.phaseStep;
        }
        const Lanes b = Lanes::load(buf + i);
        const Lanes s =
            Lanes(g) * SineApprox((Lanes(2.0f) * b + (Lanes(1.0f) + Lanes::load(p))) * TWO_PI);
        (Ring ? b * s : s).store(buf + i);
    }
    for (; i < count; ++i) {
        const float b = buf[i];
        const float p = phaseToUnit(phase);
        writeTo<Ring>(buf[i], g * SineApprox((2.0f * b + (1.0f + p)) * TWO_PI));
        phase += o.phaseStep;
    }
    o.phase = phase;
}

template <bool Ring>
void renderAux(const Oscillator& o, float* buf, int count, const float* aux) {
    const float g = o.amplitude;
    for (int i = 0; i < count; ++i) {
        writeTo<Ring>(buf[i], (aux[2 * i] + aux[2 * i + 1]) * g * AUX_GAIN);
    }
}

template <bool Ring, bool FAST>
void renderMode(Oscillator& o, float* buf, int count, const float* auxA, const float* auxB) {
    switch (static_cast<OscMode>(o.mode & 7)) {
        case OscMode::Off:
            break;
        case OscMode::TriSaw:
            renderTriSaw<Ring, FAST>(o, buf, count);
            break;
        case OscMode::Pulse:
            renderPulse<Ring, FAST>(o, buf, count);
            break;
        case OscMode::Sine:
            renderSine<Ring>(o, buf, count);
            break;
        case OscMode::Noise:
            renderNoise<Ring>(o, buf, count);
            break;
        case OscMode::Fm:
            renderFm<Ring, FAST>(o, buf, count);
            break;
        case OscMode::AuxA:
            renderAux<Ring>(o, buf, count, auxA);
            break;
        case OscMode::AuxB:
            renderAux<Ring>(o, buf, count, auxB);
            break;
    }
}

// FAST: the steady-run shortcuts and four-sample lanes, which give the same samples in more code.
template <bool FAST>
void renderOscillator(Oscillator& o, float* buffer, int count, const float* auxBusA,
                      const float* auxBusB) {
    if (o.ring & 1) {
        renderMode<true, FAST>(o, buffer, count, auxBusA, auxBusB);
    } else {
        renderMode<false, FAST>(o, buffer, count, auxBusA, auxBusB);
    }
}

}  // namespace

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// Multi-mode signal stage: overdrive, clip, bit crusher, decimator and a second filter stage.
#include "synth/dsp/distortion.h"

#include <cmath>
#include <cstring>

#include "synth/core/param_layout.h"
#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

// Mode values as set stores them; set picks its coefficients by the low four bits of mode, while
// both renders switch on the whole value.
enum DistortionMode : int32_t {
    OFF = 0,
    OVERDRIVE = 1,
    CLIP = 2,
    BITCRUSHER = 3,
    DECIMATOR = 4,
    FIRST_FILTER = 5,
    LAST_FILTER = 11,
};

// Filter modes 1 to 7 sit at distortion modes 5 to 11.
constexpr int32_t FILTER_MODE_OFFSET = 4;

// Copies only when the buffers differ, so an in-place call leaves the data as it is rather than
// handing memcpy one region twice.
void copyIfApart(const float* input, float* output, int count) {
    if (input != output) std::memcpy(output, input, static_cast<size_t>(count) * sizeof(float));
}

// Scales by drive, adds bias, limits to [-1, 1], then applies outGain; with drive 2, bias 0 and
// input 0.7 the sum 1.4 is limited to 1 before the gain.
void clip(const Distortion& d, const float* input, float* output, int count) {
    for (int i = 0; i < count; ++i) {
        float v = input[i] * d.drive + d.bias;
        v = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
        output[i] = d.outGain * v;
    }
}

// Quantises to whole multiples of crushFactor on a 16-bit scale, limits, flips the mask bits and
// scales back by 2^-15.
void bitcrush(const Distortion& d, const float* input, float* output, int count) {
    const uint32_t factor = static_cast<uint32_t>(d.crushFactor);
    for (int i = 0; i < count; ++i) {
        // The product wraps like the 32-bit integer multiply it stands for.
        int32_t v = static_cast<int32_t>(
            static_cast<uint32_t>(roundToInt(input[i] * d.crushPreScale)) * factor);
        // Limits to plus or minus 32767, the same magnitude either side, before the mask is
        // applied.
        v = v < 32767 ? v : 32767;
        v = v > -32767 ? v : -32767;
        v ^= d.crushMask;
        output[i] = static_cast<float>(v) * 3.0517578125e-05f;
    }
}

bool isFilterMode(int32_t mode) {
    return mode >= FIRST_FILTER && mode <= LAST_FILTER;
}

}  // namespace

// Clears the decimator's counter and held samples and both filters' states; mode, coefficients and
// the memo stay, so the next set with the same key still returns early.
void Distortion::reset() {
    holdCounter = 0;
    heldLeft = 0.0f;
    heldRight = 0.0f;
    filter1.reset();
    filter2.reset();
}

void Distortion::set(const float* settings, const RateConstants& rc) {
    using S = DistortionSetting;
    const float key[S::COUNT + 1] = {settings[S::MODE], settings[S::INPUT_GAIN],
                                     settings[S::PARAM_A], settings[S::PARAM_B], rc.rateRatio};
    // The rate ratio is part of the key, so a rate change alone recomputes the filter
    // coefficients; when memo.unchanged holds, every derived field keeps its last value.
    if (memo.unchanged(key)) return;
    mode = roundToInt(settings[S::MODE]);
    // drive is 2^((inputGain - 32) / 16): 32 gives 1, 48 gives 2, 0 gives 0.25.
    drive = Exp2((settings[S::INPUT_GAIN] - 32.0f) * 0.0625f);
    const float paramA = settings[S::PARAM_A];
    const float paramB = settings[S::PARAM_B];
    const int32_t kind = mode & 15;
    switch (kind) {
        case OFF:
            break;
        case OVERDRIVE:
        case CLIP: {
            if (kind == OVERDRIVE) {
                // Normalised by the exact arctangent so that an input of 1 leaves at paramA/128.
                const float atanDrive = static_cast<float>(std::atan(static_cast<double>(drive)));
                // With drive 1 and paramA 128, outGain is 1 / atan(1), about 1.273.
                outGain = (paramA * 0.0078125f) / atanDrive;
            } else {
                outGain = paramA * 0.0078125f;
            }
            // paramB 64 gives no offset; paramB 96 with drive 1 gives (32 / 128) * 2 = 0.5, and
            // the product with drive keeps the offset in step with the scaled input.
            bias = ((paramB - 64.0f) * 0.0078125f) * 2.0f * drive;
            break;
        }
        case BITCRUSHER: {
            // Example: paramA 1 gives 257 steps, prescale about 127.5 * drive; with drive 1, input
            // 0.5 rounds to 64, times 257 is 16448, about 0.502 out. paramA 0 gives factor 1 and
            // the full 16-bit grid.
            const float steps = paramA * 256.0f + 1.0f;
            crushFactor = roundToInt(steps);
            crushPreScale = (32768.0f / steps) * drive;
            crushMask = static_cast<int32_t>(static_cast<uint32_t>(roundToInt(paramB)) << 9);
            break;
        }
        case DECIMATOR:
            // holdStep is a phase increment: paramA 0 gives 2^-10, a step of 2^22, so the counter
            // wraps and takes a new sample every 1024 frames; paramA 64 gives every 32 frames.
            holdStep = unitToPhase(ExpCurve10(paramA * 0.0078125f));
            break;
        default:
            if (isFilterMode(kind)) {
                // Both filters get identical settings so left and right match; subtracting 4 turns
                // modes 5 to 11 into filter modes 1 to 7.
                const float filterSettings[FilterSetting::COUNT] = {
                    static_cast<float>(mode - FILTER_MODE_OFFSET), paramA, paramB};
                filter1.set(filterSettings, rc);
                filter2.set(filterSettings, rc);
            }
            break;
    }
}

void Distortion::renderMono(const float* input, float* output, int count) {
    switch (mode) {
        case OVERDRIVE:
            overdrive(input, output, count);
            return;
        case CLIP:
            clip(*this, input, output, count);
            return;
        case BITCRUSHER:
            bitcrush(*this, input, output, count);
            return;
        case DECIMATOR: {
            uint32_t counter = holdCounter;
            float held = heldLeft;
            // The counter wraps at 2^32, and a wrap (next < counter) is the moment a new input is
            // held. Counter and held value go back into the record, so the next block continues
            // the same hold.
            for (int i = 0; i < count; ++i) {
                const uint32_t next = counter + holdStep;
                if (next < counter) held = input[i];
                counter = next;
                output[i] = held;
            }
            holdCounter = counter;
            heldLeft = held;
            return;
        }
        default:
            if (isFilterMode(mode)) {
                // stride is set on every call because renderStereo sets it to 2 on the same
                // filter.
                filter1.stride = 1;
                filter1.render(input, output, count);
                return;
            }
            // Off, and any value outside the defined modes.
            copyIfApart(input, output, count);
            return;
    }
}

void Distortion::renderStereo(const float* input, float* output, int frames) {
    // Overdrive, clip and bitcrush keep no per-side state, so they run over the interleaved buffer
    // as one run of 2 * frames floats.
    const int floats = 2 * frames;
    switch (mode) {
        case OVERDRIVE:
            overdrive(input, output, floats);
            return;
        case CLIP:
            clip(*this, input, output, floats);
            return;
        case BITCRUSHER:
            bitcrush(*this, input, output, floats);
            return;
        case DECIMATOR: {
            // One counter for both sides, so they are sampled on the same frames.
            uint32_t counter = holdCounter;
            float left = heldLeft;
            float right = heldRight;
            for (int i = 0; i < frames; ++i) {
                const uint32_t next = counter + holdStep;
                if (next < counter) {
                    left = input[2 * i];
                    right = input[2 * i + 1];
                }
                counter = next;
                output[2 * i] = left;
                output[2 * i + 1] = right;
            }
            holdCounter = counter;
            heldLeft = left;
            heldRight = right;
            return;
        }
        default:
            if (isFilterMode(mode)) {
                // Each filter walks one side with stride 2: filter1 from element 0 (left), filter2
                // from element 1 (right), each with its own state.
                filter1.stride = 2;
                filter2.stride = 2;
                filter1.render(input, output, frames);
                filter2.render(input + 1, output + 1, frames);
                return;
            }
            copyIfApart(input, output, floats);
            return;
    }
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD

// Names, ranges and defaults of the patch and global parameter bytes.
#include "songsrc/param_table.h"

#include <array>
#include <cctype>

namespace kestrune {

namespace {

constexpr const char* OSC_MODES[] = {"Off",   "TriSaw", "Pulse", "Sine",
                                     "Noise", "Fm",     "AuxA",  "AuxB"};
constexpr const char* FILTER_MODES[] = {"Bypass", "LowPass", "BandPass",      "HighPass",
                                        "Notch",  "Peak",    "LadderLowPass", "LadderHighPass"};
constexpr const char* ROUTINGS[] = {"Single", "Serial", "Parallel"};
constexpr const char* DIST_MODES[] = {"Off",       "Overdrive", "Clip",          "Bitcrusher",
                                      "Decimator", "LowPass",   "BandPass",      "HighPass",
                                      "Notch",     "Peak",      "LadderLowPass", "LadderHighPass"};
constexpr const char* LFO_WAVES[] = {"Saw", "Triangle", "Square", "Sine", "SampleHold"};
constexpr const char* POLARITIES[] = {"Positive", "Negative", "Bipolar"};
constexpr const char* RETRIGGERS[] = {"Continue", "Phase", "Full"};
constexpr const char* DETECTORS[] = {"Off", "Peak", "Rms"};
constexpr const char* EFFECT_ORDERS[] = {"DistortionFirst", "DelayFirst"};

constexpr std::span<const char* const> NONE{};

// A continuous setting: 0 to 128, where 128 is the top of its scale.
constexpr ParamInfo level(const char* name, uint8_t def) {
    return {name, def, 128, NONE};
}
// A switch: 0 or 1.
constexpr ParamInfo flag(const char* name, uint8_t def) {
    return {name, def, 1, NONE};
}
template <size_t N>
constexpr ParamInfo choice(const char* name, uint8_t def, const char* const (&names)[N],
                           uint8_t count = N) {
    return {name, def, static_cast<uint8_t>(count - 1), std::span<const char* const>(names, count)};
}

const std::array<ParamInfo, Patch::PARAM_BYTES> PATCH = {{
    level("pan", 64),
    {"transpose", 64, 127, NONE},
    choice("osc1.mode", 1, OSC_MODES),
    flag("osc1.ring", 0),
    {"osc1.coarse", 64, 127, NONE},
    {"osc1.fine", 64, 127, NONE},
    level("osc1.color", 0),
    level("osc1.gain", 96),
    choice("osc2.mode", 0, OSC_MODES),
    flag("osc2.ring", 0),
    {"osc2.coarse", 64, 127, NONE},
    {"osc2.fine", 64, 127, NONE},
    level("osc2.color", 0),
    level("osc2.gain", 96),
    choice("osc3.mode", 0, OSC_MODES),
    flag("osc3.ring", 0),
    {"osc3.coarse", 64, 127, NONE},
    {"osc3.fine", 64, 127, NONE},
    level("osc3.color", 0),
    level("osc3.gain", 96),
    choice("filter1.mode", 0, FILTER_MODES),
    level("filter1.cutoff", 127),
    level("filter1.resonance", 0),
    choice("filter2.mode", 0, FILTER_MODES),
    level("filter2.cutoff", 127),
    level("filter2.resonance", 0),
    choice("filterRouting", 0, ROUTINGS),
    level("filterBalance", 64),
    choice("distortion.mode", 0, DIST_MODES),
    {"distortion.inputGain", 32, 127, NONE},
    level("distortion.paramA", 128),
    level("distortion.paramB", 64),
    level("env1.attack", 0),
    level("env1.decay", 64),
    level("env1.sustain", 96),
    level("env1.sustainSlope", 64),
    level("env1.release", 40),
    level("env1.gain", 128),
    level("env2.attack", 0),
    level("env2.decay", 64),
    level("env2.sustain", 96),
    level("env2.sustainSlope", 64),
    level("env2.release", 40),
    level("env2.gain", 128),
    choice("lfo1.waveform", 3, LFO_WAVES),
    flag("lfo1.keySync", 0),
    flag("lfo1.oneShot", 0),
    level("lfo1.rate", 64),
    level("lfo1.startPhase", 0),
    choice("lfo1.polarity", 0, POLARITIES),
    level("lfo1.amount", 0),
    choice("lfo2.waveform", 3, LFO_WAVES),
    flag("lfo2.keySync", 0),
    flag("lfo2.oneShot", 0),
    level("lfo2.rate", 64),
    level("lfo2.startPhase", 0),
    choice("lfo2.polarity", 0, POLARITIES),
    level("lfo2.amount", 0),
    choice("retriggerMode", 0, RETRIGGERS),
    // Channel strip bytes 59 to 87.
    level("volume", 100),
    level("auxAReturn", 0),
    level("auxBReturn", 0),
    level("auxASend", 0),
    level("auxBSend", 0),
    level("reverbSend", 0),
    level("delaySend", 0),
    choice("effectOrder", 0, EFFECT_ORDERS),
    level("bassBoost", 0),
    // The stereo path has no ladder handling of its own, so a channel stops at Peak.
    choice("channelDistortion.mode", 0, DIST_MODES, 10),
    {"channelDistortion.inputGain", 32, 127, NONE},
    level("channelDistortion.paramA", 128),
    level("channelDistortion.paramB", 64),
    level("modDelay.wet", 64),
    level("modDelay.feedback", 64),
    level("modDelay.delayLeft", 0),
    level("modDelay.delayRight", 0),
    level("modDelay.modRate", 64),
    level("modDelay.modDepth", 0),
    level("modDelay.modPhase", 64),
    choice("compressor.detector", 0, DETECTORS),
    flag("compressor.stereo", 0),
    flag("compressor.autoGain", 0),
    level("compressor.lookahead", 0),
    level("compressor.threshold", 90),
    level("compressor.ratio", 0),
    level("compressor.attackTime", 0),
    level("compressor.releaseTime", 0),
    level("compressor.outputGain", 64),
}};

const std::array<ParamInfo, GLOBAL_PARAM_COUNT> GLOBAL = {{
    level("reverb.decayTime", 48),
    level("reverb.brightness", 80),
    level("reverb.lowCut", 16),
    level("reverb.inputLevel", 64),
    level("delay.wet", 64),
    level("delay.feedback", 64),
    level("delay.delayLeft", 32),
    level("delay.delayRight", 32),
    level("delay.modRate", 64),
    level("delay.modDepth", 0),
    level("delay.modPhase", 64),
    {"masterLowCut", 0, 127, NONE},
    {"masterHighCut", 127, 127, NONE},
    choice("compressor.detector", 0, DETECTORS),
    flag("compressor.stereo", 0),
    flag("compressor.autoGain", 0),
    level("compressor.lookahead", 0),
    level("compressor.threshold", 90),
    level("compressor.ratio", 0),
    level("compressor.attackTime", 0),
    level("compressor.releaseTime", 0),
    level("compressor.outputGain", 64),
}};

constexpr const char* MOD_SOURCES[MOD_SOURCE_COUNT] = {
    "velocity",    "controller1", "controller2", "controller3", "controller4",
    "controller5", "controller6", "controller7", "env1",        "env2",
    "lfo1",        "lfo2",        "note"};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::span<const ParamInfo> patchParams() {
    return PATCH;
}
std::span<const ParamInfo> globalParams() {
    return GLOBAL;
}

int findParam(std::span<const ParamInfo> table, std::string_view name) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (name == table[i].name) return static_cast<int>(i);
    }
    return -1;
}

int findChoice(const ParamInfo& param, std::string_view choice) {
    for (size_t i = 0; i < param.choices.size(); ++i) {
        if (sameIgnoringCase(choice, param.choices[i])) return static_cast<int>(i);
    }
    return -1;
}

int findModSource(std::string_view name) {
    for (int i = 0; i < MOD_SOURCE_COUNT; ++i) {
        if (sameIgnoringCase(name, MOD_SOURCES[i])) return i;
    }
    return -1;
}

std::string modSourceName(uint8_t source) {
    return MOD_SOURCES[source < MOD_SOURCE_COUNT ? source : MOD_SOURCE_COUNT - 1];
}

std::string paramValueText(const ParamInfo& param, uint8_t value) {
    if (value < param.choices.size()) return param.choices[value];
    return std::to_string(value);
}

}  // namespace kestrune

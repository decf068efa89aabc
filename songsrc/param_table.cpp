// Names, ranges and defaults of the patch and global parameter bytes.
#include "songsrc/param_table.h"

#include <array>
#include <cctype>

namespace kestrune {

namespace {

// Index k of each name list is the byte value k: findChoice turns a name back into its index and
// paramValueText writes the name for a stored value. choice() takes its largest value from the
// list's length, so OSC_MODES with eight names allows 0 to 7.
constexpr const char* OSC_MODES[] = {"Off",   "TriSaw", "Pulse", "Sine",
                                     "Noise", "Fm",     "AuxA",  "AuxB"};
constexpr const char* FILTER_MODES[] = {"Bypass", "LowPass", "BandPass",      "HighPass",
                                        "Notch",  "Peak",    "LadderLowPass", "LadderHighPass"};
constexpr const char* ROUTINGS[] = {"Single", "Serial", "Parallel"};
// Twelve names for a voice's distortion mode (0 to 11); the channel strip's entry passes a count
// of 10, so there only Off through Peak are values or accepted names.
constexpr const char* DIST_MODES[] = {"Off",       "Overdrive", "Clip",          "Bitcrusher",
                                      "Decimator", "LowPass",   "BandPass",      "HighPass",
                                      "Notch",     "Peak",      "LadderLowPass", "LadderHighPass"};
// Five names, so an lfo waveform runs 0 to 4 and its default of 3 reads as Sine.
constexpr const char* LFO_WAVES[] = {"Saw", "Triangle", "Square", "Sine", "SampleHold"};
constexpr const char* POLARITIES[] = {"Positive", "Negative", "Bipolar"};
constexpr const char* RETRIGGERS[] = {"Continue", "Phase", "Full"};
constexpr const char* DETECTORS[] = {"Off", "Peak", "Rms"};
constexpr const char* EFFECT_ORDERS[] = {"DistortionFirst", "DelayFirst"};

// The empty choice list of a plain number: findChoice finds nothing in it, and since no value is
// below its size of 0, paramValueText and paramsSource always write the number.
constexpr std::span<const char* const> NONE{};

// A continuous setting: 0 to 128, where 128 is the top of its scale.
constexpr ParamInfo level(const char* name, uint8_t def) {
    // Its largest value is 128, one more than the 0 to 127 of the entries written out as {name,
    // default, 127, NONE}.
    return {name, def, 128, NONE};
}
// A switch: 0 or 1.
constexpr ParamInfo flag(const char* name, uint8_t def) {
    // A flag has no choice names, so it is set and written as the number 0 or 1.
    return {name, def, 1, NONE};
}
// count lets an entry use only the first names of a longer list, and maxValue is count - 1 so
// every allowed value has a name; for example choice("filterRouting", 0, ROUTINGS) gives maxValue
// 2 with three names.
template <size_t N>
constexpr ParamInfo choice(const char* name, uint8_t def, const char* const (&names)[N],
                           uint8_t count = N) {
    return {name, def, static_cast<uint8_t>(count - 1), std::span<const char* const>(names, count)};
}

// An entry with the byte it describes, named by the engine's layout.
struct Placed {
    // Offset of the byte in the patch or global layout, built from a group's first byte plus a
    // setting's offset within it.
    int byte;
    ParamInfo info;
};

// The table indexed by byte; it fails to compile unless the entries name every byte exactly once.
template <size_t N, size_t M>
consteval std::array<ParamInfo, N> byByte(const Placed (&entries)[M]) {
    // With exactly N entries, none outside 0 to N-1 and none repeated, every byte is named once:
    // one duplicate would leave another byte unnamed, and the loop below reports the duplicate.
    static_assert(M == N, "one entry for each byte");
    // Value-initialised entries have a null name, but none survives because every byte is
    // overwritten below.
    std::array<ParamInfo, N> table{};
    std::array<bool, N> named{};
    for (const Placed& e : entries) {
        // consteval makes this throw a compile-time error, so a misplaced or repeated byte stops
        // the build.
        if (e.byte < 0 || e.byte >= static_cast<int>(N) || named[e.byte])
            throw "an entry names a byte outside the layout or one already named";
        named[e.byte] = true;
        table[e.byte] = e.info;
    }
    return table;
}

using V = VoiceParam;
using C = ChannelParam;
using G = GlobalParam;
// The channel strip's bytes start at this byte of a patch, and each C:: offset counts from it.
constexpr int CH = Patch::CHANNEL_FIRST;

// Entries may appear in any order: byByte places each by its byte, and the table's order, not this
// list's, is what paramsSource writes and findParam searches.
constexpr Placed PATCH_ENTRIES[] = {
    {V::PAN, level("pan", 64)},
    {V::TRANSPOSE, {"transpose", 64, 127, NONE}},
    {V::OSC1 + OscSetting::MODE, choice("osc1.mode", 1, OSC_MODES)},
    {V::OSC1 + OscSetting::RING, flag("osc1.ring", 0)},
    {V::OSC1 + OscSetting::COARSE, {"osc1.coarse", 64, 127, NONE}},
    {V::OSC1 + OscSetting::FINE, {"osc1.fine", 64, 127, NONE}},
    {V::OSC1 + OscSetting::COLOR, level("osc1.color", 0)},
    {V::OSC1 + OscSetting::GAIN, level("osc1.gain", 96)},
    {V::OSC2 + OscSetting::MODE, choice("osc2.mode", 0, OSC_MODES)},
    {V::OSC2 + OscSetting::RING, flag("osc2.ring", 0)},
    {V::OSC2 + OscSetting::COARSE, {"osc2.coarse", 64, 127, NONE}},
    {V::OSC2 + OscSetting::FINE, {"osc2.fine", 64, 127, NONE}},
    {V::OSC2 + OscSetting::COLOR, level("osc2.color", 0)},
    {V::OSC2 + OscSetting::GAIN, level("osc2.gain", 96)},
    {V::OSC3 + OscSetting::MODE, choice("osc3.mode", 0, OSC_MODES)},
    {V::OSC3 + OscSetting::RING, flag("osc3.ring", 0)},
    {V::OSC3 + OscSetting::COARSE, {"osc3.coarse", 64, 127, NONE}},
    {V::OSC3 + OscSetting::FINE, {"osc3.fine", 64, 127, NONE}},
    {V::OSC3 + OscSetting::COLOR, level("osc3.color", 0)},
    {V::OSC3 + OscSetting::GAIN, level("osc3.gain", 96)},
    {V::FILTER1 + FilterSetting::MODE, choice("filter1.mode", 0, FILTER_MODES)},
    {V::FILTER1 + FilterSetting::CUTOFF, level("filter1.cutoff", 127)},
    {V::FILTER1 + FilterSetting::RESONANCE, level("filter1.resonance", 0)},
    {V::FILTER2 + FilterSetting::MODE, choice("filter2.mode", 0, FILTER_MODES)},
    {V::FILTER2 + FilterSetting::CUTOFF, level("filter2.cutoff", 127)},
    {V::FILTER2 + FilterSetting::RESONANCE, level("filter2.resonance", 0)},
    {V::FILTER_ROUTING, choice("filterRouting", 0, ROUTINGS)},
    {V::FILTER_BALANCE, level("filterBalance", 64)},
    {V::DISTORTION + DistortionSetting::MODE, choice("distortion.mode", 0, DIST_MODES)},
    {V::DISTORTION + DistortionSetting::INPUT_GAIN, {"distortion.inputGain", 32, 127, NONE}},
    {V::DISTORTION + DistortionSetting::PARAM_A, level("distortion.paramA", 128)},
    {V::DISTORTION + DistortionSetting::PARAM_B, level("distortion.paramB", 64)},
    {V::ENV1 + EnvelopeSetting::ATTACK, level("env1.attack", 0)},
    {V::ENV1 + EnvelopeSetting::DECAY, level("env1.decay", 64)},
    {V::ENV1 + EnvelopeSetting::SUSTAIN, level("env1.sustain", 96)},
    {V::ENV1 + EnvelopeSetting::SUSTAIN_SLOPE, level("env1.sustainSlope", 64)},
    {V::ENV1 + EnvelopeSetting::RELEASE, level("env1.release", 40)},
    {V::ENV1 + EnvelopeSetting::GAIN, level("env1.gain", 128)},
    {V::ENV2 + EnvelopeSetting::ATTACK, level("env2.attack", 0)},
    {V::ENV2 + EnvelopeSetting::DECAY, level("env2.decay", 64)},
    {V::ENV2 + EnvelopeSetting::SUSTAIN, level("env2.sustain", 96)},
    {V::ENV2 + EnvelopeSetting::SUSTAIN_SLOPE, level("env2.sustainSlope", 64)},
    {V::ENV2 + EnvelopeSetting::RELEASE, level("env2.release", 40)},
    {V::ENV2 + EnvelopeSetting::GAIN, level("env2.gain", 128)},
    {V::LFO1 + LfoSetting::WAVEFORM, choice("lfo1.waveform", 3, LFO_WAVES)},
    {V::LFO1 + LfoSetting::KEY_SYNC, flag("lfo1.keySync", 0)},
    {V::LFO1 + LfoSetting::ONE_SHOT, flag("lfo1.oneShot", 0)},
    {V::LFO1 + LfoSetting::RATE, level("lfo1.rate", 64)},
    {V::LFO1 + LfoSetting::START_PHASE, level("lfo1.startPhase", 0)},
    {V::LFO1 + LfoSetting::POLARITY, choice("lfo1.polarity", 0, POLARITIES)},
    {V::LFO1 + LfoSetting::AMOUNT, level("lfo1.amount", 0)},
    {V::LFO2 + LfoSetting::WAVEFORM, choice("lfo2.waveform", 3, LFO_WAVES)},
    {V::LFO2 + LfoSetting::KEY_SYNC, flag("lfo2.keySync", 0)},
    {V::LFO2 + LfoSetting::ONE_SHOT, flag("lfo2.oneShot", 0)},
    {V::LFO2 + LfoSetting::RATE, level("lfo2.rate", 64)},
    {V::LFO2 + LfoSetting::START_PHASE, level("lfo2.startPhase", 0)},
    {V::LFO2 + LfoSetting::POLARITY, choice("lfo2.polarity", 0, POLARITIES)},
    {V::LFO2 + LfoSetting::AMOUNT, level("lfo2.amount", 0)},
    {V::RETRIGGER_MODE, choice("retriggerMode", 0, RETRIGGERS)},
    // The channel strip's bytes.
    {CH + C::VOLUME, level("volume", 100)},
    {CH + C::AUX_A_RETURN, level("auxAReturn", 0)},
    {CH + C::AUX_B_RETURN, level("auxBReturn", 0)},
    {CH + C::AUX_A_SEND, level("auxASend", 0)},
    {CH + C::AUX_B_SEND, level("auxBSend", 0)},
    {CH + C::REVERB_SEND, level("reverbSend", 0)},
    {CH + C::DELAY_SEND, level("delaySend", 0)},
    {CH + C::EFFECT_ORDER, choice("effectOrder", 0, EFFECT_ORDERS)},
    {CH + C::BASS_BOOST, level("bassBoost", 0)},
    // The stereo path has no ladder handling of its own, so a channel stops at Peak.
    {CH + C::DISTORTION + DistortionSetting::MODE,
     choice("channelDistortion.mode", 0, DIST_MODES, 10)},
    {CH + C::DISTORTION + DistortionSetting::INPUT_GAIN,
     {"channelDistortion.inputGain", 32, 127, NONE}},
    {CH + C::DISTORTION + DistortionSetting::PARAM_A, level("channelDistortion.paramA", 128)},
    {CH + C::DISTORTION + DistortionSetting::PARAM_B, level("channelDistortion.paramB", 64)},
    {CH + C::MOD_DELAY + ModDelaySetting::WET, level("modDelay.wet", 64)},
    {CH + C::MOD_DELAY + ModDelaySetting::FEEDBACK, level("modDelay.feedback", 64)},
    {CH + C::MOD_DELAY + ModDelaySetting::DELAY_LEFT, level("modDelay.delayLeft", 0)},
    {CH + C::MOD_DELAY + ModDelaySetting::DELAY_RIGHT, level("modDelay.delayRight", 0)},
    {CH + C::MOD_DELAY + ModDelaySetting::MOD_RATE, level("modDelay.modRate", 64)},
    {CH + C::MOD_DELAY + ModDelaySetting::MOD_DEPTH, level("modDelay.modDepth", 0)},
    {CH + C::MOD_DELAY + ModDelaySetting::MOD_PHASE, level("modDelay.modPhase", 64)},
    {CH + C::COMPRESSOR + CompressorSetting::DETECTOR, choice("compressor.detector", 0, DETECTORS)},
    {CH + C::COMPRESSOR + CompressorSetting::STEREO, flag("compressor.stereo", 0)},
    {CH + C::COMPRESSOR + CompressorSetting::AUTO_GAIN, flag("compressor.autoGain", 0)},
    {CH + C::COMPRESSOR + CompressorSetting::LOOKAHEAD, level("compressor.lookahead", 0)},
    {CH + C::COMPRESSOR + CompressorSetting::THRESHOLD, level("compressor.threshold", 90)},
    {CH + C::COMPRESSOR + CompressorSetting::RATIO, level("compressor.ratio", 0)},
    {CH + C::COMPRESSOR + CompressorSetting::ATTACK_TIME, level("compressor.attackTime", 0)},
    {CH + C::COMPRESSOR + CompressorSetting::RELEASE_TIME, level("compressor.releaseTime", 0)},
    {CH + C::COMPRESSOR + CompressorSetting::OUTPUT_GAIN, level("compressor.outputGain", 64)},
};

// Names here repeat those of the channel strip, as in compressor.detector; findParam searches one
// table at a time and returns its first match, so a name shared with the patch table does not
// clash.
constexpr Placed GLOBAL_ENTRIES[] = {
    {G::REVERB + ReverbSetting::DECAY_TIME, level("reverb.decayTime", 48)},
    {G::REVERB + ReverbSetting::BRIGHTNESS, level("reverb.brightness", 80)},
    {G::REVERB + ReverbSetting::LOW_CUT, level("reverb.lowCut", 16)},
    {G::REVERB + ReverbSetting::INPUT_LEVEL, level("reverb.inputLevel", 64)},
    {G::DELAY + ModDelaySetting::WET, level("delay.wet", 64)},
    {G::DELAY + ModDelaySetting::FEEDBACK, level("delay.feedback", 64)},
    {G::DELAY + ModDelaySetting::DELAY_LEFT, level("delay.delayLeft", 32)},
    {G::DELAY + ModDelaySetting::DELAY_RIGHT, level("delay.delayRight", 32)},
    {G::DELAY + ModDelaySetting::MOD_RATE, level("delay.modRate", 64)},
    {G::DELAY + ModDelaySetting::MOD_DEPTH, level("delay.modDepth", 0)},
    {G::DELAY + ModDelaySetting::MOD_PHASE, level("delay.modPhase", 64)},
    {G::LOW_CUT, {"masterLowCut", 0, 127, NONE}},
    {G::HIGH_CUT, {"masterHighCut", 127, 127, NONE}},
    {G::COMPRESSOR + CompressorSetting::DETECTOR, choice("compressor.detector", 0, DETECTORS)},
    {G::COMPRESSOR + CompressorSetting::STEREO, flag("compressor.stereo", 0)},
    {G::COMPRESSOR + CompressorSetting::AUTO_GAIN, flag("compressor.autoGain", 0)},
    {G::COMPRESSOR + CompressorSetting::LOOKAHEAD, level("compressor.lookahead", 0)},
    {G::COMPRESSOR + CompressorSetting::THRESHOLD, level("compressor.threshold", 90)},
    {G::COMPRESSOR + CompressorSetting::RATIO, level("compressor.ratio", 0)},
    {G::COMPRESSOR + CompressorSetting::ATTACK_TIME, level("compressor.attackTime", 0)},
    {G::COMPRESSOR + CompressorSetting::RELEASE_TIME, level("compressor.releaseTime", 0)},
    {G::COMPRESSOR + CompressorSetting::OUTPUT_GAIN, level("compressor.outputGain", 64)},
};

// Built at compile time; patchParams returns a span over it, so index k of the span describes byte
// k of a patch.
constexpr std::array<ParamInfo, Patch::PARAM_BYTES> PATCH =
    byByte<Patch::PARAM_BYTES>(PATCH_ENTRIES);
constexpr std::array<ParamInfo, GLOBAL_PARAM_COUNT> GLOBAL =
    byByte<GLOBAL_PARAM_COUNT>(GLOBAL_ENTRIES);

// Index i is the modSource byte i; findModSource returns that index and modSourceName reads it,
// both in this order.
constexpr const char* MOD_SOURCES[MOD_SOURCE_COUNT] = {
    "velocity",    "controller1", "controller2", "controller3", "controller4",
    "controller5", "controller6", "controller7", "env1",        "env2",
    "lfo1",        "lfo2",        "note"};

// Characters go through unsigned char because std::tolower is undefined for negative values other
// than EOF, which a plain char above 0x7F can be. Lengths are compared first, so "sine" matches
// "Sine" but "sin" does not.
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

// The span views a constant array with static storage, so it stays valid for the whole run.
std::span<const ParamInfo> patchParams() {
    return PATCH;
}
std::span<const ParamInfo> globalParams() {
    return GLOBAL;
}

// A linear search with exact, case-sensitive comparison: "Osc1.mode" is not found, and -1 is
// returned when no entry matches.
int findParam(std::span<const ParamInfo> table, std::string_view name) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (name == table[i].name) return static_cast<int>(i);
    }
    return -1;
}

// The index found is the value itself: "sine" against OSC_MODES gives 3. A parameter with no names
// always returns -1.
int findChoice(const ParamInfo& param, std::string_view choice) {
    for (size_t i = 0; i < param.choices.size(); ++i) {
        if (sameIgnoringCase(choice, param.choices[i])) return static_cast<int>(i);
    }
    return -1;
}

// Letter case is ignored, so "LFO1" returns 10.
int findModSource(std::string_view name) {
    for (int i = 0; i < MOD_SOURCE_COUNT; ++i) {
        if (sameIgnoringCase(name, MOD_SOURCES[i])) return i;
    }
    return -1;
}

std::string modSourceName(uint8_t source) {
    // Bytes past the list are clamped to the last name: 12 and 200 both give "note", so
    // findModSource on the result returns 12 for either.
    return MOD_SOURCES[source < MOD_SOURCE_COUNT ? source : MOD_SOURCE_COUNT - 1];
}

std::string paramValueText(const ParamInfo& param, uint8_t value) {
    // A value at or past the list's end falls back to the number, e.g. 11 for the channel
    // distortion mode, whose list stops at ten names.
    if (value < param.choices.size()) return param.choices[value];
    return std::to_string(value);
}

}  // namespace kestrune

// What each patch and global parameter does, with its unit where it has one, for `params`.
#include "tools/param_help.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <span>

#include "songsrc/param_table.h"

namespace kestrune {

namespace {

constexpr const char* OSCILLATOR[OscSetting::COUNT] = {
    "waveform: TriSaw a triangle whose peak lies at color (0 a saw falling, 128 rising), Pulse a "
    "pulse of width color (nearly silent at color 0), Sine, Noise coloured by color, Fm a sine "
    "phase-modulated by what the oscillators before made (replacing it), AuxA/AuxB the mix of "
    "an aux bus (replacing it)",
    "1 multiplies what the oscillators before made instead of adding to it (ring modulation)",
    "pitch offset in semitones: value - 64",
    "pitch offset in 1/128 semitone (0.78 cent): value - 64",
    "shape: value/128 is the triangle's peak, the pulse's width or the noise's colour",
    "level: value/128",
};
constexpr const char* FILTER[FilterSetting::COUNT] = {
    "response: Bypass, LowPass, BandPass, HighPass, Notch, Peak, LadderLowPass, LadderHighPass",
    "cutoff, exponential over 0 to 128",
    "resonance, 0 to 128",
};
constexpr const char* DISTORTION[DistortionSetting::COUNT] = {
    "Off, Overdrive, Clip, Bitcrusher, Decimator, or a filter (LowPass ... LadderHighPass)",
    "drive: 2^((value - 32)/16), 0.25 at 0, 1 at 32, 4 at 64",
    ("Overdrive/Clip: output volume; Bitcrusher: step coarseness; Decimator: sample-and-hold "
     "rate; filters: cutoff"),
    "Overdrive/Clip: bias, 64 none; Bitcrusher: bit-flip mask; filters: resonance",
};
constexpr const char* ENVELOPE[EnvelopeSetting::COUNT] = {
    "attack time from silence to full: every 10.7 more doubles it",
    ("decay time towards sustain; larger is longer (per frame the level is multiplied by 1 - "
     "2^(-11 value/128)); how long it takes depends on the sustain level, so the time shown is "
     "that of a fall by 60 dB"),
    "sustain level, 0 to 128",
    "sustain slope: 64 holds the level, above rises and below falls while the key is held",
    ("release time after the key is let go; larger is longer (multiplied like decay); the time "
     "shown is that of a fall by 60 dB"),
    "output scale: value/128",
};
constexpr const char* LFO[LfoSetting::COUNT] = {
    "Saw, Triangle, Square, Sine, SampleHold (random steps)",
    "1 restarts the LFO at startPhase with every note",
    "1 runs one cycle and stops",
    "speed, exponential: every 12.8 more doubles it, over 10 octaves",
    "where a synced cycle starts: value/128 of a cycle",
    "Positive 0..amount, Negative amount..0, Bipolar around 0",
    "output range in parameter units (0 to 128); route it with mod entries",
};
constexpr const char* MOD_DELAY[ModDelaySetting::COUNT] = {
    "level of the delayed signal, 64 none (bipolar)",
    "feedback of each side into itself, 64 none (bipolar)",
    "left delay in steps",
    "right delay in steps",
    "rate of the delay's LFO",
    "depth of the delay's LFO",
    "LFO phase of the right side against the left, 64 the same (bipolar)",
};
constexpr const char* COMPRESSOR[CompressorSetting::COUNT] = {
    "Off, Peak or Rms level detection",
    "0 one detector on the mid signal, 1 one per side",
    "1 makes up the gain the compression takes",
    "lookahead in steps of 44.1 samples (1 ms at 44.1 kHz)",
    "threshold level",
    "amount of gain reduction above the threshold, 0 none",
    "smoothing while the gain falls",
    "smoothing while the gain rises",
    "output gain, 64 unity",
};
constexpr const char* REVERB[ReverbSetting::COUNT] = {
    "decay time; larger is longer",
    "brightness inside the reverb: 0 dull, 128 open",
    "low-cut of the reverb's output, 0 none",
    "level of the sends into the reverb",
};

// Envelopes and LFOs step once per engine frame of 128 samples at 44.1 kHz.
constexpr double FRAME_SECONDS = 128.0 / 44100.0;

enum class TimeKind { None, Attack, Fall, LfoRate };

TimeKind patchTimeKind(int index) {
    using E = EnvelopeSetting;
    for (int env : {VoiceParam::ENV1, VoiceParam::ENV2}) {
        if (index == env + E::ATTACK) return TimeKind::Attack;
        if (index == env + E::DECAY || index == env + E::RELEASE) return TimeKind::Fall;
    }
    for (int lfo : {VoiceParam::LFO1, VoiceParam::LFO2}) {
        if (index == lfo + LfoSetting::RATE) return TimeKind::LfoRate;
    }
    return TimeKind::None;
}

std::string secondsText(double s) {
    char buf[32];
    if (s < 1.0)
        std::snprintf(buf, sizeof buf, "%.1f ms", s * 1000.0);
    else
        std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

std::string hertzText(double hz) {
    char buf[32];
    std::snprintf(buf, sizeof buf, hz < 1.0 ? "%.3f Hz" : "%.2f Hz", hz);
    return buf;
}

std::string timeText(TimeKind kind, int value) {
    switch (kind) {
        case TimeKind::Attack:
            return secondsText(envelopeAttackSeconds(value));
        case TimeKind::Fall:
            return secondsText(envelopeFallSeconds(value));
        case TimeKind::LfoRate:
            return hertzText(lfoCycleHertz(value)) + " (" +
                   secondsText(1.0 / lfoCycleHertz(value)) + " a cycle)";
        case TimeKind::None:
            break;
    }
    return {};
}

// "at 44.1 kHz the attack takes: 0 ..., default ..., 128 ..." for a time-like parameter, else
// empty.
std::string patchTimes(const ParamInfo& p, int index) {
    const TimeKind kind = patchTimeKind(index);
    if (kind == TimeKind::None) return {};
    const char* what = kind == TimeKind::Attack ? "the attack takes"
                       : kind == TimeKind::Fall ? "the fall by 60 dB takes"
                                                : "the rate is";
    return std::string("at 44.1 kHz ") + what + ": 0 " + timeText(kind, 0) + ", default " +
           std::to_string(p.defaultValue) + " " + timeText(kind, p.defaultValue) + ", " +
           std::to_string(p.maxValue) + " " + timeText(kind, p.maxValue);
}

std::string noTimes(const ParamInfo&, int) {
    return {};
}

template <size_t N, size_t M>
constexpr void put(std::array<const char*, N>& to, size_t at, const char* const (&from)[M]) {
    for (size_t i = 0; i < M; ++i) to[at + i] = from[i];
}

constexpr std::array<const char*, Patch::PARAM_BYTES> patchMeanings() {
    using V = VoiceParam;
    constexpr int CH = Patch::CHANNEL_FIRST;
    std::array<const char*, Patch::PARAM_BYTES> m{};
    m[V::PAN] = "stereo position: 0 left, 64 centre, 128 right";
    m[V::TRANSPOSE] =
        "semitones added to every note: value - 64, so 64 plays MIDI note 69 at 220 Hz and 76 "
        "at concert pitch (440 Hz), as the General MIDI bank's patches do";
    for (int osc : {V::OSC1, V::OSC2, V::OSC3}) put(m, osc, OSCILLATOR);
    put(m, V::FILTER1, FILTER);
    put(m, V::FILTER2, FILTER);
    m[V::FILTER_ROUTING] =
        "Single: filter 1 only; Serial: filter 1 then 2; Parallel: both, mixed by filterBalance";
    m[V::FILTER_BALANCE] =
        "Parallel routing: below 64 turns filter 2 down, above 64 filter 1; 64 both full";
    put(m, V::DISTORTION, DISTORTION);
    put(m, V::ENV1, ENVELOPE);
    put(m, V::ENV2, ENVELOPE);
    put(m, V::LFO1, LFO);
    put(m, V::LFO2, LFO);
    m[V::RETRIGGER_MODE] =
        "what a new note on a voice resets: Continue nothing (the attack starts from the "
        "current level), Phase the oscillators' phases, Full also the envelopes, filters and "
        "distortion";
    m[CH + ChannelParam::VOLUME] = "channel volume: value/128 x 0.6; the effect sends follow it";
    m[CH + ChannelParam::AUX_A_RETURN] = "level of aux bus A returned into the channel: value/128";
    m[CH + ChannelParam::AUX_B_RETURN] = "level of aux bus B returned into the channel: value/128";
    m[CH + ChannelParam::AUX_A_SEND] = "send into aux bus A: value/128 x 0.6";
    m[CH + ChannelParam::AUX_B_SEND] = "send into aux bus B: value/128 x 0.6";
    m[CH + ChannelParam::REVERB_SEND] =
        "send into the song's reverb: value/128 x 0.6 x the channel volume";
    m[CH + ChannelParam::DELAY_SEND] =
        "send into the song's delay: value/128 x 0.6 x the channel volume";
    m[CH + ChannelParam::EFFECT_ORDER] =
        "DistortionFirst: the channel distortion before the modulated delay; DelayFirst: after";
    m[CH + ChannelParam::BASS_BOOST] = "bass boost, 0 none";
    put(m, CH + ChannelParam::DISTORTION, DISTORTION);
    put(m, CH + ChannelParam::MOD_DELAY, MOD_DELAY);
    put(m, CH + ChannelParam::COMPRESSOR, COMPRESSOR);
    return m;
}

constexpr std::array<const char*, GLOBAL_PARAM_COUNT> globalMeanings() {
    std::array<const char*, GLOBAL_PARAM_COUNT> m{};
    put(m, GlobalParam::REVERB, REVERB);
    put(m, GlobalParam::DELAY, MOD_DELAY);
    m[GlobalParam::LOW_CUT] = "low-cut of the whole mix: coefficient ((value + 1)/128)^2, 0 lowest";
    m[GlobalParam::HIGH_CUT] =
        "high-cut of the whole mix: coefficient ((value + 1)/128)^2; 127 none";
    put(m, GlobalParam::COMPRESSOR, COMPRESSOR);
    return m;
}

constexpr auto PATCH_MEANINGS = patchMeanings();
constexpr auto GLOBAL_MEANINGS = globalMeanings();

constexpr bool allWritten(std::span<const char* const> m) {
    for (const char* s : m) {
        if (s == nullptr) return false;
    }
    return true;
}
static_assert(allWritten(PATCH_MEANINGS) && allWritten(GLOBAL_MEANINGS));

std::string valueToml(const ParamInfo& p, uint8_t value) {
    if (!p.choices.empty()) return std::string("\"").append(paramValueText(p, value)).append("\"");
    if (p.maxValue == 1) return value != 0 ? "true" : "false";
    return std::to_string(value);
}

using TimesFn = std::string (*)(const ParamInfo&, int);

void listTable(std::string& out, const char* title, std::span<const ParamInfo> table,
               const char* (*meaning)(int), TimesFn times) {
    out += title;
    for (size_t i = 0; i < table.size(); ++i) {
        const ParamInfo& p = table[i];
        out += "  " + std::to_string(i) + "\t" + p.name + "\t0.." + std::to_string(p.maxValue) +
               "\tdefault " + paramValueText(p, p.defaultValue);
        if (!p.choices.empty()) {
            out += "\t(";
            for (size_t c = 0; c < p.choices.size(); ++c)
                out += (c ? ", " : "") + std::string(p.choices[c]);
            out += ")";
        }
        out.append("\n      ").append(meaning(static_cast<int>(i))).append("\n");
        const std::string t = times(p, static_cast<int>(i));
        if (!t.empty()) out.append("      ").append(t).append("\n");
    }
}

void tomlTable(std::string& out, std::span<const ParamInfo> table, const char* (*meaning)(int),
               TimesFn times) {
    for (size_t i = 0; i < table.size(); ++i) {
        const ParamInfo& p = table[i];
        out.append(p.name).append(" = ").append(valueToml(p, p.defaultValue)).append("  # ");
        out.append(meaning(static_cast<int>(i)));
        const std::string t = times(p, static_cast<int>(i));
        if (!t.empty()) out.append("; ").append(t);
        out.append("\n");
    }
}

}  // namespace

// The engine steps the level up by 2^(7 - 0.09375 value) per frame until it reaches 128.
double envelopeAttackSeconds(int value) {
    const float step = std::exp2(static_cast<float>(value) * -0.09375f + 7.0f);
    return std::ceil(128.0f / step) * FRAME_SECONDS;
}

// Decay and release multiply the level by 1 - 2^(-11 value/128) per frame; a fall to 1/1000.
double envelopeFallSeconds(int value) {
    const float factor = 1.0f - std::exp2(static_cast<float>(value) * (-11.0f / 128.0f));
    if (factor <= 0.0f) return FRAME_SECONDS;
    return std::ceil(std::log(0.001) / std::log(static_cast<double>(factor))) * FRAME_SECONDS;
}

// The phase moves round(2^(10 (value/128 - 1)) x 2^30) of a 2^32 cycle per frame.
double lfoCycleHertz(int value) {
    const float rate = std::exp2((static_cast<float>(value) * 0.0078125f - 1.0f) * 10.0f);
    const double step = std::nearbyint(static_cast<double>(rate * 2147483648.0f * 0.5f));
    return step / 4294967296.0 / FRAME_SECONDS;
}

const char* patchParamMeaning(int index) {
    return PATCH_MEANINGS[static_cast<size_t>(index)];
}

const char* globalParamMeaning(int index) {
    return GLOBAL_MEANINGS[static_cast<size_t>(index)];
}

std::string paramsTable() {
    std::string out;
    listTable(out, "patch parameters:\n", patchParams(), patchParamMeaning, patchTimes);
    out += "  polyphony\t1..64\tdefault " + std::to_string(DEFAULT_POLYPHONY) +
           "\n      voices the channel may play at once\n";
    listTable(out, "global parameters:\n", globalParams(), globalParamMeaning, noTimes);
    out +=
        "modulation sources: velocity, controller1..controller7, env1, env2, lfo1, lfo2, note\n"
        "modulation amount: 64 adds nothing; 0 subtracts the source's full value, 127 adds "
        "63/64 of it\n";
    return out;
}

std::string paramsToml() {
    std::string out =
        "# Every key with its default. Keep the keys you change; the rest may go.\n"
        "[globals]\n";
    tomlTable(out, globalParams(), globalParamMeaning, noTimes);
    out +=
        "\n[[patch]]\nprogram = 0\n"
        "# base = 38  # start from a General MIDI bank patch (or \"gm:38\") and override keys\n"
        "polyphony = " +
        std::to_string(DEFAULT_POLYPHONY) + "  # voices the channel may play at once\n";
    tomlTable(out, patchParams(), patchParamMeaning, patchTimes);
    out += "mod = []  # { source = \"lfo1\", amount = 96, destination = \"osc1.fine\" }, ...\n";
    return out;
}

}  // namespace kestrune
